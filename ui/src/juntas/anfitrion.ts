/** What the meetings screens need of the frame, which hands it to them. */
import type { AccountCalls } from "../ipc/accountCalls";

export interface AnfitrionDeJuntas {
  calls: AccountCalls;
  /** The open project, whose meetings the screen shows. */
  proyecto: { id: string; nombre: string } | null;
  /** The user's name, for "yo" in a live meeting. */
  usuario: string | null;
  /** "Conservar el audio de cada junta en este equipo". */
  conservarAudio: boolean;
  ponerConservarAudio(conservar: boolean): void;
  /** Selects the project and its Juntas screen. */
  irAJuntas(projectId: string): void;
  nombreProyecto(projectId: string): string | null;
}
