/** The proposals feature as the frame wires it: its entry in the command palette and the skill drafts' review it draws in the skills tab (its screen is one of the frame's joins, over the thread work). */
import { paletteCommand, type Contribution } from "../base/contribution";
import { onDemand } from "../base/onDemand";

export const proposals: Contribution<unknown> = {
  name: "proposals",
  palette: [
    { at: 60, command: () => paletteCommand("propuestas", "irA", "Propuestas", "planes documentos aprobar", null, { kind: "screen", screen: "proposals" }) },
  ],
  fills: { skillDrafts: onDemand(() => import("./SkillDraftsReview").then((m) => m.SkillDraftsReview)) },
};
