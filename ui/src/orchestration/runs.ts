/**
 * One agent run as the orchestrator sees it: the result `run_agent` answers
 * (read as outside input), the row every run leaves in `runs`, the
 * project's code-map query log, the work summary and the tools used.
 */
import { type AgentId } from "../base/agentCatalog";
import { describeFailure } from "../base/errors";
import { isPlainObject } from "../base/values";
import type { Row } from "../data/dataLayer";

export interface GraphCall {
  tool: string;
  input: string;
  tokens: number;
  rawTokens: number;
  files: number;
}

export interface ToolUse {
  kind: string;
  key: string;
  count: number;
}

export interface RunStep {
  t: number;
  kind: string;
  level?: string;
  text: string;
  detail?: string;
}

export interface RunResult {
  exitCode: number | null;
  stdout: string;
  stderr: string;
  failure: string | null;
  durationMs: number;
  usage: { input: number; cached: number; output: number } | null;
  graphCalls: GraphCall[];
  sessionId: string | null;
  progress: string[];
  toolsUsed: ToolUse[];
  steps: RunStep[];
}

/** Lists taken from one answer are bounded: a damaged answer cannot flood the page. */
const LIST_MAX = 2000;

const str = (v: unknown) => (typeof v === "string" ? v : "");
const num = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? v : 0);
const list = (v: unknown) => (Array.isArray(v) ? v.slice(0, LIST_MAX).filter(isPlainObject) : []);

export function readRunResult(v: unknown): RunResult {
  const r = isPlainObject(v) ? v : {};
  const usage = isPlainObject(r.usage) ? { input: num(r.usage.input), cached: num(r.usage.cached), output: num(r.usage.output) } : null;
  return {
    exitCode: typeof r.exitCode === "number" ? r.exitCode : null,
    stdout: str(r.stdout),
    stderr: str(r.stderr),
    failure: typeof r.failure === "string" && r.failure !== "" ? r.failure : isPlainObject(v) ? null : "error",
    durationMs: num(r.durationMs),
    usage,
    graphCalls: list(r.graphCalls).map((g) => ({ tool: str(g.tool), input: str(g.input), tokens: num(g.tokens), rawTokens: num(g.rawTokens), files: num(g.files) })),
    sessionId: typeof r.sessionId === "string" && r.sessionId !== "" ? r.sessionId : null,
    progress: Array.isArray(r.progress) ? r.progress.slice(0, LIST_MAX).filter((p): p is string => typeof p === "string") : [],
    toolsUsed: list(r.toolsUsed).map((t) => ({ kind: str(t.kind), key: str(t.key), count: num(t.count) })),
    steps: list(r.steps).map((s) => ({
      t: num(s.t),
      kind: str(s.kind),
      ...(typeof s.level === "string" ? { level: s.level } : {}),
      text: str(s.text),
      ...(typeof s.detail === "string" && s.detail !== "" ? { detail: s.detail } : {}),
    })),
  };
}

/** A call that threw counts as a failed run with the error's text. */
export function thrownResult(err: unknown): RunResult {
  return {
    exitCode: null,
    stdout: "",
    stderr: describeFailure(err),
    failure: "error",
    durationMs: 0,
    usage: null,
    graphCalls: [],
    sessionId: null,
    progress: [],
    toolsUsed: [],
    steps: [],
  };
}

/** "AAAA-MM-DD" in local time: the prefix of private results' names. */
export const dayStamp = (at: Date) =>
  `${at.getFullYear()}-${String(at.getMonth() + 1).padStart(2, "0")}-${String(at.getDate()).padStart(2, "0")}`;

/** Minutes a subtask run may take at an effort. */
export function timeoutFor(effort: string | null): number {
  const minutes: Record<string, number> = { low: 20, medium: 40, high: 75, xhigh: 120, max: 120 };
  return (effort && minutes[effort]) || 45;
}

export const SUBTASK_IDLE_SECS = 480;

export function runRow(o: {
  projectId: string;
  threadId: string;
  subtaskId: string | null;
  agent: AgentId;
  model: string | null;
  result: RunResult;
  contextTokens: number;
  codeGraph: boolean;
}): Row {
  return {
    project_id: o.projectId,
    thread_id: o.threadId,
    subtask_id: o.subtaskId,
    agent: o.agent,
    model: o.model,
    ok: !o.result.failure,
    failure: o.result.failure,
    duration_ms: o.result.durationMs,
    context_tokens: o.contextTokens,
    input_tokens: o.result.usage?.input ?? null,
    cached_tokens: o.result.usage?.cached ?? null,
    output_tokens: o.result.usage?.output ?? null,
    code_graph: o.codeGraph,
  };
}

// ---- the code-map query log -------------------------------------------------------------

export const GRAPH_LOG_MAX = 300;
export const GRAPH_LOG_EVENT = "savrun-graphlog";
export const graphLogKey = (projectId: string) => `savrun.graphlog.${projectId}`;
/** A stored log longer than this is not parsed: local storage holds no more than about five million characters in all. */
export const GRAPH_LOG_MAX_TEXT = 4_000_000;

/** One question asked of the map: the user's ("consulta", agent null) or an agent's tool call. */
export interface GraphLogEntry {
  q: string;
  agent: string | null;
  tool: string;
  tokens: number;
  rawTokens: number;
  files: number;
  nodes: string[];
  at: number;
}

/** Where the log lives: the window's local storage and its event, unless a test gives its own. */
export interface GraphLogStore {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
  notify(projectId: string): void;
}

export function windowGraphLog(): GraphLogStore | null {
  const w = globalThis as { localStorage?: Storage; dispatchEvent?: (e: Event) => boolean };
  let storage: Storage | undefined;
  try {
    storage = w.localStorage;
  } catch {
    return null;
  }
  if (!storage) return null;
  return {
    getItem: (k) => storage.getItem(k),
    setItem: (k, v) => storage.setItem(k, v),
    notify: (projectId) => w.dispatchEvent?.(new CustomEvent(GRAPH_LOG_EVENT, { detail: { projectId } })),
  };
}

const count = (v: unknown): number => (typeof v === "number" && Number.isFinite(v) && v >= 0 ? v : 0);

/** A stored entry as this page wrote it, or null for anything else. */
function readEntry(v: unknown): GraphLogEntry | null {
  if (!isPlainObject(v) || typeof v.q !== "string" || typeof v.tool !== "string") return null;
  const agent = typeof v.agent === "string" ? v.agent : null;
  const nodes = Array.isArray(v.nodes) ? v.nodes.filter((n): n is string => typeof n === "string") : [];
  return { q: v.q, agent, tool: v.tool, tokens: count(v.tokens), rawTokens: count(v.rawTokens), files: count(v.files), nodes, at: count(v.at) };
}

/** The project's questions, newest first; an absent, unreadable or oversized value gives none. */
export function readGraphLog(projectId: string, store: GraphLogStore | null = windowGraphLog()): GraphLogEntry[] {
  let parsed: unknown;
  try {
    const text = store?.getItem(graphLogKey(projectId)) ?? null;
    if (text === null || text.length > GRAPH_LOG_MAX_TEXT) return [];
    parsed = JSON.parse(text);
  } catch {
    return [];
  }
  if (!Array.isArray(parsed)) return [];
  return parsed
    .slice(0, GRAPH_LOG_MAX)
    .map(readEntry)
    .filter((e): e is GraphLogEntry => e !== null);
}

/** Puts new entries in front of the project's log, which keeps 300, and tells the page; a storage failure is let go. */
export function appendGraphLog(projectId: string, entries: readonly GraphLogEntry[], store: GraphLogStore | null = windowGraphLog()): void {
  if (!store || entries.length === 0) return;
  const kept = [...entries, ...readGraphLog(projectId, store)].slice(0, GRAPH_LOG_MAX);
  try {
    store.setItem(graphLogKey(projectId), JSON.stringify(kept));
  } catch {
    return;
  }
  store.notify(projectId);
}

/**
 * The short text of an agent's map tool call: the first of "question",
 * "query", "label", "node" and "name" that is set, else the first text of
 * the input; a shortest path names both ends. Anything else is the input as
 * it came.
 */
export function summarizeGraphCall(tool: string, input: string): string {
  let data: unknown;
  try {
    data = JSON.parse(input);
  } catch {
    return input;
  }
  if (!isPlainObject(data)) return input;
  const named = ["question", "query", "label", "node", "name"].map((k) => data[k]).find((v) => v !== undefined && v !== null);
  const q = named !== undefined ? named : Object.values(data).find((v) => typeof v === "string");
  if (typeof q !== "string") return input;
  return tool === "shortest_path" && typeof data.target === "string" ? `${q} → ${data.target}` : q;
}

/** The run's code-map calls go in front of the project's log, the last call first. */
export function logGraphCalls(store: GraphLogStore | null, projectId: string, agent: AgentId, calls: readonly GraphCall[], at = Date.now()): void {
  const fresh = calls.map((c) => ({ q: summarizeGraphCall(c.tool, c.input), agent, tool: c.tool, tokens: c.tokens, rawTokens: c.rawTokens, files: c.files, nodes: [], at }));
  appendGraphLog(projectId, fresh.reverse(), store);
}

// ---- work summary and tools used ------------------------------------------------------------

export interface WorkSummary {
  secs: number;
  steps: RunStep[];
}

/** The run's steps as the agent's message keeps them; none unless a step is other than "say". */
export function workSummary(result: RunResult): WorkSummary | null {
  const steps = result.steps.map((s) => ({ ...s, t: Math.round(s.t) }));
  while (steps.length > 0 && steps[steps.length - 1]!.kind === "say") steps.pop();
  if (!steps.some((s) => s.kind !== "say")) return null;
  return { secs: Math.round(result.durationMs / 1000), steps };
}

export interface ToolLabel {
  what: "skill" | "mcp" | "connector" | "map";
  name: string;
  count: number;
}

const CONNECTORS: Record<string, string> = { atlassian: "Jira" };

/** Tool uses added up by kind and key. */
export function mergeTools(into: ToolUse[], more: readonly ToolUse[]): ToolUse[] {
  const out = into.map((t) => ({ ...t }));
  for (const t of more) {
    const same = out.find((o) => o.kind === t.kind && o.key === t.key);
    if (same) same.count += t.count;
    else out.push({ ...t });
  }
  return out;
}

export function toolLabels(tools: readonly ToolUse[], skills: ReadonlyArray<{ id: string; name: string }>): ToolLabel[] {
  return tools.map((t) => {
    if (t.kind === "skill") {
      const byId = skills.find((s) => (s.id.split(":").pop() ?? s.id) === t.key);
      const byName = skills.find((s) => s.name.toLowerCase() === t.key.toLowerCase());
      return { what: "skill", name: (byId ?? byName)?.name ?? t.key, count: t.count };
    }
    if (t.key === "graphify") return { what: "map", name: "el mapa del código", count: t.count };
    if (CONNECTORS[t.key]) return { what: "connector", name: CONNECTORS[t.key]!, count: t.count };
    return { what: "mcp", name: t.key, count: t.count };
  });
}
