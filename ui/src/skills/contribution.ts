/** The skills feature as the frame wires it: its entry in the command palette (its settings tab is one of the frame's joins, with the drafts and the organizations). */
import { paletteCommand, type Contribution } from "../base/contribution";

export const skills: Contribution<unknown> = {
  name: "skills",
  palette: [
    { at: 140, command: () => paletteCommand("skills", "ajustes", "Skills", "habilidades instrucciones", "Ajustes", { kind: "settings", tab: "skills" }) },
  ],
};
