/** The teams feature as the frame wires it: its entries in the command palette (its screen and settings tab are the frame's joins, with the agents' model field). */
import { paletteCommand, type Contribution } from "../base/contribution";

export const teams: Contribution<unknown> = {
  name: "teams",
  palette: [
    { at: 80, command: () => paletteCommand("equipos", "irA", "Equipos de agentes", "dornell director workers flujos plantillas", null, { kind: "screen", screen: "teams" }) },
    { at: 120, command: () => paletteCommand("equipos-ajustes", "ajustes", "Equipos de agentes", "dornell director workers flujos plantillas", "Ajustes", { kind: "settings", tab: "teams" }) },
  ],
};
