/**
 * The check of a queued message just before it runs: what was true when it
 * was sent may not be any more (the thread was deleted, the project moved,
 * an attachment vanished, the agent it names lost its sign-in). A message
 * that fails is dropped with its reason; it is never handed to another
 * agent behind the user's back.
 */
import { agentName, parseMention, type AgentId } from "../base/agentCatalog";
import { describeFailure, failureIs, type FailureKind } from "../base/errors";
import { apiNote } from "../orchestration/request";
import type { QueueEntry } from "./queue";
import type { AccountDoor } from "../ipc/accountCalls";

export const TEAM_SAVING = "El equipo del hilo se estaba guardando; mensaje descartado.";
export const PROJECT_GONE = "El proyecto de destino ya no está disponible.";
export const THREAD_GONE = "El hilo de destino fue eliminado; mensaje descartado.";
export const NO_AGENTS_WHEN_SENT = "No había agentes disponibles al agregar el mensaje.";
const NOT_SUBSTITUTED = " No se sustituyó por otro agente: quita la mención o conéctalo en Agentes.";

export interface Readiness {
  /** Why it may not work now, or null when it may. */
  reason: string | null;
  /** Its program would bill through an API. */
  paidApi: boolean;
  /** The short state a picker shows ("Desactivado", …), or null when ready. */
  short: string | null;
}

export interface CheckEnv {
  teamSaving(threadId: string): boolean;
  /** The account's projects as listed now. */
  projects(): Promise<Array<{ id: string; path: string }>>;
  threadExists(threadId: string): Promise<boolean>;
  /** The door of the entry's account (its attachments are read through it). */
  calls: AccountDoor;
  readiness(agent: AgentId): Readiness;
}

/**
 * Only showing the file failed, the agent can still read it: the native
 * side's codes for a file it cannot show, and its uncoded refusal of a text
 * that is not UTF-8.
 */
const VIEW_ONLY: FailureKind = {
  codes: new Set(["WORKSPACE_ATTACH_VIEW_UNSUPPORTED", "WORKSPACE_ATTACH_VIEW_MIME_MISMATCH"]),
  uncoded: /^Adjunto · visualización:/,
};

/** The reason the entry may not run, or null. */
export async function checkEntry(entry: QueueEntry, env: CheckEnv): Promise<string | null> {
  const snap = entry.snapshot;
  if (!snap) return null;
  const { project, thread } = entry.target;
  if (thread && env.teamSaving(thread.id)) return TEAM_SAVING;
  const projects = await env.projects();
  if (!projects.some((p) => p.id === project.id && p.path === project.path)) return PROJECT_GONE;
  if (thread && !(await env.threadExists(thread.id))) return THREAD_GONE;
  for (const a of entry.opts.attachments) {
    try {
      await env.calls.call("read_attachment", { dir: project.path, path: a.path });
    } catch (err) {
      if (failureIs(err, VIEW_ONLY)) continue;
      return `Adjunto no disponible «${a.name ?? a.path}»: ${describeFailure(err)}`;
    }
  }
  if (snap.agentTeam) return null;
  if (snap.available.length === 0) return NO_AGENTS_WHEN_SENT + apiNote(snap.paidApi, snap.team);

  const named = parseMention(entry.text).agent ?? entry.opts.agent;
  if (named) {
    const now = env.readiness(named);
    if (!snap.available.includes(named) || now.reason !== null) {
      return `${now.reason ?? `${agentName(named)} no está disponible.`}${NOT_SUBSTITUTED}`;
    }
  }
  const leader = named ?? (snap.settings.routeMode === "direct" ? snap.settings.defaultAgent : snap.settings.planner);
  const others = [...new Set<AgentId>([...(named ? [] : [leader]), ...snap.available])];
  for (const a of others) {
    const now = env.readiness(a);
    if (snap.available.includes(a) && now.reason === null) continue;
    return `${agentName(a)} capturado ya no está disponible${now.paidApi ? " porque su CLI cobraría por API" : ""}; no se sustituyó por otro agente.`;
  }
  return null;
}
