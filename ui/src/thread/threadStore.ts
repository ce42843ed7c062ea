/**
 * The shown thread: its messages in order, its latest plan, and the merge
 * of what a running request writes while the thread loads. Subtasks left
 * "running" by a previous session are marked stopped once, with a message
 * that says how to resume them.
 */
import { compareRows, type Row } from "../data/dataLayer";
import { isPlainObject } from "../base/values";

export interface ThreadData {
  threadId: string | null;
  messages: Row[];
  subtasks: Row[];
  hasMore: boolean;
  cursor: { created_at: string; id: string } | null;
  loading: boolean;
  olderLoading: boolean;
  olderError: string | null;
}

export const EMPTY_THREAD: ThreadData = {
  threadId: null,
  messages: [],
  subtasks: [],
  hasMore: false,
  cursor: null,
  loading: false,
  olderLoading: false,
  olderError: null,
};

const cursorOf = (r: Row) => ({ created_at: typeof r.created_at === "string" ? r.created_at : "", id: typeof r.id === "string" ? r.id : "" });

/** By creation time (fractions padded), then by id. */
export function sortMessages(rows: readonly Row[]): Row[] {
  return [...rows].sort((a, b) => compareRows(cursorOf(a), cursorOf(b)));
}

/** Rows by id, the later list winning, sorted. */
export function mergeMessages(base: readonly Row[], more: readonly Row[]): Row[] {
  const byId = new Map<string, Row>();
  for (const r of [...base, ...more]) if (typeof r.id === "string") byId.set(r.id, r);
  return sortMessages([...byId.values()]);
}

export function interruptedText(titles: readonly string[]): string {
  return `Interrumpido: Savrun se recargó o se cerró mientras trabajaba en «${titles.join("», «")}». Escribe «continúa» para retomarlo.`;
}

export const isRunningSubtask = (r: Row) => r.status === "running";

/** The permission record of a message, when it has one. */
export function permOf(m: Row): Row | null {
  return isPlainObject(m.meta) && isPlainObject(m.meta.perm) ? m.meta.perm : null;
}
