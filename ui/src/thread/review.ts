/**
 * The rules of the decisions and memory screens: a decision's status line
 * and the patch of each action, the day groups, and the row of a memory
 * entry the user adds.
 */
import type { Row } from "../data/dataLayer";
import { estimateTokens } from "../orchestration/text";

export type DecisionAction = "approve" | "revoke" | "restore";

export const DECISION_PATCH: Record<DecisionAction, { status: string; approved_by: string }> = {
  approve: { status: "vigente", approved_by: "ti" },
  revoke: { status: "revocada", approved_by: "revocada por ti" },
  restore: { status: "vigente", approved_by: "restaurada por ti" },
};

/** Which actions a decision offers. */
export function decisionActions(d: Row): DecisionAction[] {
  if (d.status === "revocada") return ["restore"];
  return d.status === "propuesta" ? ["approve", "revoke"] : ["revoke"];
}

export function decisionStatusLine(d: Row): string {
  const by = typeof d.approved_by === "string" ? d.approved_by : "";
  if (d.status === "propuesta") return "pendiente de tu aprobación";
  if (d.status === "revocada") return by || "revocada";
  if (by === "ti") return "aprobada por ti";
  if (by === "orquestador") return "aprobada por el orquestador";
  return by || "vigente";
}

export type DayGroup = "Hoy" | "Ayer" | "Anteriores";

export function dayGroup(createdAt: unknown, now: Date): DayGroup {
  const d = typeof createdAt === "string" ? new Date(createdAt) : null;
  if (!d || Number.isNaN(d.getTime())) return "Anteriores";
  const start = new Date(now.getFullYear(), now.getMonth(), now.getDate()).getTime();
  if (d.getTime() >= start) return "Hoy";
  if (d.getTime() >= start - 86_400_000) return "Ayer";
  return "Anteriores";
}

export const MEMORY_KINDS = [
  ["hecho", "Hechos"],
  ["preferencia", "Preferencias"],
  ["archivo", "Archivos"],
  ["glosario", "Glosario"],
] as const;
export type MemoryKind = (typeof MEMORY_KINDS)[number][0];

/** An entry the user adds: a preference is pinned from the start, anything else is not. */
export function userMemoryRow(projectId: string, kind: MemoryKind, text: string, userName: string): Row | null {
  const t = text.trim();
  if (t === "") return null;
  return { project_id: projectId, kind, text: t, source: userName, agent: null, pinned: kind === "preferencia", tokens: estimateTokens(t) };
}
