/**
 * The live state of working requests, fed by the run events of the current
 * account: the agent's text so far, its steps and the tools it used. Every
 * payload is outside input; bounded lists keep a long run from growing the
 * page without end.
 */
import type { ToolUse } from "../orchestration/runs";
import { asksToSignInAgain } from "../orchestration/signInHint";
import type { RunEvent } from "../ipc/commands";
import type { AgentStep } from "../ipc/readers";

export const LIVE_TEXT_MAX = 6_000;
export const PROC_LINES_MAX = 200;
/** A single field of an event is never kept longer than this. */
const FIELD_MAX = 4_000;

export interface ProcLine {
  at: number;
  kind: string;
  level: string;
  text: string;
  detail: string;
}

export interface LiveEntry {
  /** The slot's id. */
  key: string;
  threadId: string | null;
  projectId: string;
  title: string;
  /** `planning` while the planner works: its answer becomes the plan card, not live text. */
  working: { agent: string; runId: string; planning?: boolean } | null;
  live: string;
  tools: ToolUse[];
  proc: { startedAt: number; command: string | null; lines: ProcLine[] };
}

const str = (v: unknown, max = FIELD_MAX) => (typeof v === "string" ? v.slice(0, max) : "");

export function newLiveEntry(key: string, projectId: string, threadId: string | null, title: string, now: number): LiveEntry {
  return { key, threadId, projectId, title, working: null, live: "", tools: [], proc: { startedAt: now, command: null, lines: [] } };
}

/** Another run of the same request: what was shown starts again. */
export function switchRun(e: LiveEntry, working: LiveEntry["working"], now: number): LiveEntry {
  return { ...e, working, live: "", tools: [], proc: { startedAt: now, command: null, lines: [] } };
}

export function appendOutput(e: LiveEntry, chunk: string): LiveEntry {
  const live = e.live + chunk;
  return { ...e, live: live.length > LIVE_TEXT_MAX ? live.slice(live.length - LIVE_TEXT_MAX) : live };
}

const sameLine = (a: ProcLine, b: ProcLine) => a.kind === b.kind && a.level === b.level && a.text === b.text && a.detail === b.detail;

/** A step's fields as a run sends them ("agent-proc"); a missing text is empty. */
type StepFields = Pick<AgentStep, "at" | "kind" | "level" | "text"> & Partial<Pick<AgentStep, "detail" | "command">>;

export function appendStep(e: LiveEntry, payload: StepFields): LiveEntry {
  const line: ProcLine = {
    at: typeof payload.at === "number" && Number.isFinite(payload.at) ? payload.at : 0,
    kind: str(payload.kind, 40),
    level: str(payload.level, 40) || "info",
    text: str(payload.text),
    detail: str(payload.detail),
  };
  const command = str(payload.command) || null;
  const last = e.proc.lines[e.proc.lines.length - 1];
  const lines = last && sameLine(last, line) ? e.proc.lines : [...e.proc.lines, line].slice(-PROC_LINES_MAX);
  return { ...e, proc: { ...e.proc, lines, command: command ?? e.proc.command } };
}

/** One more use of (kind, key); the pair moves to the end of the list. */
export function countTool(e: LiveEntry, kind: string, key: string): LiveEntry {
  const known = e.tools.find((t) => t.kind === kind && t.key === key);
  const rest = e.tools.filter((t) => t !== known);
  return { ...e, tools: [...rest, { kind, key, count: (known?.count ?? 0) + 1 }].slice(-100) };
}

/**
 * Live events were dropped: the text shown so far has a gap, so it is let go;
 * each run's whole answer comes with the run's result.
 */
export function markEventsLost(entries: readonly LiveEntry[]): LiveEntry[] | null {
  if (!entries.some((e) => e.working && e.live)) return null;
  return entries.map((e) => (e.working && e.live ? { ...e, live: "" } : e));
}

/** Applies one run event to the entry whose working run it names; others are left as they are. */
export function applyRunEvent(entries: readonly LiveEntry[], [event, payload]: RunEvent): LiveEntry[] | null {
  if (event === "events-lost") return markEventsLost(entries);
  const runId = payload.runId;
  const i = entries.findIndex((e) => e.working?.runId === runId);
  if (i < 0) return null;
  const e = entries[i]!;
  let next: LiveEntry;
  if (event === "agent-output") {
    next = appendOutput(e, payload.chunk.slice(-LIVE_TEXT_MAX));
  } else if (event === "agent-proc") next = appendStep(e, payload);
  else {
    const kind = str(payload.kind, 40);
    const key = str(payload.key, 200);
    if (!kind || !key) return null;
    next = countTool(e, kind, key);
  }
  const out = [...entries];
  out[i] = next;
  return out;
}

/**
 * The agent's "AVANCE:" notes in its live output so far (any letter case,
 * also behind bullets and bold marks), without empty notes and repeats, in
 * order: what a run streams as its progress, read as the run core reads it.
 */
export function progressNotes(text: string): string[] {
  const notes: string[] = [];
  for (const raw of text.split("\n")) {
    const line = raw.replace(/\r$/, "").trim().replace(/^[ *-]+/, "");
    if (!/^avance:/i.test(line)) continue;
    const note = line.slice("AVANCE:".length).replace(/^[ *]+|[ *]+$/g, "");
    if (note !== "" && !notes.includes(note)) notes.push(note);
  }
  return notes;
}

/** The steps as the user copies them: the command, then one line per step with its second. */
export function stepsTranscript(proc: LiveEntry["proc"]): string {
  const out: string[] = [];
  if (proc.command) out.push(`$ ${proc.command}`);
  for (const l of proc.lines) {
    const s = Math.max(0, Math.round((l.at - proc.startedAt) / 1000));
    const body = l.kind === "say" || !l.detail ? l.text : `${l.text} ${l.detail}`;
    out.push(`+${s} s ${body}`);
  }
  return out.join("\n");
}

/** A tool lost its sign-in: an error step speaks of it. */
export function needsToolSignIn(lines: readonly ProcLine[]): boolean {
  return lines.some((l) => l.level === "error" && (asksToSignInAgain(l.text) || asksToSignInAgain(l.detail)));
}
