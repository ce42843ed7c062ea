/**
 * The month's consumption of the current account as the frame watches it:
 * the month's runs (loaded once per identity, plus the runs started during
 * the session), which agents reached their cap, and the spending notices with
 * the ones the user dismissed this month.
 */
import { identityKey, type Identity } from "../base/identity";
import { StateStore } from "../base/stateStore";
import type { Ipc } from "../ipc";
import type { AgentSettings } from "./agentSettings";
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

const RUN_COLUMNS = "agent,created_at,input_tokens,cached_tokens,output_tokens";

/** The account's runs since `since`, newest first, as the backend's runs table holds them. */
export async function loadRunsSince(ipc: Pick<Ipc, "invoke">, identity: Identity, since: Date): Promise<MonthRun[]> {
  const query = `select=${RUN_COLUMNS}&created_at=gte.${encodeURIComponent(since.toISOString())}&order=created_at.desc&limit=5000`;
  const rows = await ipc.invoke("db_request", {
    req: { identity, method: "GET", table: "savrun_runs", query, body: null },
  });
  if (!Array.isArray(rows)) return [];
  return rows.filter(
    (r): r is MonthRun =>
      typeof r === "object" && r !== null && typeof r.agent === "string" && typeof r.created_at === "string",
  );
}

export interface SpendingState {
  runs: MonthRun[];
  dismissed: string[];
}

export class SpendingWatch extends StateStore<SpendingState> {
  private loadFor = "";

  constructor(
    private readonly ipc: Pick<Ipc, "invoke">,
    private readonly storage: Storage,
  ) {
    super({ runs: [], dismissed: readDismissedNotices(storage) });
  }


  /** Loads the month's runs of an identity; an answer for an identity no longer watched is dropped. */
  async load(identity: Identity, now = new Date()): Promise<void> {
    const key = identityKey(identity);
    this.loadFor = key;
    this.set({ runs: [] });
    try {
      const runs = await loadRunsSince(this.ipc, identity, monthStart(undefined, now));
      if (this.loadFor === key) this.set({ runs });
    } catch {
      // Keeps what it had; loaded again at the next change of identity.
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
