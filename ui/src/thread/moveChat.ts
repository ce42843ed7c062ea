/**
 * Moving a general chat into a project: the chat is copied into a new
 * thread of the project, the copy is read back and compared, and only then
 * is the chat deleted. Until the deletion nothing of the chat is lost; a
 * failure before it removes what was written into the project again.
 */
import { describeFailure, failure } from "../base/errors";
import type { Identity } from "../base/identity";
import { isPlainObject } from "../base/values";
import type { DataLayer, Row } from "../data/dataLayer";
import { estimateTokens } from "../orchestration/text";

export const TARGET_NOT_CREATED = "No se pudo crear el hilo de destino";
export const COPY_MISMATCH = "La verificación del historial copiado no coincide con el origen";
export const SOURCE_CHANGED = "El hilo de origen cambió o comenzó una ejecución durante la copia";
export const MOVE_FAILED = "No se pudo mover el chat; no se completó el borrado del origen. ";
export const CLEANUP_FAILED = " No se pudo limpiar todo el destino; revísalo antes de reintentar.";
export const DELETE_UNCONFIRMED =
  "No se pudo confirmar el borrado del origen. La copia verificada se conserva en el destino; revisa ambos hilos antes de reintentar. ";
const COPY_BATCH = 200;
const NOTE_MAX = 600;

export interface MoveEnv {
  db: DataLayer;
  identity: Identity;
  assertIdentity(identity: Identity): void;
  /** A run works in the thread now. */
  running(threadId: string): boolean;
  uuid(): string;
}

export type MoveOutcome = { ok: true; thread: Row } | { ok: false; message: string };

/** JSON with its keys sorted: two records are equal when their texts are. */
function canonical(v: unknown): string {
  if (Array.isArray(v)) return `[${v.map(canonical).join(",")}]`;
  if (isPlainObject(v)) {
    return `{${Object.keys(v)
      .sort()
      .map((k) => `${JSON.stringify(k)}:${canonical(v[k])}`)
      .join(",")}}`;
  }
  return JSON.stringify(v ?? null);
}

const sameTime = (a: unknown, b: unknown) => typeof a === "string" && typeof b === "string" && (a === b || Date.parse(a) === Date.parse(b));

/** The fields a copied message keeps; two messages are the same record when these are. */
const body = (m: Row) => canonical([m.kind ?? null, m.agent ?? null, m.content ?? "", m.meta ?? {}]);

function matches(copies: Row[], stored: Row[], threadId: string): boolean {
  if (copies.length !== stored.length) return false;
  const byId = new Map(stored.map((m) => [String(m.id), m]));
  return copies.every((c) => {
    const s = byId.get(String(c.id));
    return s !== undefined && s.thread_id === threadId && sameTime(s.created_at, c.created_at) && body(s) === body(c);
  });
}

const unchanged = (before: Row[], after: Row[]) =>
  before.length === after.length && before.every((m, i) => after[i]?.id === m.id && body(after[i]!) === body(m));

/** The note the project's memory keeps of the move. */
export function moveNote(title: string, count: number, lastRelay: string | null): string {
  const relay = lastRelay ? ` Último relevo: ${lastRelay.split("\n")[0]!.trim()}` : "";
  return Array.from(`Se trajo el chat «${title}» (${count} mensajes) a este proyecto.${relay}`).slice(0, NOTE_MAX).join("");
}

const relayOf = (s: Row) => (s.status === "done" && typeof s.handoff === "string" && s.handoff.trim() !== "" ? s.handoff : null);

export async function moveChat(env: MoveEnv, source: { id: string; title: string }, targetProjectId: string): Promise<MoveOutcome> {
  const { db, identity } = env;
  const step = () => env.assertIdentity(identity);
  let created: Row | null = null;
  let memoryId: string | null = null;
  try {
    const sourceRow = await db.threads.get(source.id);
    step();
    const title = typeof sourceRow?.title === "string" ? sourceRow.title : source.title;
    const team = Array.isArray(sourceRow?.team) ? (sourceRow.team as string[]) : [];
    const original = (await db.messages.all(source.id)).rows as Row[];
    step();
    created = await db.threads.create(targetProjectId, title, team);
    step();
    if (!created || typeof created.id !== "string") {
      created = null;
      throw failure("MOVE_TARGET_NOT_CREATED", TARGET_NOT_CREATED);
    }
    const targetId = created.id as string;
    const copies = original.map((m) => ({
      id: env.uuid(),
      thread_id: targetId,
      kind: m.kind,
      agent: m.agent ?? null,
      content: m.content ?? "",
      meta: m.meta ?? {},
      created_at: m.created_at,
    }));
    for (let i = 0; i < copies.length; i += COPY_BATCH) {
      await db.messages.addMany(copies.slice(i, i + COPY_BATCH));
      step();
    }
    const stored = (await db.messages.all(targetId)).rows as Row[];
    step();
    if (!matches(copies, stored, targetId)) throw failure("MOVE_COPY_MISMATCH", COPY_MISMATCH);

    const relays = (await db.subtasks.latestPlan(source.id)).filter((s) => relayOf(s) !== null);
    step();
    if (relays.length > 0) {
      await db.subtasks.add(relays.map(({ id: _id, ...rest }) => ({ ...rest, thread_id: targetId })));
      step();
    }
    const last = relays.length > 0 ? relayOf(relays[relays.length - 1]!) : null;
    const text = moveNote(title, original.length, last);
    const [note] = await db.memory.add([
      { project_id: targetProjectId, kind: "hecho", text, source: "Savrun", agent: null, pinned: false, tokens: estimateTokens(text) },
    ]);
    step();
    memoryId = typeof note?.id === "string" ? note.id : null;

    const again = (await db.messages.all(source.id)).rows as Row[];
    step();
    if (!unchanged(original, again) || env.running(source.id)) throw failure("MOVE_SOURCE_CHANGED", SOURCE_CHANGED);
  } catch (err) {
    let message = MOVE_FAILED + describeFailure(err);
    if (created || memoryId) {
      try {
        if (created) await db.threads.remove(String(created.id));
        if (memoryId) await db.memory.remove(memoryId);
      } catch {
        message += CLEANUP_FAILED;
      }
    }
    return { ok: false, message };
  }
  try {
    const gone = await db.threads.remove(source.id);
    step();
    if (gone.length === 0) throw failure("MOVE_THREAD_NOT_DELETED", "el hilo no se borró");
  } catch (err) {
    return { ok: false, message: DELETE_UNCONFIRMED + describeFailure(err) };
  }
  return { ok: true, thread: created };
}
