/**
 * The user's answers to the agents' requests: approving (with what it
 * grants), rejecting, marking done and reopening them.
 */
import { agentName } from "../base/agentCatalog";
import { isPlainObject } from "../base/values";
import type { Row } from "../data/dataLayer";
import { grantFor, type UserRequest } from "../orchestration/requests";
import { ThreadMoves } from "./workMoves";

export const RISKY_TITLE = "¿Aprobar un permiso de riesgo alto?";
export const RESULT_MAX = 4_000;

/** The request record of a message, when it has one. */
export function requestOf(m: Row): UserRequest | null {
  return isPlainObject(m.meta) && isPlainObject(m.meta.request) ? (m.meta.request as unknown as UserRequest) : null;
}

/** An approved permission stays granted; everything else may be reopened. */
export const canReopen = (r: UserRequest) => !(r.status === "aprobada" && (r.kind === "terminal" || r.kind === "comando"));

export abstract class ThreadRequests extends ThreadMoves {
  /** Approve, reject or mark done a request still pending; approving grants what it asked. */
  async resolveRequest(message: Row, action: "approve" | "reject" | "done", result: string, projectId: string | null): Promise<boolean> {
    const req = requestOf(message);
    if (!req || !projectId || req.status !== "pendiente" || typeof message.id !== "string") return false;
    if (action === "approve") {
      if (req.risky) {
        const ok = await this.host.confirmAction({
          title: RISKY_TITLE,
          message: `${req.text}\n\nEs un permiso de riesgo alto que pidió ${agentName(req.by)}. Solo apruébalo si sabes qué hará.`,
          danger: true,
          confirmLabel: "Aprobar",
        });
        if (!ok) return false;
      }
      const granted = grantFor(req, this.host.settings(), projectId);
      if (granted) this.host.updateSettings({ commands: granted.commands, projectTerminal: granted.projectTerminal });
    }
    const status = action === "approve" ? "aprobada" : action === "reject" ? "rechazada" : "hecha";
    const kept = result.trim();
    const next: UserRequest = { ...req, status, resolvedAt: this.now().toISOString() };
    delete next.result;
    if (kept !== "") next.result = kept.slice(0, RESULT_MAX);
    return this.storeRequest(message, next);
  }

  /** Back to pending, without its time and result; an approved permission stays granted. */
  async reopenRequest(message: Row): Promise<boolean> {
    const req = requestOf(message);
    if (!req || req.status === "pendiente" || !canReopen(req)) return false;
    const { resolvedAt: _r, result: _s, ...rest } = req;
    return this.storeRequest(message, { ...rest, status: "pendiente" });
  }

  private async storeRequest(message: Row, request: UserRequest): Promise<boolean> {
    const meta = { ...(isPlainObject(message.meta) ? message.meta : {}), request };
    const stored = await this.host.guardAction(() => this.db().messages.update(String(message.id), { meta }));
    if (stored === undefined) return false;
    this.applyMessage({ ...message, meta });
    this.host.pendingChanged();
    return true;
  }
}
