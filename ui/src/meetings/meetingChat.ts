/**
 * A meeting's chat: its thread's latest messages, the user's draft and the
 * transcript lines cited in it, and the sending of one turn to one of the
 * project's agents, which holds the project's run slot while it works.
 */
import type { AgentId } from "../base/agentCatalog";
import { describeFailure } from "../base/errors";
import type { Identity } from "../base/identity";
import type { MessageRow } from "../data/dataLayer";
import type { MeetingsHost } from "./meetingsFace";
import { addQuote, messageWithQuotes, promptChat } from "./chat";
import { inRun, outputOf, type MeetingRun } from "./meetingRun";
import { MeetingState, maxCharsOf, recordByMeeting, type OpenMeeting } from "./meetingStates";
import type { Line } from "./formats";
import { meetingData, meetingThread, type ThreadMeeting } from "./savedThread";

export const FOREIGN_CHAT = "El chat no pertenece a este proyecto";
export const STOPPED_CHAT = "Ejecución detenida o sesión cambiada";
export const STOPPED_ANSWER = "Respuesta detenida. Puedes volver a enviar tu pregunta.";
export const WITHOUT_ANSWER = "El agente terminó sin respuesta";

export interface ChatState {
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
  citas: Line[];
}

const INITIAL: ChatState = { mensajes: [], loaded: false, loading: false, hasMore: false, busy: false, live: null, error: null, draft: "", citas: [] };

export class MeetingChat extends MeetingState<ChatState> {
  constructor(identity: Identity, meeting: ThreadMeeting) {
    super(identity, meeting, INITIAL);
  }

  setDraft(draft: string): void {
    this.set({ draft });
  }

  quote(lines: readonly Line[]): void {
    this.set({ citas: lines.reduce<Line[]>((cs, l) => addQuote(cs, l), this.state.citas) });
  }

  removeQuote(key: string): void {
    this.set({ citas: this.state.citas.filter((c) => c.clave !== key) });
  }

  removeQuotes(): void {
    this.set({ citas: [] });
  }

  /** Loads the thread's latest messages; an older load, or one for another account, writes nothing. */
  async load(host: Pick<MeetingsHost, "calls">): Promise<void> {
    if (this.state.loading || this.state.busy) return;
    const holds = this.loadNew(host.calls);
    this.set({ loading: true, error: null });
    try {
      const data = meetingData(host.calls, this.identity);
      const { id, fila: row } = await meetingThread(data, this.identity.userId, this.meeting, { crear: false, ajeno: FOREIGN_CHAT });
      const h = row ? await data.history(id) : { mensajes: [], hayMas: false };
      if (!holds()) return;
      this.set({ mensajes: h.mensajes, hasMore: h.hayMas, loaded: true, loading: false });
    } catch (err) {
      if (holds()) this.set({ loading: false, error: describeFailure(err) });
    }
  }

  /**
   * Sends the draft with its citations: refused before anything is saved
   * when the turn is too long or the project's slot is held; then the
   * question is saved in the meeting's thread, the agent answers, and the
   * answer is saved.
   */
  async send(host: Pick<MeetingsHost, "calls" | "runs">, meeting: OpenMeeting, agent: AgentId | null): Promise<void> {
    const s = this.state;
    if (s.draft.trim() === "" || !agent || s.busy) return;
    const sent = { draft: s.draft, citas: s.citas };
    const maxChars = maxCharsOf(host);
    const project = host.runs?.proyecto(meeting.proyectoId);
    const entry = {
      proyecto: { name: meeting.projectName, brief: project?.brief ?? "" },
      titulo: meeting.titulo,
      borrador: sent.draft,
      citas: sent.citas,
      maxChars,
    };
    this.set({ busy: true, error: null, live: null });
    try {
      // The turn's size does not depend on the history: refused before the slot or the thread.
      promptChat({ ...entry, contexto: "", historial: [] });
      const options = {
        identity: this.identity,
        projectId: meeting.proyectoId,
        titulo: `Junta · ${meeting.titulo}`,
        detenido: STOPPED_CHAT,
        toOpen: (c: MeetingRun) => (this.run = c),
      };
      await inRun(host, options, async (run) => {
        const data = meetingData(host.calls, this.identity);
        const { id } = await meetingThread(data, this.identity.userId, meeting, { crear: true, ajeno: FOREIGN_CHAT });
        run.check();
        run.hilo(id);
        const [history, context] = await Promise.all([data.history(id), data.context(meeting.proyectoId)]);
        run.check();
        const prompt = promptChat({ ...entry, contexto: context, historial: history.mensajes.map((m) => ({ kind: m.kind ?? "", agent: m.agent ?? null, content: m.content ?? "" })) });
        const question = await data.save(id, "user", null, messageWithQuotes(sent.draft, sent.citas), {
          junta: { key: meeting.clave, title: meeting.titulo, citas: sent.citas },
        });
        run.check();
        const enviadas = new Set(sent.citas.map((l) => l.clave));
        this.set({
          mensajes: question ? [...this.state.mensajes, question as MessageRow] : this.state.mensajes,
          draft: this.state.draft === sent.draft ? "" : this.state.draft,
          citas: this.state.citas.filter((l) => !enviadas.has(l.clave)),
          live: "",
        });
        const r = await run.correr({ agente: agent, prompt, toText: (live) => this.set({ live }) });
        const text = outputOf(r, WITHOUT_ANSWER, true);
        const answer = await data.save(id, "agent", agent, text, {});
        run.check();
        if (answer) this.set({ mensajes: [...this.state.mensajes, answer as MessageRow] });
      });
    } catch (err) {
      this.fail(host.calls, err, STOPPED_ANSWER);
    } finally {
      this.run = null;
      this.set({ busy: false, live: null });
    }
  }

}

export const meetingChat = recordByMeeting(
  (identity, meeting) => new MeetingChat(identity, meeting),
  (c) => c.stop(),
);
