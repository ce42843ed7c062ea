/** What the settings' frame and their own sections need of the frame around them. */
import { createFace, type Readable } from "../base/frameHost";
import type { Selection } from "../base/screens";

export interface SettingsFace {
  readonly runs: Readable<{ liveRuns: readonly unknown[] }>;
  setSettingsTab(tab: string): void;
  closeSettings(): void;
  select(selection: Selection): void;
  /** The application's update: "Buscar actualizaciones" asks it; the newer version or null, and whether the check ran (and why not). */
  readonly update: { check(): Promise<{ ran: boolean; version: string | null; reason: string | null }> };
}

export const SettingsFaceBox = createFace<SettingsFace>("SettingsFace");
