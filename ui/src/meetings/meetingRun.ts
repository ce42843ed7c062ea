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
import type { MeetingsHost, MeetingRuns, MeetingSlot } from "./meetingsFace";
import { failure } from "../base/errors";

export const TASK_OTHER = "Hay otra tarea en curso. Espera a que termine o detenla antes de enviar.";
export const MISSING_FOLDER = "La carpeta del proyecto no existe";
export const WITHOUT_RUNS = "Configura un agente en el proyecto para conversar.";

export const notAvailable = (agent: AgentId): string =>
  `${agentName(agent)} ya no está disponible en este proyecto. Revisa su conexión o configuración.`;

/** Limits of every meeting run: the whole run, and the longest silence of the agent. */
export const RUN_TIME_S = 1200;
export const RUN_SILENCE_S = 240;
/** The live text kept of a step: its newest characters. */
export const LIVE_TEXT_MAX = 200_000;

/** The calls a meeting run makes for its account. */
export type RunCalls = Pick<AccountCalls, "isCurrentIdentity" | "call" | "forAccount" | "listenForAccount" | "onEventsLost" | "call">;

/** What a meeting run needs of its host. */
export interface RunHost {
  calls: RunCalls;
  runs?: MeetingRuns;
}

export interface RunOptions {
  /** The account the work is for; a change of account ends it. */
  identity: Identity;
  projectId: string;
  /** The running-work label: "Junta · <title>" or "Tablero · <title>". */
  titulo: string;
  /** The refusal while other work holds the project; the chat's by default. */
  ocupado?: string;
  /** The failure of a step once the account changed, the slot was lost or the work was stopped. */
  detenido: string;
  uuid?: () => string;
}

export interface Step {
  agente: AgentId;
  prompt: string;
  /** The step's output so far, as it streams in. */
  toText?: (text: string) => void;
}

/** One piece of meeting work holding its run slot. */
export class MeetingRun {
  private next: string | null;
  private agente: AgentId | null = null;
  private closed = false;

  constructor(
    private readonly calls: RunCalls,
    private readonly runs: MeetingRuns,
    readonly slot: MeetingSlot,
    private readonly o: RunOptions,
    private readonly uuid: () => string,
  ) {
    this.next = uuid();
    slot.runId = this.next;
    this.list();
  }

  /** Stopped by the user (here or from the running-work list). */
  get stopped(): boolean {
    return this.slot.cancelled;
  }

  /** Still for the current account, holding its slot and not stopped. */
  get vigente(): boolean {
    return !this.closed && !this.slot.cancelled && this.runs.has(this.slot) && this.calls.isCurrentIdentity(this.o.identity);
  }

  /** Fails with the stop text unless the work may go on. */
  check(): void {
    if (!this.vigente) throw failure("MEETING_RUN_STOPPED", this.o.detenido);
  }

  /** The thread the work writes to, shown with the running work. */
  hilo(threadId: string): void {
    this.slot.threadId = threadId;
    this.list();
  }

  /**
   * Runs one step: a new run of the agent in the project's folder, without
   * edits, terminal, MCP servers or private skills. Answers the run's
   * result; an account change or a stop while it ran fails with the stop
   * text, so a late result is never used.
   */
  async correr(step: Step): Promise<RunResult> {
    this.check();
    const agent = this.runs.agents(this.o.projectId).find((a) => a.id === step.agente);
    if (!agent?.available) throw failure("AGENT_UNAVAILABLE", notAvailable(step.agente));
    const place = this.runs.proyecto(this.o.projectId);
    if (!place) throw failure("PROJECT_FOLDER_MISSING", MISSING_FOLDER);
    const runId = this.next ?? this.uuid();
    this.next = null;
    this.slot.runId = runId;
    this.agente = step.agente;
    this.list();
    let text = "";
    const leave = [
      this.calls.listenForAccount("agent-output", (p) => {
        if (p.runId !== runId || p.stream !== "stdout" || typeof p.chunk !== "string") return;
        text = (text + p.chunk).slice(-LIVE_TEXT_MAX);
        step.toText?.(text);
      }),
      // Dropped events leave a gap in the live text: it starts over; the whole answer comes with the result.
      this.calls.onEventsLost(() => {
        text = "";
        step.toText?.(text);
      }),
    ];
    let result: RunResult;
    try {
      result = readRunResult(
        await this.calls.call("run_agent", { req: {
          runId,
          agent: step.agente,
          prompt: step.prompt,
          cwd: place.ruta,
          projectId: this.o.projectId,
          model: agent.model,
          effort: agent.esfuerzo,
          allowEdits: false,
          terminal: "none",
          mcpServers: [],
          privateSkills: [],
          timeoutSecs: RUN_TIME_S,
          idleSecs: RUN_SILENCE_S,
        } }, { identity: this.o.identity }),
      );
    } catch (err) {
      result = thrownResult(err);
    } finally {
      for (const d of leave) d();
    }
    this.check();
    return result;
  }

  /** Stops the work: the next check ends it, and the running step is cancelled. */
  stop(): void {
    this.slot.cancelled = true;
    const runId = this.slot.runId;
    if (runId && this.calls.isCurrentIdentity(this.o.identity)) {
      this.calls.call("cancel_run", { runId }, { identity: this.o.identity }).catch(() => undefined);
    }
  }

  /** Releases the slot and leaves the running work; more than once is harmless. */
  close(): void {
    if (this.closed) return;
    this.closed = true;
    this.runs.finished(this.slot);
    this.runs.release(this.slot);
  }

  private list(): void {
    if (this.closed || !this.slot.runId) return;
    this.runs.started(this.slot, {
      runId: this.slot.runId,
      title: this.o.titulo,
      threadId: this.slot.threadId,
      projectId: this.o.projectId,
      agent: this.agente,
    });
  }
}

/** Takes a read-only slot of the project, or fails with the refusal of the caller. */
export function openRun(host: RunHost, o: RunOptions): MeetingRun {
  const runs = host.runs;
  if (!runs) throw failure("MEETING_NO_AGENT", WITHOUT_RUNS);
  if (!host.calls.isCurrentIdentity(o.identity)) throw failure("MEETING_RUN_STOPPED", o.detenido);
  const slot = runs.acquire(o.identity, o.projectId);
  if (!slot) throw failure("MEETING_SLOT_BUSY", o.ocupado ?? TASK_OTHER);
  return new MeetingRun(host.calls, runs, slot, o, o.uuid ?? (() => crypto.randomUUID()));
}

/**
 * Runs a piece of meeting work with its slot: `work` gets the open run
 * (to run steps, check and stop); the slot is released whatever happens.
 * `toOpen` hands the run over before the work starts, for a "Detener".
 */
export async function inRun<T>(
  host: RunHost,
  o: RunOptions & { toOpen?: (c: MeetingRun) => void },
  work: (c: MeetingRun) => Promise<T>,
): Promise<T> {
  const c = openRun(host, o);
  try {
    o.toOpen?.(c);
    return await work(c);
  } finally {
    c.close();
  }
}

/**
 * The trimmed output of a finished step, or the failure: a failed run, a
 * non-zero exit code or an empty output fails with the trimmed standard
 * error, else `sinSalida` (with " (<failure>)" when `conFallo` and the run
 * reported one).
 */
export function outputOf(r: RunResult, withoutOutput: string, withFailure = false): string {
  const text = r.stdout.trim();
  if (r.failure === null && (r.exitCode === 0 || r.exitCode === null) && text !== "") return text;
  const stderr = r.stderr.trim();
  if (stderr !== "") throw failure("RUN_FAILED", stderr);
  throw failure("RUN_WITHOUT_OUTPUT", withFailure && r.failure ? `${withoutOutput} (${r.failure})` : withoutOutput);
}

/** One step in its own slot: the simplest meeting run. */
export function runInMeeting(
  host: Pick<MeetingsHost, "calls" | "runs">,
  o: RunOptions & Step,
): Promise<RunResult> {
  return inRun(host, o, (c) => c.correr(o));
}
