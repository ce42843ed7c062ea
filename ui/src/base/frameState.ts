/**
 * The frame's own state, as the screens that show a part of it read it:
 * which screen shows, where settings and search return to, the open
 * dialogs and menus, the selection, and the work under way.
 */
import type { Screen, Selection } from "./screens";

/** A run the frame lists while it works (filled by the runs of the work view). */
export interface LiveRun {
  runId: string;
  title: string;
  threadId: string | null;
  /** The run belongs to a meeting's chat. */
  junta: boolean;
  projectId?: string | null;
  /** The agent that works (its colour marks the run in the sidebar). */
  agent?: string | null;
}

export interface FrameState {
  screen: Screen;
  /** The last screen that was not settings. */
  settingsReturn: Screen;
  settingsTab: string;
  searchReturn: Screen;
  /** Grows each time search is asked for while it already shows: its field takes the focus. */
  searchFocus: number;
  paletteOpen: boolean;
  accountMenuOpen: boolean;
  sidebarCollapsed: boolean;
  selection: Selection;
  liveRuns: LiveRun[];
  queuedMessages: number;
  dataLocationOpen: boolean;
  /** Opened by the account screen's offer: the chooser starts on "Supabase local". */
  dataLocationOnLocal: boolean;
  projectSetupOpen: boolean;
  /** The project set-up wizard's opening: its project and thread; a new opening counts up. */
  projectSetupTarget: ProjectSetupTarget | null;
  privateResultOpen: boolean;
  /** The private result dialog: its title and text (null while it loads) or its failure. */
  privateResult: PrivateResult | null;
  /** A decision or memory item search opened: its screen marks it, then reports it handled. */
  focus: ItemFocus | null;
}

export interface PrivateResult {
  title: string;
  text: string | null;
  error: string | null;
}

export interface ProjectSetupTarget {
  projectId: string;
  threadId: string | null;
  n: number;
}

export interface ItemFocus {
  kind: "decision" | "memoria";
  id: string;
  /** Grows with every opening, so opening the same item again marks it again. */
  n: number;
}

