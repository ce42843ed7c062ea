import type { AgentId } from "../base/agentCatalog";
import { createFace, type Readable } from "../base/frameHost";
import type { SetupActions } from "./setupActions";
import type { SetupFrame } from "./setupControllers";

/** What the set-up's views need of the frame: its sign-in and set-up flows, the work under way with the agents' caps and quotas, and the agents usable now. */
export interface SetupFace extends SetupFrame {
  readonly setup: SetupActions;
  readonly runs: Readable<{ liveRuns: ReadonlyArray<{ agent?: string | null }> }> & {
    cappedAgents(): string[];
    quotaExhausted(agent: string): boolean;
  };
  /** The thread work, which knows the agents that may receive work now. */
  readonly work: { availableAgents(): AgentId[] };
}

export const SetupFaceBox = createFace<SetupFace>("SetupFace");
