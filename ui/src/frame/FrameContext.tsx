/** Hands the frame's controller to the screens and dialogs below it, and to the features as their host. */
import { createContext, useContext, useSyncExternalStore, type ReactNode } from "react";
import { FrameHostProvider } from "../base/frameHost";
import type { JobsState } from "./backgroundJobs";
import type { FrameController, FrameState } from "./frame";

const FrameContext = createContext<FrameController | null>(null);

export function FrameProvider({ value, children }: { value: FrameController; children: ReactNode }) {
  return (
    <FrameContext.Provider value={value}>
      <FrameHostProvider value={value}>{children}</FrameHostProvider>
    </FrameContext.Provider>
  );
}

export function useFrame(): FrameController {
  const frame = useContext(FrameContext);
  if (!frame) throw new Error("El marco de Savrun no está disponible");
  return frame;
}

export function useFrameState(): FrameState {
  const frame = useFrame();
  return useSyncExternalStore(frame.subscribe, frame.getSnapshot);
}

const NO_JOBS: Pick<JobsState, "auth" | "usage" | "latestVersions"> = { auth: {}, usage: {}, latestVersions: {} };
const noSubscription = () => () => undefined;

/** The agents' sign-in states, usage reports and latest versions the background work keeps (empty until it is attached). */
export function useJobsState(): Pick<JobsState, "auth" | "usage" | "latestVersions"> {
  const jobs = useFrame().jobs;
  return useSyncExternalStore(jobs ? jobs.subscribe : noSubscription, jobs ? jobs.getSnapshot : () => NO_JOBS);
}
