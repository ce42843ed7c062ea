/** What a project's settings sections need of the frame: the open project and the work under way, its data and its set-up wizard. */
import { createFace, type Readable } from "../base/frameHost";
import type { Identity } from "../base/identity";
import type { Selection } from "../base/screens";
import type { DataLayer } from "../data/dataLayer";
import type { SettingsStore } from "../session/settings";
import type { SidebarLists } from "../session/sidebarLists";
import type { StartGate } from "../session/startGate";

export interface ProjectSettingsFace {
  readonly navigation: Readable<{ selection: Selection }>;
  readonly runs: Readable<{ liveRuns: readonly unknown[] }>;
  readonly db: DataLayer;
  readonly gate: StartGate;
  readonly settings: SettingsStore;
  readonly lists: SidebarLists;
  currentIdentity(): Identity | null;
  /** The project set-up wizard's start for one project; until it exists «Configurar entorno» stays disabled. */
  readonly projectSetupHandler: ((projectId: string) => void) | null;
}

declare module "../base/contribution" {
  interface Slots {
    /** The captures of a visual review in the project's checks, as the thread's file views draw them for the project's folder. */
    projectCaptures: { dir: string; items: ReadonlyArray<{ name: string; path: string }> };
    /** The project's code-map card in its general tab, as the code map's feature draws it for the project's folder. */
    projectCodeMapCard: { project: { path: string }; enabled: boolean };
  }
}

export const ProjectSettingsFaceBox = createFace<ProjectSettingsFace>("ProjectSettingsFace");
