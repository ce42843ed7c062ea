/**
 * What the thread feature needs of the frame around it. The frame builds
 * one of these from its own parts; the feature never imports the frame.
 */
import type { AgentId } from "../base/agentCatalog";
import type { FrameHost } from "../base/frameHost";
import type { AccountCalls } from "../ipc/accountCalls";
import type { RunEvent } from "../ipc/commands";
import type { OrchestratorSettings } from "../orchestration/request";
import type { PermMode } from "../orchestration/settingsRules";
import type { Readiness } from "./checks";
import type { QueueSnapshot } from "./queue";

/** The settings the thread screens read and change (the frame's settings object has them all). */
export interface WorkSettings extends OrchestratorSettings {
  maxParallelRuns?: unknown;
  permMode: PermMode;
  threadPerm: Record<string, PermMode>;
  chatEffort: number;
  threadEffort: Record<string, number>;
  draftEffort: Record<string, number>;
  chatTools: Record<string, unknown>;
  showRoutes: boolean;
  userName: string;
  commands: Record<string, string[]>;
  projectTerminal: Record<string, unknown>;
  asideOpen: boolean;
  asideCards: Record<string, boolean>;
  chatWidth: "narrow" | "medium" | "wide";
  [other: string]: unknown;
}

export interface ProjectInfo {
  id: string;
  name: string;
  path: string;
  brief?: string | null;
  verify_commands?: string[];
  routing_rules?: unknown[];
}

export interface WorkSelection {
  project: { id: string; name: string } | null;
  thread: { id: string; title: string } | null;
  generalChat: boolean;
}

/** A working request as the frame lists it (title bar, run bars, sidebar marks). */
export interface ListedRun {
  runId: string;
  title: string;
  threadId: string | null;
  junta: boolean;
  projectId: string;
  agent: string | null;
}

export interface WorkHost extends FrameHost {
  calls: AccountCalls;
  settings(): WorkSettings;
  updateSettings(patch: Partial<WorkSettings> | ((s: WorkSettings) => Partial<WorkSettings>)): void;
  selection(): WorkSelection;
  select(selection: WorkSelection): void;
  /** The account's projects on this machine, the chat project among them. */
  projects(): ProjectInfo[];
  chatDir(): string | null;
  /** The project's threads are listed (a send before that would guess the thread). */
  threadsLoaded(projectId: string): boolean;
  /** An account change or a project preparation is under way. */
  blocked(): boolean;
  /** The first-run set-up is still open. */
  firstRunUnderWay(): boolean;
  projectSetupOpen(): boolean;
  readiness(agent: AgentId): Readiness;
  /** The agent team a thread is bound to, as the thread list knows it. */
  threadTeam?(threadId: string): string | null;
  /** The quota fields the orchestrator reads when a message is sent: per agent its summary and worst window. */
  quota?(): Pick<QueueSnapshot, "quota" | "quotaPct">;
  /** The latest usage report of each agent, for the quota of a team's engines by model. */
  usage?(): unknown;
  setLiveRuns(runs: ListedRun[]): void;
  setQueuedMessages(n: number): void;
  /** A project's thread list changed (a thread was created or renamed). */
  threadsChanged(projectId: string): void;
  /** The count of requests awaiting the user may have changed. */
  pendingChanged(): void;
  onRunEvent(handler: (...event: RunEvent) => void): () => void;
  onAccountReset(handler: () => void): () => void;
}
