/** The agents feature as the frame wires it: "Uso y cuota" and "Modelos locales", and the face they read. */
import { give, type Contribution } from "../base/contribution";
import { AgentsFaceBox, type AgentsFace } from "./agentsFace";

export const agents: Contribution<AgentsFace> = {
  name: "agents",
  settings: () => import("./settingsSections").then((m) => m.SECTIONS),
  faces: (frame) => [give(AgentsFaceBox, { db: frame.db, work: frame.work })],
};
