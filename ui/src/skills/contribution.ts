/** The skills feature as the frame wires it: its entry in the command palette and its settings tab (the drafts' review, the share dialog and a skill's origin are places other features fill). */
import { paletteCommand, type Contribution } from "../base/contribution";

export const skills: Contribution<unknown> = {
  name: "skills",
  palette: [
    { at: 140, command: () => paletteCommand("skills", "ajustes", "Skills", "habilidades instrucciones", "Ajustes", { kind: "settings", tab: "skills" }) },
  ],
  settings: () => import("./settingsSections").then((m) => m.SECTIONS),
};
