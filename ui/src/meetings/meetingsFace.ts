/**
 * What the meetings' screens need of the frame (`MeetingsHost`, which
 * MeetingsHost.tsx builds), and what the host needs of the frame: the start
 * gate, the settings, the projects' list, the navigation, the meetings' runs
 * and their Jira (`MeetingsFace`).
 */
import { createFace, useReadable, type Readable } from "../base/frameHost";
import type { Screen, Selection } from "../base/screens";
import type { SettingsStore } from "../session/settings";
import type { SidebarLists } from "../session/sidebarLists";
import type { StartGate } from "../session/startGate";
import type { AgentId } from "../base/agentCatalog";
import type { Identity } from "../base/identity";
import type { AccountCalls } from "../ipc/accountCalls";
import type { DestinoJira } from "./jira";

export interface MeetingsHost {
  calls: AccountCalls;
  /** The open project, whose meetings the screen shows. */
  proyecto: { id: string; nombre: string } | null;
  /** The user's name, for "yo" in a live meeting. */
  user: string | null;
  /** "Conservar el audio de cada junta en este equipo". */
  keepAudio: boolean;
  setKeepAudio(keep: boolean): void;
  /** Selects the project and its Juntas screen. */
  goToMeetings(projectId: string): void;
  projectName(projectId: string): string | null;
  /** What a meeting's agent runs need of the frame; absent, the meeting offers no agent work. */
  runs?: MeetingRuns;
  /** The project's Jira delivery; absent, pending items cannot be sent. */
  jira?: MeetingJira;
}

/** Jira as a meeting's pending items reach it. */
export interface MeetingJira {
  /** An enabled "atlassian" server has the built-in Atlassian endpoint. */
  connected(): boolean;
  /** The project's saved target (settings `juntaBoards`), as stored. */
  target(projectId: string): unknown;
  saveTarget(projectId: string, target: DestinoJira): void;
}

/**
 * A run slot of the project as the frame lends it: the frame sets
 * `cancelled` when the user stops the work from the running-work list.
 */
export interface MeetingSlot {
  cancelled: boolean;
  /** The run the work waits on now. */
  runId: string | null;
  threadId: string | null;
}

/** A meeting's run as the window's running-work list shows it. */
export interface ListedRun {
  runId: string;
  /** "Junta · <title>" or "Tablero · <title>". */
  title: string;
  threadId: string | null;
  projectId: string;
  agent: AgentId | null;
}

/** An agent of the project as a meeting's panels offer it. */
export interface MeetingAgent {
  id: AgentId;
  nombre: string;
  /** Usable now; an unavailable one is listed but cannot be chosen. */
  available: boolean;
  model: string | null;
  esfuerzo: string | null;
}

/** The project's run slots, the running-work list, its agents and the context limit, for meeting runs. */
export interface MeetingRuns {
  /** A read-only run slot of the project, or null while other work holds it. */
  acquire(identity: Identity, projectId: string): MeetingSlot | null;
  has(slot: MeetingSlot): boolean;
  release(slot: MeetingSlot): void;
  /** Lists the slot's current run in the running work (replacing the slot's earlier run). */
  started(slot: MeetingSlot, run: ListedRun): void;
  finished(slot: MeetingSlot): void;
  /** The agents of a project, as they can run now. */
  agents(projectId: string): MeetingAgent[];
  /** The settings' default agent. */
  defaultAgent(): AgentId | null;
  /** The project's folder and brief, or null when it is not on this machine. */
  proyecto(projectId: string): { ruta: string; brief: string } | null;
  /** The context-limit setting, in tokens. */
  contextLimit(): number;
}


export interface MeetingsFace {
  readonly gate: StartGate;
  readonly settings: SettingsStore;
  readonly lists: SidebarLists;
  /** The meetings' runs: read-only run slots of the project and their entries in the running work. */
  readonly meetingRuns: MeetingRuns;
  /** The Jira the pending items are sent to. */
  readonly meetingsJira: MeetingJira;
  readonly navigation: Readable<{ screen: Screen; selection: Selection }> & {
    select(selection: Selection): void;
    openScreen(screen: Screen): void;
  };
}

export const MeetingsFaceBox = createFace<MeetingsFace>("MeetingsFace");

export const useFrame = MeetingsFaceBox.use;

/** The screen and the selection, drawn again on each change. */
export function useNavigation(): { screen: Screen; selection: Selection } {
  return useReadable(useFrame().navigation);
}
