/** What the palette and the search view need of the frame: their state, and where a command or a hit leads. */
import { createFace, type Readable } from "../base/frameHost";
import type { HistoryHit, HistorySearch } from "../base/historySearch";
import type { Identity } from "../base/identity";
import type { Selection } from "../base/screens";
import type { SearchHit } from "../data/search";
import type { PaletteEffect, PaletteEntry } from "../base/contribution";

export interface PaletteFace {
  /** The selection, and the count that grows each time search is asked for while it already shows. */
  readonly navigation: Readable<{ selection: Selection; searchFocus: number }>;
  readonly dialogs: Readable<{ paletteOpen: boolean }>;
  /** The account's history search; without it the palette has commands only. */
  readonly historySearch: HistorySearch | null;
  /** Every feature's commands (their contributions' palette entries). */
  readonly entries: readonly PaletteEntry[];
  currentIdentity(): Identity | null;
  closePalette(): void;
  runPaletteEffect(effect: PaletteEffect): void;
  openHit(hit: HistoryHit): void;
  openSearchHit(hit: SearchHit, project: { id: string; name: string } | null): void;
  leaveSearch(): void;
}

export const PaletteFaceBox = createFace<PaletteFace>("PaletteFace");
