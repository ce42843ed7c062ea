/**
 * The one way a meeting's work runs an agent (chat, summary, extraction,
 * analysis, board delivery): it holds a read-only run slot of the project
 * for the whole piece of work, lists it in the window's running work as
 * "Junta · <title>" or "Tablero · <title>", runs each step through
 * `run_agent` without edits, terminal or MCP servers, follows the step's
 * live text, and checks before and after every step that the account is
 * still the one that asked, the slot still held and the work not stopped.
 * The slot is always released.
 */
import { agentName, type AgentId } from "../base/agentCatalog";
import type { Identity } from "../base/identity";
import type { AccountCalls } from "../ipc/accountCalls";
import { readRunResult, thrownResult, type RunResult } from "../orchestration/runs";
import type { AnfitrionDeJuntas, CorridasDeJunta, RanuraJunta } from "./hostTypes";
import { failure } from "../base/errors";

export const OTRA_TAREA = "Hay otra tarea en curso. Espera a que termine o detenla antes de enviar.";
export const CARPETA_FALTA = "La carpeta del proyecto no existe";
export const SIN_CORRIDAS = "Configura un agente en el proyecto para conversar.";

export const noDisponible = (agente: AgentId): string =>
  `${agentName(agente)} ya no está disponible en este proyecto. Revisa su conexión o configuración.`;

/** Limits of every meeting run: the whole run, and the longest silence of the agent. */
export const TIEMPO_CORRIDA_S = 1200;
export const SILENCIO_CORRIDA_S = 240;
/** The live text kept of a step: its newest characters. */
export const TEXTO_VIVO_MAX = 200_000;

/** The calls a meeting run makes for its account. */
export type LlamadasDeCorrida = Pick<AccountCalls, "isCurrentIdentity" | "call" | "forAccount" | "listenForAccount" | "onEventsLost" | "call">;

/** What a meeting run needs of its host. */
export interface AnfitrionDeCorrida {
  calls: LlamadasDeCorrida;
  corridas?: CorridasDeJunta;
}

export interface OpcionesCorrida {
  /** The account the work is for; a change of account ends it. */
  identity: Identity;
  proyectoId: string;
  /** The running-work label: "Junta · <title>" or "Tablero · <title>". */
  titulo: string;
  /** The refusal while other work holds the project; the chat's by default. */
  ocupado?: string;
  /** The failure of a step once the account changed, the slot was lost or the work was stopped. */
  detenido: string;
  uuid?: () => string;
}

export interface Paso {
  agente: AgentId;
  prompt: string;
  /** The step's output so far, as it streams in. */
  alTexto?: (texto: string) => void;
}

/** One piece of meeting work holding its run slot. */
export class CorridaJunta {
  private siguiente: string | null;
  private agente: AgentId | null = null;
  private cerrada = false;

  constructor(
    private readonly calls: LlamadasDeCorrida,
    private readonly corridas: CorridasDeJunta,
    readonly ranura: RanuraJunta,
    private readonly o: OpcionesCorrida,
    private readonly uuid: () => string,
  ) {
    this.siguiente = uuid();
    ranura.runId = this.siguiente;
    this.listar();
  }

  /** Stopped by the user (here or from the running-work list). */
  get detenida(): boolean {
    return this.ranura.cancelled;
  }

  /** Still for the current account, holding its slot and not stopped. */
  get vigente(): boolean {
    return !this.cerrada && !this.ranura.cancelled && this.corridas.has(this.ranura) && this.calls.isCurrentIdentity(this.o.identity);
  }

  /** Fails with the stop text unless the work may go on. */
  comprobar(): void {
    if (!this.vigente) throw failure("MEETING_RUN_STOPPED", this.o.detenido);
  }

  /** The thread the work writes to, shown with the running work. */
  hilo(threadId: string): void {
    this.ranura.threadId = threadId;
    this.listar();
  }

  /**
   * Runs one step: a new run of the agent in the project's folder, without
   * edits, terminal, MCP servers or private skills. Answers the run's
   * result; an account change or a stop while it ran fails with the stop
   * text, so a late result is never used.
   */
  async correr(paso: Paso): Promise<RunResult> {
    this.comprobar();
    const agente = this.corridas.agentes(this.o.proyectoId).find((a) => a.id === paso.agente);
    if (!agente?.disponible) throw failure("AGENT_UNAVAILABLE", noDisponible(paso.agente));
    const lugar = this.corridas.proyecto(this.o.proyectoId);
    if (!lugar) throw failure("PROJECT_FOLDER_MISSING", CARPETA_FALTA);
    const runId = this.siguiente ?? this.uuid();
    this.siguiente = null;
    this.ranura.runId = runId;
    this.agente = paso.agente;
    this.listar();
    let texto = "";
    const dejar = [
      this.calls.listenForAccount("agent-output", (p) => {
        if (p.runId !== runId || p.stream !== "stdout" || typeof p.chunk !== "string") return;
        texto = (texto + p.chunk).slice(-TEXTO_VIVO_MAX);
        paso.alTexto?.(texto);
      }),
      // Dropped events leave a gap in the live text: it starts over; the whole answer comes with the result.
      this.calls.onEventsLost(() => {
        texto = "";
        paso.alTexto?.(texto);
      }),
    ];
    let result: RunResult;
    try {
      result = readRunResult(
        await this.calls.call("run_agent", { req: {
          runId,
          agent: paso.agente,
          prompt: paso.prompt,
          cwd: lugar.ruta,
          projectId: this.o.proyectoId,
          model: agente.modelo,
          effort: agente.esfuerzo,
          allowEdits: false,
          terminal: "none",
          mcpServers: [],
          privateSkills: [],
          timeoutSecs: TIEMPO_CORRIDA_S,
          idleSecs: SILENCIO_CORRIDA_S,
        } }, { identity: this.o.identity }),
      );
    } catch (err) {
      result = thrownResult(err);
    } finally {
      for (const d of dejar) d();
    }
    this.comprobar();
    return result;
  }

  /** Stops the work: the next check ends it, and the running step is cancelled. */
  detener(): void {
    this.ranura.cancelled = true;
    const runId = this.ranura.runId;
    if (runId && this.calls.isCurrentIdentity(this.o.identity)) {
      this.calls.call("cancel_run", { runId }, { identity: this.o.identity }).catch(() => undefined);
    }
  }

  /** Releases the slot and leaves the running work; more than once is harmless. */
  cerrar(): void {
    if (this.cerrada) return;
    this.cerrada = true;
    this.corridas.finished(this.ranura);
    this.corridas.release(this.ranura);
  }

  private listar(): void {
    if (this.cerrada || !this.ranura.runId) return;
    this.corridas.started(this.ranura, {
      runId: this.ranura.runId,
      title: this.o.titulo,
      threadId: this.ranura.threadId,
      projectId: this.o.proyectoId,
      agent: this.agente,
    });
  }
}

/** Takes a read-only slot of the project, or fails with the refusal of the caller. */
export function abrirCorrida(host: AnfitrionDeCorrida, o: OpcionesCorrida): CorridaJunta {
  const corridas = host.corridas;
  if (!corridas) throw failure("MEETING_NO_AGENT", SIN_CORRIDAS);
  if (!host.calls.isCurrentIdentity(o.identity)) throw failure("MEETING_RUN_STOPPED", o.detenido);
  const ranura = corridas.acquire(o.identity, o.proyectoId);
  if (!ranura) throw failure("MEETING_SLOT_BUSY", o.ocupado ?? OTRA_TAREA);
  return new CorridaJunta(host.calls, corridas, ranura, o, o.uuid ?? (() => crypto.randomUUID()));
}

/**
 * Runs a piece of meeting work with its slot: `trabajo` gets the open run
 * (to run steps, check and stop); the slot is released whatever happens.
 * `alAbrir` hands the run over before the work starts, for a "Detener".
 */
export async function enCorrida<T>(
  host: AnfitrionDeCorrida,
  o: OpcionesCorrida & { alAbrir?: (c: CorridaJunta) => void },
  trabajo: (c: CorridaJunta) => Promise<T>,
): Promise<T> {
  const c = abrirCorrida(host, o);
  try {
    o.alAbrir?.(c);
    return await trabajo(c);
  } finally {
    c.cerrar();
  }
}

/**
 * The trimmed output of a finished step, or the failure: a failed run, a
 * non-zero exit code or an empty output fails with the trimmed standard
 * error, else `sinSalida` (with " (<failure>)" when `conFallo` and the run
 * reported one).
 */
export function salidaDe(r: RunResult, sinSalida: string, conFallo = false): string {
  const texto = r.stdout.trim();
  if (r.failure === null && (r.exitCode === 0 || r.exitCode === null) && texto !== "") return texto;
  const stderr = r.stderr.trim();
  if (stderr !== "") throw failure("RUN_FAILED", stderr);
  throw failure("RUN_WITHOUT_OUTPUT", conFallo && r.failure ? `${sinSalida} (${r.failure})` : sinSalida);
}

/** One step in its own slot: the simplest meeting run. */
export function correrEnJunta(
  host: Pick<AnfitrionDeJuntas, "calls" | "corridas">,
  o: OpcionesCorrida & Paso,
): Promise<RunResult> {
  return enCorrida(host, o, (c) => c.correr(o));
}
