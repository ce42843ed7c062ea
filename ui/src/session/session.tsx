/**
 * The page's shared stores, as the frame hands them to the features: the
 * start gate with its account, the settings, the projects and threads
 * lists, where the page is (the open project's selection), and the
 * background jobs once they are attached. Each store keeps
 * its own subscription; a screen reads the ones it shows.
 */
import { createContext, useContext, useSyncExternalStore } from "react";
import type { Readable } from "../base/frameHost";
import type { Selection } from "../base/screens";
import type { BackgroundJobs, JobsState } from "./backgroundJobs";
import type { SettingsStore } from "./settings";
import type { SidebarLists } from "./sidebarLists";
import type { StartGate } from "./startGate";
import { failure } from "../base/errors";

export interface Session {
  readonly gate: StartGate;
  readonly settings: SettingsStore;
  readonly lists: SidebarLists;
  /** Where the page is: the open project and thread. */
  readonly navigation: Readable<{ selection: Selection }>;
  /** The sign-in states and usage reports the background work keeps (none until attached). */
  readonly jobs: BackgroundJobs | null;
}

const SessionContext = createContext<Session | null>(null);

export const SessionProvider = SessionContext.Provider;

export function useSession(): Session {
  const session = useContext(SessionContext);
  if (!session) throw failure("FRAME_UNAVAILABLE", "El marco de Savrun no está disponible");
  return session;
}

const NO_JOBS: Pick<JobsState, "auth" | "usage" | "latestVersions"> = { auth: {}, usage: {}, latestVersions: {} };
const noSubscription = () => () => undefined;

/** The agents' sign-in states, usage reports and latest versions the background work keeps (empty until it is attached). */
export function useJobsState(): Pick<JobsState, "auth" | "usage" | "latestVersions"> {
  const jobs = useSession().jobs;
  return useSyncExternalStore(jobs ? jobs.subscribe : noSubscription, jobs ? jobs.getSnapshot : () => NO_JOBS);
}
