/** The proposals feature as the frame wires it: its entry in the command palette (its screen is one of the frame's joins, over the thread work). */
import { paletteCommand, type Contribution } from "../base/contribution";

export const proposals: Contribution<unknown> = {
  name: "proposals",
  palette: [
    { at: 60, command: () => paletteCommand("propuestas", "irA", "Propuestas", "planes documentos aprobar", null, { kind: "screen", screen: "proposals" }) },
  ],
};
