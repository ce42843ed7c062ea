/**
 * A meeting's summary: the newest one kept in the meeting's thread, and
 * its generation in stages (one run per block of the transcript, passes
 * over the notes, the final text), holding the project's run slot for the
 * whole of it. A summary that could not be saved stays here until it is.
 */
import type { AgentId } from "../base/agentCatalog";
import { describeFailure, failure } from "../base/errors";
import type { Identity } from "../base/identity";
import type { Row } from "../data/dataLayer";
import type { MeetingsHost } from "./meetingsFace";
import { inRun, outputOf, type MeetingRun } from "./meetingRun";
import { MeetingState, maxCharsOf, recordByMeeting, type OpenMeeting } from "./meetingStates";
import { meetingData, meetingThread, type ThreadMeeting } from "./savedThread";
import { outsideMeeting, leerBloquePendientes, removePendingItemsBlocks, type PendienteJunta } from "./pendingItems";
import { planSummary, writeSummary } from "./summary";

export const FOREIGN_SUMMARY = "La junta no pertenece a este proyecto.";
export const BUSY_SUMMARY = "Hay otra tarea en curso. Espera a que termine o detenla antes de generar el resumen.";
export const STOPPED_SUMMARY = "Resumen detenido o sesión cambiada.";
export const SUMMARY_HALTED = "Resumen detenido. No se iniciarán más pasos; puedes generarlo cuando quieras.";
export const WITHOUT_SUMMARY = "El agente terminó sin un resumen válido.";
export const SUMMARY_REQUEST = "Genera un resumen de la transcripción completa de esta junta.";
export const AVAILABLE_NOT_THREAD = "El hilo de esta junta ya no está disponible.";
export const VERSION_SUMMARY = "juntas-resumen-v2";

/**
 * What the summary asks of the meeting's pending items: whether they must
 * come with the summary (never obtained yet), and the list it brought.
 */
export interface SummaryPendingItems {
  needed(): Promise<boolean>;
  receive(list: PendienteJunta[]): Promise<void>;
}

/** A produced summary not saved yet. */
export interface SummaryWithoutSave {
  texto: string;
  agent: AgentId;
  meta: { juntaResumen: Row };
}

export interface SummaryState {
  loaded: boolean;
  loading: boolean;
  busy: boolean;
  saving: boolean;
  /** The saved summary message. */
  result: Row | null;
  pending: SummaryWithoutSave | null;
  error: string | null;
  /** A note after a summary was saved without its pending items. */
  aviso: string | null;
  progreso: string | null;
}

const INITIAL: SummaryState = { loaded: false, loading: false, busy: false, saving: false, result: null, pending: null, error: null, aviso: null, progreso: null };

export class MeetingSummary extends MeetingState<SummaryState> {
  constructor(identity: Identity, meeting: ThreadMeeting) {
    super(identity, meeting, INITIAL);
  }

  /** Loads the newest summary of the meeting; an older load, or one for another account, writes nothing. */
  async load(host: Pick<MeetingsHost, "calls">): Promise<void> {
    if (this.state.loading) return;
    const holds = this.loadNew(host.calls);
    this.set({ loading: true, error: null });
    try {
      const data = meetingData(host.calls, this.identity);
      const { id, fila: row } = await meetingThread(data, this.identity.userId, this.meeting, { crear: false, ajeno: FOREIGN_SUMMARY });
      const result = row ? await data.latestSummary(id, this.meeting.clave) : null;
      if (!holds()) return;
      this.set({ loaded: true, loading: false, ...(this.state.busy ? {} : { result }) });
    } catch (err) {
      if (holds()) this.set({ loading: false, error: describeFailure(err) });
    }
  }

  /** Generation may start: final transcript, nothing under way or unsaved. */
  canGenerate(meeting: OpenMeeting): boolean {
    const s = this.state;
    return meeting.final && !s.busy && !s.loading && !s.saving && s.pending === null;
  }

  async generate(
    host: Pick<MeetingsHost, "calls" | "runs">,
    meeting: OpenMeeting,
    agent: AgentId | null,
    pendingItems: SummaryPendingItems | null,
  ): Promise<void> {
    if (!agent || !this.canGenerate(meeting)) return;
    this.set({ busy: true, error: null, aviso: null, progreso: null });
    try {
      const plan = planSummary(
        { titulo: meeting.titulo, proyecto: meeting.projectName, inicio: meeting.inicio, duracion: meeting.duracion, final: meeting.final, lineas: meeting.lineas },
        maxCharsOf(host),
      );
      const options = {
        identity: this.identity,
        projectId: meeting.proyectoId,
        titulo: `Junta · ${meeting.titulo}`,
        ocupado: BUSY_SUMMARY,
        detenido: STOPPED_SUMMARY,
        toOpen: (c: MeetingRun) => (this.run = c),
      };
      await inRun(host, options, async (run) => {
        this.set({ progreso: "Preparando resumen…" });
        const data = meetingData(host.calls, this.identity);
        const { id } = await meetingThread(data, this.identity.userId, meeting, { crear: true, ajeno: FOREIGN_SUMMARY });
        run.check();
        run.hilo(id);
        const mode = pendingItems ? await pendingItems.needed() : null;
        run.check();
        const record: Row = {
          key: meeting.clave,
          version: VERSION_SUMMARY,
          inicio: meeting.inicio,
          duracion: meeting.duracion,
          lineas: meeting.lineas.length,
          bloques: plan.bloques.length,
        };
        await data.save(id, "user", null, SUMMARY_REQUEST, { juntaResumen: record });
        run.check();
        const final = await writeSummary(
          plan,
          mode,
          async (prompt) => outputOf(await run.correr({ agente: agent, prompt }), WITHOUT_SUMMARY),
          (progress) => {
            run.check();
            this.set({ progreso: progress });
          },
        );
        let text = final;
        let notice: string | null = null;
        if (mode === true) {
          let read: { texto: string; pendientes: PendienteJunta[] } | null = null;
          try {
            read = leerBloquePendientes(final);
          } catch (err) {
            notice = describeFailure(err);
            text = removePendingItemsBlocks(final);
            if (text === "") throw notice ? err : failure("SUMMARY_TEXT_MISSING", "El agente no devolvió el texto del resumen.");
            notice = `El resumen se guardó. ${notice}`;
          }
          if (read) {
            if (read.texto === "") throw failure("SUMMARY_TEXT_MISSING", "El agente devolvió pendientes sin el texto del resumen.");
            if (outsideMeeting(read.pendientes, meeting.duracion)) throw failure("PENDING_OUTSIDE_MEETING", "Los pendientes contienen referencias fuera de la junta.");
            text = read.texto;
            record.pendientes = read.pendientes;
          }
        }
        this.set({ pending: { texto: text, agent, meta: { juntaResumen: record } }, progreso: "Guardando resumen…" });
        await this.save(host, data, id, pendingItems);
        if (notice && this.state.pending === null) this.set({ aviso: notice });
      });
    } catch (err) {
      this.fail(host.calls, err, SUMMARY_HALTED);
    } finally {
      this.run = null;
      this.set({ busy: false, progreso: null });
    }
  }

  /** "Reintentar guardado": saves the held summary again without running the agent. */
  async retrySaved(host: Pick<MeetingsHost, "calls">, pendingItems: SummaryPendingItems | null): Promise<void> {
    const s = this.state;
    if (!s.pending || s.saving || s.busy) return;
    this.set({ error: null });
    try {
      const data = meetingData(host.calls, this.identity);
      const { id, fila: row } = await meetingThread(data, this.identity.userId, this.meeting, { crear: false, ajeno: AVAILABLE_NOT_THREAD });
      if (!row) throw failure("THREAD_UNAVAILABLE", AVAILABLE_NOT_THREAD);
      await this.save(host, data, id, pendingItems);
    } catch (err) {
      this.fail(host.calls, err);
    }
  }

  /** Saves the held summary as the agent's message; its pending items then go to their list. */
  private async save(
    host: Pick<MeetingsHost, "calls">,
    data: ReturnType<typeof meetingData>,
    threadId: string,
    pendingItems: SummaryPendingItems | null,
  ): Promise<void> {
    const p = this.state.pending!;
    this.set({ saving: true });
    try {
      const row = await data.save(threadId, "agent", p.agent, p.texto, p.meta);
      if (!row) throw failure("SUMMARY_NOT_SAVED", "No se pudo guardar en la nube");
      if (!host.calls.isCurrentIdentity(this.identity)) return;
      this.set({ result: row, pending: null });
    } finally {
      this.set({ saving: false });
    }
    const list = p.meta.juntaResumen.pendientes;
    if (pendingItems && Array.isArray(list)) await pendingItems.receive(list as PendienteJunta[]);
  }

}

export const meetingSummary = recordByMeeting(
  (identity, meeting) => new MeetingSummary(identity, meeting),
  (r) => r.stop(),
);
