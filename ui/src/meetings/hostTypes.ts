/** What the meetings screens need of the frame, which hands it to them. */
import type { AgentId } from "../base/agentCatalog";
import type { Identity } from "../base/identity";
import type { AccountCalls } from "../ipc/accountCalls";
import type { DestinoJira } from "./jira";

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
  /** What a meeting's agent runs need of the frame; absent, the meeting offers no agent work. */
  corridas?: CorridasDeJunta;
  /** The project's Jira delivery; absent, pending items cannot be sent. */
  jira?: JiraDeJuntas;
}

/** Jira as a meeting's pending items reach it. */
export interface JiraDeJuntas {
  /** An enabled "atlassian" server has the built-in Atlassian endpoint. */
  conectado(): boolean;
  /** The project's saved target (settings `juntaBoards`), as stored. */
  destino(projectId: string): unknown;
  guardarDestino(projectId: string, destino: DestinoJira): void;
}

/**
 * A run slot of the project as the frame lends it: the frame sets
 * `cancelled` when the user stops the work from the running-work list.
 */
export interface RanuraJunta {
  cancelled: boolean;
  /** The run the work waits on now. */
  runId: string | null;
  threadId: string | null;
}

/** A meeting's run as the window's running-work list shows it. */
export interface CorridaListada {
  runId: string;
  /** "Junta · <title>" or "Tablero · <title>". */
  title: string;
  threadId: string | null;
  projectId: string;
  agent: AgentId | null;
}

/** An agent of the project as a meeting's panels offer it. */
export interface AgenteJunta {
  id: AgentId;
  nombre: string;
  /** Usable now; an unavailable one is listed but cannot be chosen. */
  disponible: boolean;
  modelo: string | null;
  esfuerzo: string | null;
}

/** The project's run slots, the running-work list, its agents and the context limit, for meeting runs. */
export interface CorridasDeJunta {
  /** A read-only run slot of the project, or null while other work holds it. */
  acquire(identity: Identity, projectId: string): RanuraJunta | null;
  has(slot: RanuraJunta): boolean;
  release(slot: RanuraJunta): void;
  /** Lists the slot's current run in the running work (replacing the slot's earlier run). */
  started(slot: RanuraJunta, run: CorridaListada): void;
  finished(slot: RanuraJunta): void;
  /** The agents of a project, as they can run now. */
  agentes(projectId: string): AgenteJunta[];
  /** The settings' default agent. */
  agentePorDefecto(): AgentId | null;
  /** The project's folder and brief, or null when it is not on this machine. */
  proyecto(projectId: string): { ruta: string; brief: string } | null;
  /** The context-limit setting, in tokens. */
  limiteContexto(): number;
}
