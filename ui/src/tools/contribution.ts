/** The tools feature as the frame wires it: its entry in the command palette (its settings tab is one of the frame's joins, with the organizations' share dialog). */
import { paletteCommand, type Contribution } from "../base/contribution";

export const tools: Contribution<unknown> = {
  name: "tools",
  palette: [
    { at: 130, command: () => paletteCommand("herramientas", "ajustes", "Herramientas", "conectores mcp servidores composio jira github", "Ajustes", { kind: "settings", tab: "tools" }) },
  ],
};
