/** The thread feature as the frame wires it: its entries in the command palette, and the captures it draws in the project checks (its screens are the frame's joins, over the host the frame fills). */
import { paletteCommand, type Contribution } from "../base/contribution";
import { onDemand } from "../base/onDemand";

export const thread: Contribution<unknown> = {
  name: "thread",
  palette: [
    { at: 10, command: ({ insideProject, mod }) => paletteCommand("hilo", "irA", "Hilo actual", "chat conversacion trabajo", insideProject ? `${mod}+1` : null, { kind: "screen", screen: "work" }) },
    { at: 20, command: ({ insideProject, mod }) => paletteCommand("decisiones", "irA", "Decisiones", "registro acuerdos", `${mod}+2`, { kind: "screen", screen: "decisions" }, insideProject) },
    { at: 30, command: ({ insideProject, mod }) => paletteCommand("memoria", "irA", "Memoria", "recuerdos contexto brief", `${mod}+3`, { kind: "screen", screen: "memory" }, insideProject) },
    { at: 70, command: () => paletteCommand("pendientes", "irA", "Pendientes", "tareas jira solicitudes", null, { kind: "screen", screen: "pending" }) },
  ],
  fills: { projectCaptures: onDemand(() => import("./ProjectCaptures").then((m) => m.ProjectCaptures)) },
};
