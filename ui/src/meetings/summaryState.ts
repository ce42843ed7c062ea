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
import type { AnfitrionDeJuntas } from "./hostTypes";
import { enCorrida, salidaDe, type CorridaJunta } from "./meetingRun";
import { EstadoDeJunta, maxCharsDe, registroPorJunta, type JuntaAbierta } from "./meetingStates";
import { datosDeJunta, hiloDeLaJunta, type JuntaDelHilo } from "./savedThread";
import { fueraDeLaJunta, leerBloquePendientes, quitarBloquesPendientes, type PendienteJunta } from "./pendingItems";
import { planResumen, redactarResumen } from "./summary";

export const RESUMEN_AJENO = "La junta no pertenece a este proyecto.";
export const RESUMEN_OCUPADO = "Hay otra tarea en curso. Espera a que termine o detenla antes de generar el resumen.";
export const RESUMEN_DETENIDO = "Resumen detenido o sesión cambiada.";
export const RESUMEN_PARADO = "Resumen detenido. No se iniciarán más pasos; puedes generarlo cuando quieras.";
export const SIN_RESUMEN = "El agente terminó sin un resumen válido.";
export const PEDIDO_RESUMEN = "Genera un resumen de la transcripción completa de esta junta.";
export const HILO_NO_DISPONIBLE = "El hilo de esta junta ya no está disponible.";
export const VERSION_RESUMEN = "juntas-resumen-v2";

/**
 * What the summary asks of the meeting's pending items: whether they must
 * come with the summary (never obtained yet), and the list it brought.
 */
export interface PendientesDelResumen {
  necesarios(): Promise<boolean>;
  recibir(lista: PendienteJunta[]): Promise<void>;
}

/** A produced summary not saved yet. */
export interface ResumenSinGuardar {
  texto: string;
  agent: AgentId;
  meta: { juntaResumen: Row };
}

export interface EstadoResumen {
  loaded: boolean;
  loading: boolean;
  busy: boolean;
  saving: boolean;
  /** The saved summary message. */
  result: Row | null;
  pending: ResumenSinGuardar | null;
  error: string | null;
  /** A note after a summary was saved without its pending items. */
  aviso: string | null;
  progreso: string | null;
}

const INICIAL: EstadoResumen = { loaded: false, loading: false, busy: false, saving: false, result: null, pending: null, error: null, aviso: null, progreso: null };

export class ResumenJunta extends EstadoDeJunta<EstadoResumen> {
  constructor(identity: Identity, junta: JuntaDelHilo) {
    super(identity, junta, INICIAL);
  }

  /** Loads the newest summary of the meeting; an older load, or one for another account, writes nothing. */
  async cargar(host: Pick<AnfitrionDeJuntas, "calls">): Promise<void> {
    if (this.state.loading) return;
    const vale = this.nuevaCarga(host.calls);
    this.set({ loading: true, error: null });
    try {
      const datos = datosDeJunta(host.calls, this.identity);
      const { id, fila } = await hiloDeLaJunta(datos, this.identity.userId, this.junta, { crear: false, ajeno: RESUMEN_AJENO });
      const result = fila ? await datos.latestSummary(id, this.junta.clave) : null;
      if (!vale()) return;
      this.set({ loaded: true, loading: false, ...(this.state.busy ? {} : { result }) });
    } catch (err) {
      if (vale()) this.set({ loading: false, error: describeFailure(err) });
    }
  }

  /** Generation may start: final transcript, nothing under way or unsaved. */
  puedeGenerar(junta: JuntaAbierta): boolean {
    const s = this.state;
    return junta.final && !s.busy && !s.loading && !s.saving && s.pending === null;
  }

  async generar(
    host: Pick<AnfitrionDeJuntas, "calls" | "corridas">,
    junta: JuntaAbierta,
    agente: AgentId | null,
    pendientes: PendientesDelResumen | null,
  ): Promise<void> {
    if (!agente || !this.puedeGenerar(junta)) return;
    this.set({ busy: true, error: null, aviso: null, progreso: null });
    try {
      const plan = planResumen(
        { titulo: junta.titulo, proyecto: junta.proyectoNombre, inicio: junta.inicio, duracion: junta.duracion, final: junta.final, lineas: junta.lineas },
        maxCharsDe(host),
      );
      const opciones = {
        identity: this.identity,
        proyectoId: junta.proyectoId,
        titulo: `Junta · ${junta.titulo}`,
        ocupado: RESUMEN_OCUPADO,
        detenido: RESUMEN_DETENIDO,
        alAbrir: (c: CorridaJunta) => (this.corrida = c),
      };
      await enCorrida(host, opciones, async (corrida) => {
        this.set({ progreso: "Preparando resumen…" });
        const datos = datosDeJunta(host.calls, this.identity);
        const { id } = await hiloDeLaJunta(datos, this.identity.userId, junta, { crear: true, ajeno: RESUMEN_AJENO });
        corrida.comprobar();
        corrida.hilo(id);
        const modo = pendientes ? await pendientes.necesarios() : null;
        corrida.comprobar();
        const registro: Row = {
          key: junta.clave,
          version: VERSION_RESUMEN,
          inicio: junta.inicio,
          duracion: junta.duracion,
          lineas: junta.lineas.length,
          bloques: plan.bloques.length,
        };
        await datos.save(id, "user", null, PEDIDO_RESUMEN, { juntaResumen: registro });
        corrida.comprobar();
        const final = await redactarResumen(
          plan,
          modo,
          async (prompt) => salidaDe(await corrida.correr({ agente, prompt }), SIN_RESUMEN),
          (progreso) => {
            corrida.comprobar();
            this.set({ progreso });
          },
        );
        let texto = final;
        let aviso: string | null = null;
        if (modo === true) {
          let leido: { texto: string; pendientes: PendienteJunta[] } | null = null;
          try {
            leido = leerBloquePendientes(final);
          } catch (err) {
            aviso = describeFailure(err);
            texto = quitarBloquesPendientes(final);
            if (texto === "") throw aviso ? err : failure("SUMMARY_TEXT_MISSING", "El agente no devolvió el texto del resumen.");
            aviso = `El resumen se guardó. ${aviso}`;
          }
          if (leido) {
            if (leido.texto === "") throw failure("SUMMARY_TEXT_MISSING", "El agente devolvió pendientes sin el texto del resumen.");
            if (fueraDeLaJunta(leido.pendientes, junta.duracion)) throw failure("PENDING_OUTSIDE_MEETING", "Los pendientes contienen referencias fuera de la junta.");
            texto = leido.texto;
            registro.pendientes = leido.pendientes;
          }
        }
        this.set({ pending: { texto, agent: agente, meta: { juntaResumen: registro } }, progreso: "Guardando resumen…" });
        await this.guardar(host, datos, id, pendientes);
        if (aviso && this.state.pending === null) this.set({ aviso });
      });
    } catch (err) {
      this.fallar(host.calls, err, RESUMEN_PARADO);
    } finally {
      this.corrida = null;
      this.set({ busy: false, progreso: null });
    }
  }

  /** "Reintentar guardado": saves the held summary again without running the agent. */
  async reintentarGuardado(host: Pick<AnfitrionDeJuntas, "calls">, pendientes: PendientesDelResumen | null): Promise<void> {
    const s = this.state;
    if (!s.pending || s.saving || s.busy) return;
    this.set({ error: null });
    try {
      const datos = datosDeJunta(host.calls, this.identity);
      const { id, fila } = await hiloDeLaJunta(datos, this.identity.userId, this.junta, { crear: false, ajeno: HILO_NO_DISPONIBLE });
      if (!fila) throw failure("THREAD_UNAVAILABLE", HILO_NO_DISPONIBLE);
      await this.guardar(host, datos, id, pendientes);
    } catch (err) {
      this.fallar(host.calls, err);
    }
  }

  /** Saves the held summary as the agent's message; its pending items then go to their list. */
  private async guardar(
    host: Pick<AnfitrionDeJuntas, "calls">,
    datos: ReturnType<typeof datosDeJunta>,
    threadId: string,
    pendientes: PendientesDelResumen | null,
  ): Promise<void> {
    const p = this.state.pending!;
    this.set({ saving: true });
    try {
      const row = await datos.save(threadId, "agent", p.agent, p.texto, p.meta);
      if (!row) throw failure("SUMMARY_NOT_SAVED", "No se pudo guardar en la nube");
      if (!host.calls.isCurrentIdentity(this.identity)) return;
      this.set({ result: row, pending: null });
    } finally {
      this.set({ saving: false });
    }
    const lista = p.meta.juntaResumen.pendientes;
    if (pendientes && Array.isArray(lista)) await pendientes.recibir(lista as PendienteJunta[]);
  }

}

export const resumenDeJunta = registroPorJunta(
  (identity, junta) => new ResumenJunta(identity, junta),
  (r) => r.detener(),
);
