/**
 * What every part of the thread's work shares: its state as screens read it,
 * the host it works for, the run slots, and the account's data.
 */
import type { Identity } from "../base/identity";
import { StateStore } from "../base/stateStore";
import { createDataLayer, type DataLayer, type Row } from "../data/dataLayer";
import type { DataName, HandoffQuestion, RequestHooks, RequestInput } from "../orchestration/request";
import type { TeamPlanHandler } from "../orchestration/teamPlanCard";
import type { WorkHost } from "./host";
import type { LiveEntry } from "./live";
import type { QueueEntry, QueueFailure } from "./queue";
import { RunSlots } from "./slots";
import { EMPTY_THREAD, type ThreadData } from "./threadStore";

export type Handle = (input: RequestInput, hooks: RequestHooks) => Promise<void>;

export interface HandoffAsk {
  id: string;
  slotId: string;
  threadId: string | null;
  question: HandoffQuestion;
}

export interface WorkState {
  live: LiveEntry[];
  pending: readonly QueueEntry[];
  failures: readonly QueueFailure[];
  thread: ThreadData;
  /** A message search asked to show: the thread view scrolls to it and marks it. */
  markedMessage: { id: string; n: number } | null;
  /** Permission messages a run waits on. */
  waitingPerms: string[];
  handoffs: HandoffAsk[];
  /** Areas that changed and the screens showing them should read again (grows on every flush). */
  dataVersion: number;
  changed: DataName[];
  /** Threads whose agent team is being stored. */
  savingTeams: string[];
  /** The agent team chosen for the new thread of each project. */
  draftTeams: Record<string, string | null>;
  /** The steps of each team plan card of the shown thread, by the card's id; `live` when a run of this page wrote them. */
  planSteps: Record<string, { rows: Row[]; live: boolean }>;
}

export interface WorkDeps {
  handle?: Handle;
  /** The run of a team's plan, loaded when a plan card's run has its turn. */
  teamPlan?: () => Promise<TeamPlanHandler>;
  uuid?: () => string;
  now?: () => Date;
}

/** Whether a request was given to this frame's chat folder (compared exactly: folders on Linux differ by case). */
export const isChatProject = (path: string, chatDir: string | null) => chatDir !== null && path === chatDir;

export interface RunSlotView {
  slotId: string;
  threadId: string | null;
  projectId: string;
  title: string;
}

export class WorkCore extends StateStore<WorkState> {
  readonly slots = new RunSlots(3);
  protected readonly uuid: () => string;
  protected readonly now: () => Date;

  constructor(
    readonly host: WorkHost,
    deps: WorkDeps = {},
  ) {
    super({ live: [], pending: [], failures: [], thread: EMPTY_THREAD, waitingPerms: [], handoffs: [], dataVersion: 0, changed: [], savingTeams: [], draftTeams: {}, markedMessage: null, planSteps: {} });
    this.uuid = deps.uuid ?? (() => crypto.randomUUID());
    this.now = deps.now ?? (() => new Date());
  }

  protected db(identity?: Identity | null): DataLayer {
    return createDataLayer(this.host.calls, identity ?? this.host.currentIdentity());
  }
}
