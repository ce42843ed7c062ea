/** What the code-map screen needs of the frame: the open project, the memory it pins into, and the way to the thread screen. */
import { createFace, type Readable } from "../base/frameHost";
import type { Screen, Selection } from "../base/screens";
import type { DataLayer } from "../data/dataLayer";

export interface CodeMapFace {
  readonly navigation: Readable<{ selection: Selection }>;
  readonly db: Pick<DataLayer, "memory">;
  openScreen(screen: Screen): void;
}

export const CodeMapFaceBox = createFace<CodeMapFace>("CodeMapFace");
