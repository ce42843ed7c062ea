/**
 * The candidate acceptance panel's checks of the native answers: a status or
 * a run's result is believed only when it is for this attempt, this agent
 * and this account, and when its confirmation keeps the contract.
 */
import type { AgentId } from "../base/agentCatalog";
import { readIdentity, sameIdentity, type Identity } from "../base/identity";
import { isPlainObject } from "../base/values";

export type AcceptanceAction = "login" | "query";

export const MISMATCH_TEXT =
  "El resultado no corresponde a este intento o a esta cuenta. Revisa los prerrequisitos antes de reintentar.";
export const CONTRACT_TEXT =
  "El resultado no cumple el contrato de confirmación. Revisa los prerrequisitos antes de reintentar.";

export interface AcceptanceStatus {
  available: boolean;
  reason: string;
}

/** The status answer when it is this account's and this agent's and keeps its shape; null otherwise. */
export function acceptStatus(answer: unknown, agent: AgentId, identity: Identity | null): AcceptanceStatus | null {
  if (!isPlainObject(answer) || !identity) return null;
  if (!sameIdentity(readIdentity(answer.identity), identity)) return null;
  if (answer.agent !== agent || answer.operational !== false || typeof answer.available !== "boolean") return null;
  return { available: answer.available, reason: typeof answer.reason === "string" ? answer.reason : "" };
}

export type ResultCheck =
  | { kind: "mismatch" }
  | { kind: "contract" }
  | { kind: "accepted"; success: boolean; cancelled: boolean; detail: string };

const allTrue = (c: Record<string, unknown>) => c.authenticationVerified === true && c.responseNonEmpty === true && c.endTurn === true;

/** Checks a run's result against the attempt that asked for it. */
export function checkResult(answer: unknown, identity: Identity | null, acceptanceId: string, action: AcceptanceAction): ResultCheck {
  if (!isPlainObject(answer) || !identity) return { kind: "mismatch" };
  if (!sameIdentity(readIdentity(answer.identity), identity) || answer.acceptanceId !== acceptanceId) return { kind: "mismatch" };
  const { success, cancelled, queryConfirmation: confirmation } = answer;
  if (typeof success !== "boolean" || typeof cancelled !== "boolean" || (success && cancelled)) return { kind: "contract" };
  const confirmedQuery = action === "query" && success && !cancelled;
  if (confirmedQuery) {
    if (!isPlainObject(confirmation) || !allTrue(confirmation)) return { kind: "contract" };
  } else if (confirmation !== null) {
    return { kind: "contract" };
  }
  return { kind: "accepted", success, cancelled, detail: typeof answer.detail === "string" ? answer.detail : "" };
}

/** The panel's message for an accepted result, followed by the decoded detail. */
export function resultMessage(action: AcceptanceAction, success: boolean, cancelled: boolean, detail: string): string {
  const head = cancelled
    ? "Validación cancelada."
    : success
      ? action === "login"
        ? "Conexión personal terminada. Aceptación completa pendiente."
        : "Consulta temporal terminada. Aceptación completa pendiente."
      : "La validación no se completó.";
  return detail.trim() === "" ? head : `${head} ${detail.trim()}`;
}

const PHASES: Record<string, string> = {
  prepared: "Aislamiento preparado.",
  terminal: "Abriendo Terminal personal…",
  "oauth-personal": "Completa OAuth en Terminal. Savrun espera el resultado.",
  query: "Consulta fija en el proyecto temporal…",
  streaming: "Recibiendo actividad del transporte…",
};

/** The texts of a progress payload: its phase, then the count of text chunks received. */
export function progressTexts(payload: Record<string, unknown>): string[] {
  const out: string[] = [];
  if (typeof payload.phase === "string" && Object.prototype.hasOwnProperty.call(PHASES, payload.phase)) out.push(PHASES[payload.phase]!);
  if (typeof payload.chunks === "number" && Number.isFinite(payload.chunks))
    out.push(`Fragmentos de texto recibidos: ${payload.chunks}. El contenido remoto no se muestra.`);
  return out;
}
