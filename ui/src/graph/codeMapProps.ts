/** The code-map screen's props, and the view state its parts share: the way back to the last node and the view shown. */
import type { GraphifyStore } from "./graphifyPreparation";

export interface CodeMapProject {
  id: string;
  name: string;
  path: string;
}

export interface CodeMapScreenProps {
  project: CodeMapProject | null;
  enabled: boolean;
  graphFirst: boolean;
  onToggleEnabled(on: boolean): void;
  onToggleGraphFirst(on: boolean): void;
  onPin(text: string): void;
  onAsk(text: string): void;
  /** The preparation store and its calls; the page's own unless a test gives another. */
  store?: GraphifyStore;
}

export interface Crumb {
  id: string;
  label: string;
}

export type View = "lens" | "modules";
