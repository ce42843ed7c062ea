/**
 * The month's consumption of the current account as the frame watches it:
 * the month's runs (loaded once per identity, plus the runs started during
 * the session), which agents reached their cap, and the spending notices with
 * the ones the user dismissed this month.
 */
import { identityKey, type Identity } from "../base/identity";
import { StateStore } from "../base/stateStore";
import type { DataLayer } from "../data/dataLayer";
import type { AgentSettings } from "../session/agentSettings";
import {
  cappedAgents,
  dismissNotice,
  mergeRuns,
  monthStart,
  noticeToShow,
  readDismissedNotices,
  spendingNotices,
  type MonthRun,
  type OwnKeys,
  type SpendingNotice,
} from "./consumption";

/** The account's runs since `since`, newest first, read through the account's data layer. */
export async function loadRunsSince(db: Pick<DataLayer, "runs">, since: Date): Promise<MonthRun[]> {
  const rows = await db.runs.tokensSince(since.toISOString());
  return rows.filter((r) => typeof r.agent === "string" && typeof r.created_at === "string") as unknown as MonthRun[];
}

export interface SpendingState {
  runs: MonthRun[];
  dismissed: string[];
}

export class SpendingWatch extends StateStore<SpendingState> {
  private loadFor = "";
  /** Only the latest load writes the list. */
  private loadSeq = 0;

  constructor(
    /** The data layer bound to an account. */
    private readonly dataFor: (identity: Identity) => Pick<DataLayer, "runs">,
    private readonly storage: Storage,
  ) {
    super({ runs: [], dismissed: readDismissedNotices(storage) });
  }


  /**
   * Loads the month's runs of an identity, again when the run data changed;
   * an answer for an identity no longer watched is dropped. Another identity
   * starts from an empty list; the same one keeps its list until the answer.
   */
  async load(identity: Identity, now = new Date()): Promise<void> {
    const key = identityKey(identity);
    if (this.loadFor !== key) this.set({ runs: [] });
    this.loadFor = key;
    const seq = ++this.loadSeq;
    try {
      const runs = await loadRunsSince(this.dataFor(identity), monthStart(undefined, now));
      if (this.loadFor === key && seq === this.loadSeq) this.set({ runs });
    } catch {
      // Keeps what it had; loaded again at the next change of identity or of the run data.
    }
  }

  clear(): void {
    this.loadFor = "";
    this.set({ runs: [] });
  }

  /** Runs started during the session join the month's list. */
  addStartedRuns(started: readonly MonthRun[]): void {
    this.set({ runs: mergeRuns(this.state.runs, started) });
  }

  capped(agents: Record<string, AgentSettings>, ownKeys: OwnKeys, now = new Date()): string[] {
    return cappedAgents(this.state.runs, agents, ownKeys, now);
  }

  /** The notice the frame shows, if any. */
  notice(agents: Record<string, AgentSettings>, ownKeys: OwnKeys, now = new Date()): SpendingNotice | null {
    return noticeToShow(spendingNotices(this.state.runs, agents, ownKeys, now), this.state.dismissed, now);
  }

  dismiss(notice: SpendingNotice, now = new Date()): void {
    dismissNotice(this.storage, notice, now);
    this.set({ dismissed: readDismissedNotices(this.storage) });
  }
}
