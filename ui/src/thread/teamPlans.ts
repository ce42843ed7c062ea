/**
 * The thread's side of team plans: which messages are plan cards, whether a
 * run of a card is queued, and what a request of a team thread carries
 * besides the usual input (the agents that can run and the availability
 * check a team's runs ask before each agent).
 */
import { isAgentId, type AgentId } from "../base/agentCatalog";
import type { Row } from "../data/dataLayer";
import { cardOf } from "../orchestration/teamPlanCard";
import type { Readiness } from "./checks";
import type { QueueEntry, QueueSnapshot } from "./queue";

/** The most plan cards whose steps a loaded thread reads. */
const MAX_CARDS = 20;

/** The ids of the newest plan cards among the messages. */
export function planCardIds(messages: readonly Row[]): string[] {
  const ids = messages.filter((m) => typeof m.id === "string" && cardOf(m)?.tipo === "plan").map((m) => m.id as string);
  return ids.slice(-MAX_CARDS);
}

export const queuedPlanRun = (pending: readonly QueueEntry[], messageId: string) => pending.some((e) => e.planEquipo?.mensajeId === messageId);

/** A paid-API agent of the snapshot is refused as the readiness check refuses it. */
const PAID_API = "Su CLI cobraría por API: reconéctalo con tu suscripción en Agentes.";

/** What a team thread's request carries: every agent that can run, and the check before each of its runs. */
export function teamRunInput(snap: QueueSnapshot, readiness: (agent: AgentId) => Readiness) {
  return {
    installed: Object.fromEntries(snap.available.map((a) => [a, true])),
    ...(snap.usage !== undefined ? { usage: snap.usage } : {}),
    blocked: (agent: string): string | null => {
      if (!isAgentId(agent)) return `«${agent}» no es un agente de Savrun.`;
      const reason = readiness(agent).reason;
      if (reason) return reason;
      return snap.paidApi.includes(agent) ? PAID_API : null;
    },
  };
}
