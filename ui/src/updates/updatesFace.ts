/** What the update notices need of the frame: the work under way, the automatic jobs and the way to their settings. */
import { createFace, type Readable } from "../base/frameHost";
import type { WorkInProgressFacts } from "../base/workInProgress";
import type { AutoJobsFrame } from "./backgroundJobsAuto";

export interface UpdatesFace {
  /** The work under way: updates wait while it is busy. */
  readonly runs: Readable<WorkInProgressFacts>;
  /** The automatic installs and updates (none until attached). */
  readonly autoJobs: AutoJobsFrame | null;
  openSettings(tab?: string): void;
}

export const UpdatesFaceBox = createFace<UpdatesFace>("UpdatesFace");
