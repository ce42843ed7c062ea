/**
 * The agents feature as the frame wires it: "Agentes y modelos" (with each
 * agent's sign-in controls as a place the set-up fills), "Uso y cuota" and
 * "Modelos locales", the face they read, and the "Modelo" field it draws in
 * the teams' engines tab.
 */
import { give, paletteCommand, type Contribution } from "../base/contribution";
import { onDemand } from "../base/onDemand";
import { loadFills } from "../base/slots";
import { AgentsFaceBox, type AgentsFace } from "./agentsFace";

export const agents: Contribution<AgentsFace> = {
  name: "agents",
  palette: [
    { at: 110, command: () => paletteCommand("agentes", "ajustes", "Agentes y modelos", "claude codex antigravity ollama modelos cli esfuerzo", "Ajustes", { kind: "settings", tab: "models" }) },
    { at: 160, command: () => paletteCommand("uso", "ajustes", "Uso y cuota", "cuota limite consumo plan", "Ajustes", { kind: "settings", tab: "usage" }) },
  ],
  // The agents' tab draws the sign-in controls in its first draw: their fill loads with the sections.
  settings: () => Promise.all([import("./settingsSections"), loadFills("agentAuth")]).then(([m]) => m.SECTIONS),
  fills: { teamModelField: onDemand(() => import("./TeamModelField").then((m) => m.TeamModelField)) },
  faces: (frame) => [give(AgentsFaceBox, frame)],
};
