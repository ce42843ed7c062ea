/** The sidebar feature as the frame wires it: the face the sidebar reads (the frame's stores and the ways it opens), and its thread menus in the thread's header (they load with the sidebar). */
import { give, paletteCommand, type Contribution } from "../base/contribution";
import { SidebarFaceBox, type SidebarFace } from "./sidebarFace";
import { ThreadMenus } from "./ThreadMenus";

/** What the sidebar's face is made of: the frame's stores and their actions. */
export interface SidebarParts extends Pick<SidebarFace, "runs"> {
  readonly navigation: SidebarFace["navigation"] &
    Pick<SidebarFace, "select" | "openScreen" | "openSettings" | "openSearch" | "addProject" | "newChat" | "setSidebarCollapsed">;
  readonly dialogs: SidebarFace["dialogs"] & Pick<SidebarFace, "toggleAccountMenu">;
  readonly notices: Pick<SidebarFace, "showError">;
}

export const sidebar: Contribution<SidebarParts> = {
  name: "sidebar",
  palette: [
    { at: 200, command: ({ mod }) => paletteCommand("nuevo-chat", "acciones", "Nuevo chat", "crear conversacion", `${mod}+N`, { kind: "newChat" }) },
  ],
  fills: { threadMenus: ThreadMenus },
  faces: (frame) => {
    const { navigation, dialogs, runs, notices } = frame;
    const sidebar: SidebarFace = {
      navigation,
      dialogs,
      runs,
      showError: (text) => notices.showError(text),
      select: (selection) => navigation.select(selection),
      openScreen: (screen) => navigation.openScreen(screen),
      openSettings: (tab) => navigation.openSettings(tab),
      openSearch: () => navigation.openSearch(),
      addProject: () => navigation.addProject(),
      newChat: () => navigation.newChat(),
      setSidebarCollapsed: (collapsed) => navigation.setSidebarCollapsed(collapsed),
      toggleAccountMenu: () => dialogs.toggleAccountMenu(),
    };
    return [give(SidebarFaceBox, sidebar)];
  },
};
