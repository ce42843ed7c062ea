/** The organizations feature as the frame wires it: the section "Organizaciones" and its mark, the share dialog it draws in the sections that share, and a skill's origin. */
import { paletteCommand, type Contribution } from "../base/contribution";
import { onDemand } from "../base/onDemand";

export const orgs: Contribution<unknown> = {
  name: "orgs",
  palette: [
    { at: 150, command: () => paletteCommand("organizaciones", "ajustes", "Organizaciones", "equipo miembros invitar compartir", "Ajustes", { kind: "settings", tab: "orgs" }) },
  ],
  settings: () => import("./settingsSections").then((m) => m.SECTIONS),
  fills: {
    orgShare: onDemand(() => import("./OrgShare").then((m) => m.OrgShare)),
    skillOrigin: onDemand(() => import("./SkillOrigin").then((m) => m.SkillOrigin)),
  },
};
