/** The agents feature as the frame wires it: "Uso y cuota" and "Modelos locales", and the face they read. */
import { give, paletteCommand, type Contribution } from "../base/contribution";
import { AgentsFaceBox, type AgentsFace } from "./agentsFace";

export const agents: Contribution<AgentsFace> = {
  name: "agents",
  palette: [
    { at: 110, command: () => paletteCommand("agentes", "ajustes", "Agentes y modelos", "claude codex antigravity ollama modelos cli esfuerzo", "Ajustes", { kind: "settings", tab: "models" }) },
    { at: 160, command: () => paletteCommand("uso", "ajustes", "Uso y cuota", "cuota limite consumo plan", "Ajustes", { kind: "settings", tab: "usage" }) },
  ],
  settings: () => import("./settingsSections").then((m) => m.SECTIONS),
  faces: (frame) => [give(AgentsFaceBox, { db: frame.db, work: frame.work })],
};
