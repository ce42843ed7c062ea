/**
 * A meeting's thread in the backend, as its chat, summary and pending items
 * reach it: the thread derived from the meeting (created on first use), its
 * latest messages, its newest summary, the messages they add, and the
 * project's memory and decisions that travel with a meeting's prompts.
 */
import type { Identity } from "../base/identity";
import { createDataLayer, type DataLayer, type MessageRow, type Row } from "../data/dataLayer";
import type { AccountCalls } from "../ipc/accountCalls";
import { hiloJunta } from "./thread";
import { failure } from "../base/errors";

export const TITLE_THREAD_MAX = 180;
export const CONTEXT_MEMORY_MAX = 8_000;
export const CONTEXT_DECISIONS_MAX = 4_000;

/** The meeting a thread belongs to. */
export interface ThreadMeeting {
  proyectoId: string;
  /** The meeting key: the row's session id, else its id. */
  clave: string;
  titulo: string;
}

/** The thread operations of a meeting's work, for one account. */
export interface MeetingData {
  getThread(id: string): Promise<Row | null>;
  createThread(id: string, projectId: string, title: string): Promise<Row | null>;
  /** The newest 50 messages, oldest first, and whether there are older ones. */
  history(threadId: string): Promise<{ mensajes: MessageRow[]; hayMas: boolean }>;
  /** The newest agent message of the thread whose summary record has the key. */
  latestSummary(threadId: string, key: string): Promise<Row | null>;
  save(threadId: string, kind: string, agent: string | null, content: string, meta: Row): Promise<Row | null>;
  /** The project's memory and decisions in force, as a meeting's prompts carry them. */
  context(projectId: string): Promise<string>;
}

export function meetingData(calls: AccountCalls, identity: Identity, db: DataLayer = createDataLayer(calls, identity)): MeetingData {
  return {
    getThread: (id) => db.threads.get(id),
    createThread: (id, projectId, title) => db.threads.createForJunta(id, projectId, title),
    history: async (threadId) => {
      const p = await db.messages.page(threadId, { limit: 50 });
      return { mensajes: p.rows, hayMas: p.hasMore };
    },
    latestSummary: (threadId, key) => db.messages.latestJuntaResumen(threadId, key),
    save: (threadId, kind, agent, content, meta) => db.messages.add({ thread_id: threadId, kind, agent, content, meta }),
    context: async (projectId) => {
      const [memory, decisions] = await Promise.all([db.memory.list(projectId), db.decisions.list(projectId)]);
      return meetingContext(memory, decisions);
    },
  };
}

const texto = (v: unknown): string => (typeof v === "string" ? v : "");

/**
 * "Memoria del proyecto:", the memory texts (pinned first) cut to 8,000
 * characters, then "Decisiones vigentes:" and the decisions in force as
 * "<title>: <why>" cut to 4,000.
 */
export function meetingContext(memory: readonly Row[], decisions: readonly Row[]): string {
  const pinned = [...memory.filter((m) => m.pinned === true), ...memory.filter((m) => m.pinned !== true)];
  const mem = pinned.map((m) => texto(m.text)).join("\n").slice(0, CONTEXT_MEMORY_MAX);
  const dec = decisions
    .filter((d) => d.status === "vigente")
    .map((d) => `${texto(d.title)}: ${texto(d.why)}`)
    .join("\n")
    .slice(0, CONTEXT_DECISIONS_MAX);
  return `Memoria del proyecto:\n${mem}\nDecisiones vigentes:\n${dec}`;
}

/**
 * The meeting's thread: read, or with `crear` created when missing (when
 * the creation fails, read once more: another window may have made it). A
 * thread of another project fails with `ajeno`. Without `crear`, a missing
 * thread is null.
 */
export async function meetingThread(
  data: MeetingData,
  userId: string,
  meeting: ThreadMeeting,
  o: { crear: boolean; ajeno: string },
): Promise<{ id: string; fila: Row | null }> {
  const id = await hiloJunta(userId, meeting.proyectoId, meeting.clave);
  let row = await data.getThread(id);
  if (!row && o.crear) {
    try {
      row = await data.createThread(id, meeting.proyectoId, `Junta · ${meeting.titulo}`.slice(0, TITLE_THREAD_MAX));
    } catch (err) {
      row = await data.getThread(id);
      if (!row) throw err;
    }
    if (!row) row = await data.getThread(id);
    if (!row) throw failure("THREAD_NOT_CREATED", "No se pudo crear el hilo.");
  }
  if (row && row.project_id !== meeting.proyectoId) throw failure("THREAD_OF_OTHER_PROJECT", o.ajeno);
  return { id, fila: row };
}
