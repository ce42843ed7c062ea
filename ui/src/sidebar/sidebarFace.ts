/** What the sidebar and its menus need of the frame: the frame's state they show, and where their entries lead. */
import { createFace, type FrameHost, type Readable } from "../base/frameHost";
import type { Screen, Selection } from "../base/screens";

export interface SidebarRun {
  threadId: string | null;
  projectId?: string | null;
  agent?: string | null;
}

export interface SidebarFace extends Pick<FrameHost, "showError"> {
  readonly navigation: Readable<{ screen: Screen; selection: Selection; sidebarCollapsed: boolean }>;
  readonly dialogs: Readable<{ accountMenuOpen: boolean }>;
  readonly runs: Readable<{ liveRuns: readonly SidebarRun[] }>;
  select(selection: Selection): void;
  openScreen(screen: Screen): void;
  openSettings(tab?: string): void;
  openSearch(): void;
  addProject(): void;
  newChat(): void;
  setSidebarCollapsed(collapsed: boolean): void;
  toggleAccountMenu(): void;
}

export const SidebarFaceBox = createFace<SidebarFace>("SidebarFace");
