/**
 * Whether orchestrated work owns or runs anything now, and which: the runs
 * the frame lists and the messages waiting in its queue. Automatic updates
 * and account changes wait while it is busy. Pure, so features may ask it
 * over what the frame hands them.
 */
export interface RunningWork {
  runId: string;
  title: string;
  threadId: string | null;
}

export interface WorkInProgressFacts {
  liveRuns: readonly RunningWork[];
  queuedMessages: number;
}

export interface WorkInProgressView {
  busy: boolean;
  works: RunningWork[];
}

export function workInProgress(facts: WorkInProgressFacts): WorkInProgressView {
  return { busy: facts.liveRuns.length > 0 || facts.queuedMessages > 0, works: [...facts.liveRuns] };
}
