/**
 * A meeting's chat: its thread's latest messages, the user's draft and the
 * transcript lines cited in it, and the sending of one turn to one of the
 * project's agents, which holds the project's run slot while it works.
 */
import type { AgentId } from "../base/agentCatalog";
import { describeFailure } from "../base/errors";
import type { Identity } from "../base/identity";
import type { MessageRow } from "../data/dataLayer";
import type { AnfitrionDeJuntas } from "./hostTypes";
import { agregarCita, mensajeConCitas, promptChat } from "./chat";
import { enCorrida, salidaDe, type CorridaJunta } from "./meetingRun";
import { EstadoDeJunta, maxCharsDe, registroPorJunta, type JuntaAbierta } from "./meetingStates";
import type { Linea } from "./formats";
import { datosDeJunta, hiloDeLaJunta, type JuntaDelHilo } from "./savedThread";

export const CHAT_AJENO = "El chat no pertenece a este proyecto";
export const CHAT_DETENIDO = "Ejecución detenida o sesión cambiada";
export const RESPUESTA_DETENIDA = "Respuesta detenida. Puedes volver a enviar tu pregunta.";
export const SIN_RESPUESTA = "El agente terminó sin respuesta";

export interface EstadoChat {
  mensajes: MessageRow[];
  loaded: boolean;
  loading: boolean;
  /** The thread holds older messages than those shown. */
  hasMore: boolean;
  busy: boolean;
  /** The answer streaming in, while busy. */
  live: string | null;
  error: string | null;
  draft: string;
  citas: Linea[];
}

const INICIAL: EstadoChat = { mensajes: [], loaded: false, loading: false, hasMore: false, busy: false, live: null, error: null, draft: "", citas: [] };

export class ChatJunta extends EstadoDeJunta<EstadoChat> {
  constructor(identity: Identity, junta: JuntaDelHilo) {
    super(identity, junta, INICIAL);
  }

  ponerBorrador(draft: string): void {
    this.set({ draft });
  }

  citar(lineas: readonly Linea[]): void {
    this.set({ citas: lineas.reduce<Linea[]>((cs, l) => agregarCita(cs, l), this.state.citas) });
  }

  quitarCita(clave: string): void {
    this.set({ citas: this.state.citas.filter((c) => c.clave !== clave) });
  }

  quitarCitas(): void {
    this.set({ citas: [] });
  }

  /** Loads the thread's latest messages; an older load, or one for another account, writes nothing. */
  async cargar(host: Pick<AnfitrionDeJuntas, "calls">): Promise<void> {
    if (this.state.loading || this.state.busy) return;
    const vale = this.nuevaCarga(host.calls);
    this.set({ loading: true, error: null });
    try {
      const datos = datosDeJunta(host.calls, this.identity);
      const { id, fila } = await hiloDeLaJunta(datos, this.identity.userId, this.junta, { crear: false, ajeno: CHAT_AJENO });
      const h = fila ? await datos.history(id) : { mensajes: [], hayMas: false };
      if (!vale()) return;
      this.set({ mensajes: h.mensajes, hasMore: h.hayMas, loaded: true, loading: false });
    } catch (err) {
      if (vale()) this.set({ loading: false, error: describeFailure(err) });
    }
  }

  /**
   * Sends the draft with its citations: refused before anything is saved
   * when the turn is too long or the project's slot is held; then the
   * question is saved in the meeting's thread, the agent answers, and the
   * answer is saved.
   */
  async enviar(host: Pick<AnfitrionDeJuntas, "calls" | "corridas">, junta: JuntaAbierta, agente: AgentId | null): Promise<void> {
    const s = this.state;
    if (s.draft.trim() === "" || !agente || s.busy) return;
    const enviado = { draft: s.draft, citas: s.citas };
    const maxChars = maxCharsDe(host);
    const proyecto = host.corridas?.proyecto(junta.proyectoId);
    const entrada = {
      proyecto: { name: junta.proyectoNombre, brief: proyecto?.brief ?? "" },
      titulo: junta.titulo,
      borrador: enviado.draft,
      citas: enviado.citas,
      maxChars,
    };
    this.set({ busy: true, error: null, live: null });
    try {
      // The turn's size does not depend on the history: refused before the slot or the thread.
      promptChat({ ...entrada, contexto: "", historial: [] });
      const opciones = {
        identity: this.identity,
        proyectoId: junta.proyectoId,
        titulo: `Junta · ${junta.titulo}`,
        detenido: CHAT_DETENIDO,
        alAbrir: (c: CorridaJunta) => (this.corrida = c),
      };
      await enCorrida(host, opciones, async (corrida) => {
        const datos = datosDeJunta(host.calls, this.identity);
        const { id } = await hiloDeLaJunta(datos, this.identity.userId, junta, { crear: true, ajeno: CHAT_AJENO });
        corrida.comprobar();
        corrida.hilo(id);
        const [historia, contexto] = await Promise.all([datos.history(id), datos.context(junta.proyectoId)]);
        corrida.comprobar();
        const prompt = promptChat({ ...entrada, contexto, historial: historia.mensajes.map((m) => ({ kind: m.kind ?? "", agent: m.agent ?? null, content: m.content ?? "" })) });
        const pregunta = await datos.save(id, "user", null, mensajeConCitas(enviado.draft, enviado.citas), {
          junta: { key: junta.clave, title: junta.titulo, citas: enviado.citas },
        });
        corrida.comprobar();
        const enviadas = new Set(enviado.citas.map((l) => l.clave));
        this.set({
          mensajes: pregunta ? [...this.state.mensajes, pregunta as MessageRow] : this.state.mensajes,
          draft: this.state.draft === enviado.draft ? "" : this.state.draft,
          citas: this.state.citas.filter((l) => !enviadas.has(l.clave)),
          live: "",
        });
        const r = await corrida.correr({ agente, prompt, alTexto: (live) => this.set({ live }) });
        const texto = salidaDe(r, SIN_RESPUESTA, true);
        const respuesta = await datos.save(id, "agent", agente, texto, {});
        corrida.comprobar();
        if (respuesta) this.set({ mensajes: [...this.state.mensajes, respuesta as MessageRow] });
      });
    } catch (err) {
      this.fallar(host.calls, err, RESPUESTA_DETENIDA);
    } finally {
      this.corrida = null;
      this.set({ busy: false, live: null });
    }
  }

}

export const chatDeJunta = registroPorJunta(
  (identity, junta) => new ChatJunta(identity, junta),
  (c) => c.detener(),
);
