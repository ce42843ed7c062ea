/** The palette feature as the frame wires it: the full search's screen, and the face the palette and the search read. */
import { give, paletteCommand, type Contribution } from "../base/contribution";
import { PaletteFaceBox, type PaletteFace } from "./paletteFace";
import { SearchView } from "./SearchView";

/** What the palette's face is made of: the frame's stores, their actions and the history search. */
export interface PaletteParts extends Pick<PaletteFace, "historySearch"> {
  readonly navigation: PaletteFace["navigation"] & Pick<PaletteFace, "runPaletteEffect" | "openHit" | "openSearchHit" | "leaveSearch">;
  readonly dialogs: PaletteFace["dialogs"] & Pick<PaletteFace, "closePalette">;
  readonly notices: { currentIdentity: PaletteFace["currentIdentity"] };
}

export const palette: Contribution<PaletteParts> = {
  name: "palette",
  palette: [
    { at: 220, command: () => paletteCommand("busqueda", "acciones", "Búsqueda completa con filtros", "buscar historial filtros mensajes", null, { kind: "search" }) },
  ],
  screens: { search: SearchView },
  faces: (frame, gathered) => {
    const { navigation, dialogs, notices } = frame;
    const palette: PaletteFace = {
      navigation,
      dialogs,
      get historySearch() {
        return frame.historySearch;
      },
      entries: gathered.palette,
      currentIdentity: () => notices.currentIdentity(),
      closePalette: () => dialogs.closePalette(),
      runPaletteEffect: (effect) => navigation.runPaletteEffect(effect),
      openHit: (hit) => navigation.openHit(hit),
      openSearchHit: (hit, project) => navigation.openSearchHit(hit, project),
      leaveSearch: () => navigation.leaveSearch(),
    };
    return [give(PaletteFaceBox, palette)];
  },
};
