/** What the meetings' host needs of the frame: the start gate, the settings, the projects' list, the navigation, the meetings' runs and their Jira. */
import { createFace, useReadable, type Readable } from "../base/frameHost";
import type { Screen, Selection } from "../base/screens";
import type { SettingsStore } from "../session/settings";
import type { SidebarLists } from "../session/sidebarLists";
import type { StartGate } from "../session/startGate";
import type { MeetingRuns, MeetingJira } from "./hostTypes";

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
