/** What the agents' settings sections need of the frame beyond the shared stores: the data layer and the thread work's data version. */
import { createFace, type Readable } from "../base/frameHost";
import type { DataLayer } from "../data/dataLayer";

export interface AgentsFace {
  readonly db: DataLayer;
  /** Grows when the run data change. */
  readonly work: Readable<{ dataVersion: number }>;
}

export const AgentsFaceBox = createFace<AgentsFace>("AgentsFace");
