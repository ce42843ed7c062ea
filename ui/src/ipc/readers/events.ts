/**
 * The readers of the events' payloads, as the native side sends them (the
 * emitters in src/: the run events, the sign-in and installation lines, the
 * meetings' and the local backend's progress, the updater, the dropped
 * files). A reader returns what the listeners rely on, or null for a payload
 * that does not fit, which is dropped before any listener sees it. A field a
 * listener only compares (a run's id, a stream) reads as "" when it is
 * missing, so it matches nothing.
 */
import { readIdentity, type Identity } from "../../base/identity";
import { isPlainObject } from "../../base/values";

/** The account an event was sent for (null when it names none: no account's listener takes it). */
export type ForAccount = { identity: Identity | null };

const text = (v: unknown): string => (typeof v === "string" ? v : "");
const count = (v: unknown): number | null => (typeof v === "number" && Number.isFinite(v) ? v : null);
const head = (p: Record<string, unknown>): ForAccount => ({ identity: readIdentity(p.identity) });

/** "agent-output": a piece of a run's answer. */
export type AgentOutput = ForAccount & { runId: string; stream: string; chunk: string };

export function readAgentOutput(p: unknown): AgentOutput | null {
  if (!isPlainObject(p) || typeof p.chunk !== "string") return null;
  return { ...head(p), runId: text(p.runId), stream: text(p.stream), chunk: p.chunk };
}

/** "agent-proc": one step of a run; `at` is the milliseconds since the run started. */
export type AgentStep = ForAccount & { runId: string; at: number; kind: string; level: string; text: string; detail: string; command: string };

export function readAgentStep(p: unknown): AgentStep | null {
  if (!isPlainObject(p)) return null;
  return {
    ...head(p),
    runId: text(p.runId),
    at: count(p.at) ?? 0,
    kind: text(p.kind),
    level: text(p.level),
    text: text(p.text),
    detail: text(p.detail),
    command: text(p.command),
  };
}

/** "agent-tool": a skill or MCP server (`kind`) named `key` the run is using. */
export type AgentTool = ForAccount & { runId: string; kind: string; key: string };

export function readAgentTool(p: unknown): AgentTool | null {
  if (!isPlainObject(p)) return null;
  return { ...head(p), runId: text(p.runId), kind: text(p.kind), key: text(p.key) };
}

/** "events-lost": events were dropped for a page too far behind; it carries nothing. */
export type EventsLost = Record<string, never>;

export const readEventsLost = (_p: unknown): EventsLost => ({});

/** A line of a tool's work for an account ("graph-install"). */
export type AccountLine = ForAccount & { text: string };

export function readAccountLine(p: unknown): AccountLine | null {
  if (!isPlainObject(p) || typeof p.text !== "string") return null;
  return { ...head(p), text: p.text };
}

/** "login-url", "login-code", "login-output", "login-progress", "login-done": one sign-in's event. */
export type LoginEvent = ForAccount & { loginId: string; agent: string; text: string };

export function readLoginEvent(p: unknown): LoginEvent | null {
  if (!isPlainObject(p) || typeof p.loginId !== "string" || typeof p.agent !== "string") return null;
  return { ...head(p), loginId: p.loginId, agent: p.agent, text: text(p.text) };
}

/** "install-output" (one line) and "install-done" ("ok" or "error"): an agent's installation. */
export type InstallEvent = ForAccount & { agent: string; text: string };

export function readInstallLine(p: unknown): InstallEvent | null {
  if (!isPlainObject(p) || typeof p.agent !== "string" || typeof p.text !== "string") return null;
  return { ...head(p), agent: p.agent, text: p.text };
}

export function readInstallEnd(p: unknown): InstallEvent | null {
  if (!isPlainObject(p) || typeof p.agent !== "string") return null;
  return { ...head(p), agent: p.agent, text: text(p.text) };
}

/**
 * "candidate-acceptance-progress": one acceptance's progress, with the
 * fields of its phase as they came (the panel reads `phase` and `chunks`).
 */
export type AcceptanceProgress = ForAccount & { agent: string; acceptanceId: string; readonly [field: string]: unknown };

export function readAcceptanceProgress(p: unknown): AcceptanceProgress | null {
  if (!isPlainObject(p) || typeof p.agent !== "string" || typeof p.acceptanceId !== "string") return null;
  return { ...p, ...head(p), agent: p.agent, acceptanceId: p.acceptanceId };
}

/** One step of an update's download, as the updater names it. */
export type UpdateDownloadEvent =
  | { event: "Started"; contentLength: number | null }
  | { event: "Progress"; chunkLength: number }
  | { event: "Finished" };

/** "update-download": a step of the download of the update with handle `rid`. */
export type UpdateDownload = { rid: unknown; step: UpdateDownloadEvent };

export function readUpdateDownload(p: unknown): UpdateDownload | null {
  if (!isPlainObject(p)) return null;
  const data = isPlainObject(p.data) ? p.data : {};
  const rid = p.rid;
  switch (p.event) {
    case "Started":
      return { rid, step: { event: "Started", contentLength: count(data.contentLength) } };
    case "Progress":
      return { rid, step: { event: "Progress", chunkLength: count(data.chunkLength) ?? 0 } };
    case "Finished":
      return { rid, step: { event: "Finished" } };
    default:
      return null;
  }
}

/** One line of a meeting's voice engine: its kind in `evento`, its fields as the engine wrote them. */
export type EngineLine = { evento: string; readonly [field: string]: unknown };

/** "juntas-evento": a line of meeting `sesion`'s engine. */
export type MeetingEvent = ForAccount & { sesion: string; evento: EngineLine };

export function readMeetingEvent(p: unknown): MeetingEvent | null {
  if (!isPlainObject(p) || typeof p.sesion !== "string") return null;
  const line = p.evento;
  if (!isPlainObject(line) || typeof line.evento !== "string") return null;
  return { ...head(p), sesion: p.sesion, evento: { ...line, evento: line.evento } };
}

/** "juntas-descarga": bytes downloaded of the voice models so far, of `total`, and the file under way. */
export type ModelsDownload = ForAccount & { archivo: string; bajado: number; total: number };

export function readModelsDownload(p: unknown): ModelsDownload | null {
  if (!isPlainObject(p)) return null;
  const downloaded = count(p.bajado);
  const total = count(p.total);
  if (downloaded === null || total === null) return null;
  return { ...head(p), archivo: text(p.archivo), bajado: downloaded, total };
}

/** "drag-drop": the local paths of the files dropped on the window, in order. */
export type FileDrop = { paths: string[] };

export function readFileDrop(p: unknown): FileDrop | null {
  if (!isPlainObject(p) || !Array.isArray(p.paths)) return null;
  return { paths: p.paths.filter((path): path is string => typeof path === "string") };
}

export interface PullProgress {
  model: string;
  status: string;
  completed: number | null;
  total: number | null;
}

/** An "ollama-pull" payload, or null when it is not one. */
export function readPullProgress(payload: unknown): PullProgress | null {
  if (!isPlainObject(payload) || typeof payload.model !== "string") return null;
  return {
    model: payload.model,
    status: typeof payload.status === "string" ? payload.status : "",
    completed: count(payload.completed),
    total: count(payload.total),
  };
}
