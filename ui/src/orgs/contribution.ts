/** The organizations feature as the frame wires it: the section "Organizaciones" and its mark, and the share dialog it draws in the sections that share. */
import { paletteCommand, type Contribution } from "../base/contribution";
import { onDemand } from "../base/onDemand";

export const orgs: Contribution<unknown> = {
  name: "orgs",
  palette: [
    { at: 150, command: () => paletteCommand("organizaciones", "ajustes", "Organizaciones", "equipo miembros invitar compartir", "Ajustes", { kind: "settings", tab: "orgs" }) },
  ],
  settings: () => import("./settingsSections").then((m) => m.SECTIONS),
  fills: { orgShare: onDemand(() => import("./OrgShare").then((m) => m.OrgShare)) },
};
