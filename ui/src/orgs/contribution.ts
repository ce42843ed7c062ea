/**
 * The organizations feature as the frame wires it: the section "Organizaciones" and its mark, the share dialog it draws in the sections that share, a skill's origin,
 * and the sidebar's bell and toast (in the first draw, so they load with the sidebar).
 */
import { paletteCommand, type Contribution } from "../base/contribution";
import { onDemand } from "../base/onDemand";
import { SidebarBell, SidebarToast } from "./SidebarNotices";

export const orgs: Contribution<unknown> = {
  name: "orgs",
  palette: [
    { at: 150, command: () => paletteCommand("organizaciones", "ajustes", "Organizaciones", "equipo miembros invitar compartir", "Ajustes", { kind: "settings", tab: "orgs" }) },
  ],
  settings: () => import("./settingsSections").then((m) => m.SECTIONS),
  fills: {
    orgShare: onDemand(() => import("./OrgShare").then((m) => m.OrgShare)),
    skillOrigin: onDemand(() => import("./SkillOrigin").then((m) => m.SkillOrigin)),
    sidebarBell: SidebarBell,
    sidebarToast: SidebarToast,
  },
};
