/**
 * The code map as the frame wires it: its screen (on demand), its block of
 * "Sistema", its card in the project's general settings, and the face they read (the open project, the memory a pinned
 * node goes to, the way to the thread screen).
 */
import { give, paletteCommand, type Contribution } from "../base/contribution";
import { onDemand } from "../base/onDemand";
import { CodeMapFaceBox, type CodeMapFace } from "./codeMapFace";

/** What the code map's face is made of: the navigation with its way to a screen, and the data layer. */
export interface CodeMapParts extends Pick<CodeMapFace, "db"> {
  readonly navigation: CodeMapFace["navigation"] & Pick<CodeMapFace, "openScreen">;
}

export const graph: Contribution<CodeMapParts> = {
  name: "graph",
  palette: [
    { at: 40, command: ({ insideProject, mod }) => paletteCommand("mapa", "irA", "Mapa de código", "grafo codigo graphify", `${mod}+4`, { kind: "screen", screen: "graph" }, insideProject) },
  ],
  projectTabs: [{ at: 40, screen: "graph", label: "Mapa de código" }],
  screens: { graph: onDemand(() => import("./CodeMapHost").then((m) => m.CodeMapHost)) },
  settings: () => import("./settingsSections").then((m) => m.SECTIONS),
  fills: { projectCodeMapCard: onDemand(() => import("./CodeMapSettings").then((m) => m.ProjectCodeMapSettings)) },
  faces: (frame) => {
    const { navigation } = frame;
    const codeMap: CodeMapFace = { navigation, db: frame.db, openScreen: (screen) => navigation.openScreen(screen) };
    return [give(CodeMapFaceBox, codeMap)];
  },
};
