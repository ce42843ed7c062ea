/** The tools feature as the frame wires it: its entry in the command palette and its settings tab (the organizations' share dialog fills its place there). */
import { paletteCommand, type Contribution } from "../base/contribution";

export const tools: Contribution<unknown> = {
  name: "tools",
  palette: [
    { at: 130, command: () => paletteCommand("herramientas", "ajustes", "Herramientas", "conectores mcp servidores composio jira github", "Ajustes", { kind: "settings", tab: "tools" }) },
  ],
  settings: () => import("./ToolsTab").then((m) => ({ tools: [{ Section: m.ToolsTab, Mark: m.ToolsMark }] })),
};
