/**
 * The work under way: the listed runs and the queued messages, what ends
 * or stops them, and the quotas and spending caps that decide which agents
 * may take new work.
 */
import type { OwnKeyStore } from "../agents/ownKeys";
import type { SpendingWatch } from "../agents/spending";
import type { LiveRun } from "../base/frameState";
import { identityKey } from "../base/identity";
import { isExhausted, quotaSnapshot, type UsageMap } from "../base/usage";
import { workInProgress } from "../base/workInProgress";
import type { BackgroundJobs } from "../session/backgroundJobs";
import type { SettingsStore } from "../session/settings";
import type { StartGate } from "../session/startGate";
import type { ThreadWork } from "../thread/work";
import { FrameStoreView, type FrameStores, type RunsState } from "./frameStores";
import type { Notices } from "./notices";

export interface RunsNeeds {
  readonly gate: StartGate;
  readonly settings: SettingsStore;
  readonly ownKeys: OwnKeyStore;
  readonly spending: SpendingWatch;
  readonly notices: Notices;
  /** The thread work, which runs the requests (made after the stores). */
  work(): ThreadWork;
  /** The sign-in states and usage reports the background work keeps (none until attached). */
  jobs(): BackgroundJobs | null;
  /** The key of the account that is ready now, or "". */
  readyIdentity(): string;
}

export class Runs extends FrameStoreView<RunsState> {
  /** The message queue pauses while the account changes. */
  queueControl: { pause(): void; resume(): void } | null = null;

  constructor(
    cells: FrameStores,
    private readonly needs: RunsNeeds,
  ) {
    super(cells, cells.runs);
  }

  /** The work view's runs; the meetings' runs stay listed beside them. */
  setLiveRuns(liveRuns: LiveRun[]): void {
    this.listRuns([...liveRuns.filter((r) => !r.junta), ...this.state.liveRuns.filter((r) => r.junta)]);
  }

  /** The meetings' runs, listed beside the work view's. */
  setMeetingRuns(runs: LiveRun[]): void {
    this.listRuns([...this.state.liveRuns.filter((r) => !r.junta), ...runs.map((r) => ({ ...r, junta: true }))]);
  }

  private listRuns(liveRuns: LiveRun[]): void {
    const ended = this.state.liveRuns.length > 0 && liveRuns.length === 0;
    this.write({ liveRuns });
    if (ended) this.runsEnded();
  }

  /** The last run ended: the quotas and the month's runs are read again. */
  private runsEnded(): void {
    this.needs.jobs()?.refreshAll(false);
    const identity = this.needs.gate.currentIdentity;
    if (identity && this.needs.readyIdentity() === identityKey(identity)) void this.needs.spending.load(identity);
  }

  setQueuedMessages(queuedMessages: number): void {
    this.write({ queuedMessages });
  }

  workUnderWay(): boolean {
    return workInProgress(this.state).busy;
  }

  pauseQueue(): void {
    this.queueControl?.pause();
  }

  resumeQueue(): void {
    this.queueControl?.resume();
  }

  /** Stops one listed run ("Detener" on its bar): its request, when the work view runs it, else the run alone. */
  stopRun(runId: string): void {
    const work = this.needs.work();
    if (work.slots.owners().some((s) => s.id === runId || s.runId === runId)) {
      void work.stopRequest(runId);
      return;
    }
    void this.needs.notices.guardAction(() => this.needs.gate.calls.call("cancel_run", { runId }));
  }

  // ---- quotas and caps -------------------------------------------------------

  /** "Actualizar cuota" and "Volver a detectar": the agents detected again, their sign-in states, then their usage. */
  refreshQuota(): void {
    void this.needs.gate.detectAgents().then(() => this.needs.jobs()?.refreshAll(true));
  }

  /** The latest usage report of each agent. */
  usage(): UsageMap {
    return this.needs.jobs()?.getSnapshot().usage ?? {};
  }

  private modelOf(agent: string): string | null {
    const s = (this.needs.settings.settings.agents as Partial<Record<string, { model?: unknown }>>)[agent];
    return typeof s?.model === "string" ? s.model : null;
  }

  /** The agent's worst quota window is used up for its chosen model. */
  quotaExhausted(agent: string): boolean {
    return isExhausted(this.usage()[agent], this.modelOf(agent));
  }

  /** The orchestrator's quota fields: each agent's summary and its worst window's share. */
  quotaForSnapshot() {
    return quotaSnapshot(this.usage(), (agent) => this.modelOf(agent));
  }

  /** Agents whose own key reached its monthly cap: routing gives them no new work. */
  cappedAgents(now = new Date()): string[] {
    return this.needs.spending.capped(this.needs.settings.settings.agents, this.needs.ownKeys.getSnapshot(), now);
  }
}
