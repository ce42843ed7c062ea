/**
 * The teams feature as the frame wires it: its screen and its settings tab
 * (each loads the engines tab's "Modelo" field, a place the agents fill,
 * with its own code, so the tab draws it at once), and its entries in the
 * command palette.
 */
import { paletteCommand, type Contribution } from "../base/contribution";
import { onDemand } from "../base/onDemand";
import { loadFills } from "../base/slots";

export const teams: Contribution<unknown> = {
  name: "teams",
  palette: [
    { at: 80, command: () => paletteCommand("equipos", "irA", "Equipos de agentes", "dornell director workers flujos plantillas", null, { kind: "screen", screen: "teams" }) },
    { at: 120, command: () => paletteCommand("equipos-ajustes", "ajustes", "Equipos de agentes", "dornell director workers flujos plantillas", "Ajustes", { kind: "settings", tab: "teams" }) },
  ],
  screens: { teams: onDemand(() => Promise.all([import("./host/TeamsScreenHost"), loadFills("teamModelField")]).then(([m]) => m.TeamsScreenHost)) },
  settings: () => Promise.all([import("./host/settingsSections"), loadFills("teamModelField")]).then(([m]) => m.SECTIONS),
};
