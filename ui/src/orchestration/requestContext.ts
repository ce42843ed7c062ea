/**
 * What a request carries while it runs, shared by the orchestrator's entry
 * and the parts it hands work to (the planner, the subtask runner,
 * compression and finishing): the request's input, settings and hooks, its
 * subtask rows and its context, and the small readings of its settings they
 * all make. The parts import this, never the entry.
 */
import type { AgentId, EffortLevel } from "../base/agentCatalog";
import type { Identity } from "../base/identity";
import { isPlainObject } from "../base/values";
import type { DataLayer, DataMemory, Row } from "../data/dataLayer";
import type { AccountCalls, AccountDoor } from "../ipc/accountCalls";
import type { IntakeSettings } from "./answers";
import type { SharedContext } from "./context";
import type { GitInfo } from "../ipc/readers";
import type { Plan } from "./plan";
import { readRunResult, thrownResult, type GraphLogStore, type RunResult } from "./runs";
import type { PermMode } from "./settingsRules";

/** The settings the orchestrator reads (the frame's settings object has them all). */
export interface OrchestratorSettings extends IntakeSettings {
  agents: Record<AgentId, { terminal?: string; model?: string; effort?: string }>;
  routeMode: "auto" | "direct" | string;
  planner: AgentId;
  defaultAgent: AgentId;
  allowEdits: boolean;
  crossReview?: "max" | "edits" | "off" | string;
  handoffPolicy: "confirm" | "auto" | "wait" | string;
  contextLimit: number;
  compressAt?: number;
  codeGraph: boolean;
  graphFirst: boolean;
  mcpServers: unknown[];
  skillsOff: Record<string, unknown>;
  projectPreview: Record<string, unknown>;
  projectGit: Record<string, unknown>;
  globalSetup: unknown;
}

export interface Attachment {
  path: string;
  name?: string;
  kind?: string;
}

export interface RequestInput {
  project: { id: string; path: string; brief?: string | null; verify_commands?: unknown; routing_rules?: unknown };
  thread: { id: string; title: string; team?: string[] | null; agent_team_id?: string | null };
  text: string;
  /** Agents that can be launched now, in catalogue order (the queue leaves out capped, paused and paid-API ones). */
  available: AgentId[];
  settings: OrchestratorSettings;
  identity?: Identity | null;
  /** The thread's effort level 0..4. */
  effort: number;
  attachments?: Attachment[];
  permMode?: PermMode;
  forcedAgent?: AgentId | null;
  toolsOff?: string[];
  quota?: Partial<Record<string, string>>;
  quotaPct?: Partial<Record<string, { pct: number; label: string }>>;
  paidApi?: AgentId[];
  installed?: unknown;
  blocked?: unknown;
  usage?: unknown;
  // Filled while the request is prepared.
  graph?: string | null;
  skills?: SkillRef[];
  git?: GitInfo | null;
  branch?: string | null;
  /** The commit the thread started from: recorded by its earlier answers, else HEAD now. */
  threadBase?: string | null;
  /** The thread's earlier answers that recorded changed files, oldest first. */
  earlierChanges?: Row[];
  spare?: AgentId[];
}

export type PermissionAnswer = "allow" | "always" | "deny" | "cancel";

export interface HandoffQuestion {
  from: AgentId;
  reason: string;
  subtaskTitle: string;
  candidates: AgentId[];
  transfer: string[];
}

export type DataName = "decisions" | "memory" | "runs" | "handoffs" | "requests" | "proposals" | "skills";

/** What the thread window gives the request; every member is optional. */
export interface RequestHooks {
  onMessage?: (row: Row) => void;
  onSubtasks?: (rows: SubtaskRow[]) => void;
  /** `planning` marks the planner's run, whose raw answer is not shown live. */
  onWorking?: (agent: AgentId | null, runId: string | null, planning?: boolean) => void;
  onDataChanged?: (names: DataName[]) => void;
  onThreadUpdated?: (row: Row) => void;
  askHandoff?: (q: HandoffQuestion) => Promise<AgentId | null>;
  askPermission?: (message: Row) => Promise<PermissionAnswer>;
  onPermMode?: (mode: PermMode) => void;
  isCancelled?: () => boolean;
}

export type BoundHooks = Required<RequestHooks>;

export interface SkillRef {
  id: string;
  name: string;
  description: string;
  path: string;
  scope: string;
}

export interface SubtaskRow extends Row {
  id: string;
  local_id: string;
  position: number;
  title: string;
  kind: string;
  agent: AgentId;
  reason: string;
  instructions: string;
  depends_on: string[];
  edits: boolean;
  effort: EffortLevel | null;
  status: string;
}

export interface TeamRequestArgs {
  input: RequestInput;
  hooks: BoundHooks;
  say: RequestContext["say"];
  text: string;
  mention: AgentId | null;
  /** The account's calls the team's reads and runs go through. */
  calls: AccountCalls;
  dataMemory?: DataMemory;
  uuid?: () => string;
}

export type TeamRequestHandler = (args: TeamRequestArgs) => Promise<unknown>;

export interface OrchestratorDeps {
  calls: AccountCalls;
  dataMemory?: DataMemory;
  uuid?: () => string;
  now?: () => Date;
  /** The code-map query log; the window's local storage when left out. */
  graphLog?: GraphLogStore | null;
  /** The agent-team request flow, loaded when a thread bound to a team needs it. */
  teamRequest?: () => Promise<TeamRequestHandler>;
}

/** What the subtask runner, compression and finishing work with. */
export interface RequestContext {
  input: RequestInput & { settings: OrchestratorSettings; available: AgentId[]; spare: AgentId[] };
  hooks: BoundHooks;
  db: DataLayer;
  commands: AccountDoor;
  identity: Identity;
  assertIdentity: () => void;
  uuid: () => string;
  now: () => Date;
  graphLog: GraphLogStore | null;
  say: (kind: string, agent: string | null, content: string, meta?: Row) => Promise<Row>;
  setSubtask: (id: string, patch: Row) => Promise<void>;
  loadShared: () => Promise<SharedContext>;
  overview: Array<{ localId: string; agent: string; title: string }>;
  perm: { mode: PermMode };
  apiBlocked: Set<AgentId>;
  promote: (agent: AgentId) => void;
  cancelled: () => boolean;
  /** The plan's rows, in position order. */
  subtasks: SubtaskRow[];
  planId: string;
  /** The request text without the mention, with its attachments. */
  text: string;
  plan: Plan | null;
}

/** The model chosen for an agent in the request's settings, if any. */
export const modelOf = (ctx: RequestContext, agent: AgentId): string | null => {
  const m = ctx.input.settings.agents[agent]?.model;
  return typeof m === "string" && m.trim() !== "" ? m.trim() : null;
};

/**
 * One run of `agent` in the request's project: `run_agent` with the rest of
 * its request in `ask`, while the request shows the agent working; a run
 * that could not be sent reads as a failed result.
 */
export async function runInProject(ctx: RequestContext, agent: AgentId, runId: string, ask: Record<string, unknown>): Promise<RunResult> {
  ctx.hooks.onWorking(agent, runId);
  try {
    return readRunResult(
      await ctx.commands.call("run_agent", { req: { runId, agent, cwd: ctx.input.project.path, projectId: ctx.input.project.id, ...ask } }),
    );
  } catch (err) {
    return thrownResult(err);
  } finally {
    ctx.hooks.onWorking(null, null);
  }
}

export function projectGit(settings: OrchestratorSettings, projectId: string): { branches: boolean; commit: boolean } {
  const own = settings.projectGit?.[projectId];
  const o = isPlainObject(own) ? own : {};
  return { branches: o.branches !== false, commit: o.commit !== false };
}
