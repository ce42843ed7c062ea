/**
 * What the agents' settings sections need of the frame beyond the shared
 * stores: the data layer, the thread work's data version, the work under
 * way with the agents' caps and quota, the own keys and the spending, the
 * automatic installs and updates, the sign-in flows' starts and an agent's
 * forced update; and the place it names in its tab, one agent's sign-in
 * controls, which the set-up fills.
 */
import type { AgentId } from "../base/agentCatalog";
import type { AutoJobState } from "../base/autoJobState";
import { createFace, type Readable } from "../base/frameHost";
import type { Identity } from "../base/identity";
import type { DataLayer } from "../data/dataLayer";
import type { OwnKeyStore } from "./ownKeys";
import type { SpendingWatch } from "./spending";

export interface AgentsFace {
  readonly db: DataLayer;
  /** Grows when the run data change. */
  readonly work: Readable<{ dataVersion: number }>;
  readonly runs: Readable<{ liveRuns: ReadonlyArray<{ agent?: string | null }> }> & {
    cappedAgents(): string[];
    refreshQuota(): void;
  };
  readonly ownKeys: OwnKeyStore;
  readonly spending: SpendingWatch;
  /** The automatic installs and updates of the main agents (none until attached). */
  readonly autoJobs: { readonly auto: Readable<unknown> & { jobsOf(identity: Identity | null): Partial<Record<AgentId, AutoJobState>> } } | null;
  readonly signIn: { connect(agent: AgentId): Promise<unknown>; openInstall(agent: AgentId): void };
  /** The forced update of one agent, with the daily update's checks. */
  updateAgentNow(agent: AgentId): void;
}

declare module "../base/contribution" {
  interface Slots {
    /** One agent's sign-in controls in its row of the agents' tab. */
    agentAuth: { agent: AgentId };
  }
}

export const AgentsFaceBox = createFace<AgentsFace>("AgentsFace");
