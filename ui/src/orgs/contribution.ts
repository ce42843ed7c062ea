/** The organizations feature as the frame wires it: the section "Organizaciones" and its mark. */
import { paletteCommand, type Contribution } from "../base/contribution";

export const orgs: Contribution<unknown> = {
  name: "orgs",
  palette: [
    { at: 150, command: () => paletteCommand("organizaciones", "ajustes", "Organizaciones", "equipo miembros invitar compartir", "Ajustes", { kind: "settings", tab: "orgs" }) },
  ],
  settings: () => import("./settingsSections").then((m) => m.SECTIONS),
};
