/**
 * The sidebar's rules without drawing: threads and projects as rows read
 * from the backend, the order of a list, the marks of projects, the titles
 * and names a rename stores, and the entries of the thread menu.
 */

/** At most this many rows of a list are drawn; the rest are counted ("y 4 más"). */
export const VISIBLE_THREADS = 8;
export const TITLE_MAX = 120;
export const PROJECT_NAME_MAX = 80;

export const WORKING_NOW = "Está trabajando ahora";
export const ONLY_THREAD = "Es el único hilo del proyecto";

export { readThread, type ProjectItem, type ThreadItem } from "../session/projectItems";
import type { ThreadItem } from "../session/projectItems";

/** Both fields present: the thread can be pinned and archived. */
export const keepsPinAndArchive = (t: ThreadItem) => t.pinned_at !== undefined && t.archived_at !== undefined;

/**
 * Visible threads (not archived; pinned ones first, each group in the
 * input's order) and the archived ones in the input's order.
 */
export function splitThreads(threads: readonly ThreadItem[]): { visible: ThreadItem[]; archived: ThreadItem[] } {
  const live = threads.filter((t) => !t.archived_at);
  return {
    visible: [...live.filter((t) => t.pinned_at), ...live.filter((t) => !t.pinned_at)],
    archived: threads.filter((t) => t.archived_at),
  };
}

/** The rows drawn and the number left out. */
export function clipRows<T>(rows: readonly T[], limit = VISIBLE_THREADS): { shown: T[]; more: number } {
  return { shown: rows.slice(0, limit), more: Math.max(0, rows.length - limit) };
}

const cut = (s: string, max: number) => Array.from(s).slice(0, max).join("");

/** The title a rename stores: blanks collapsed, trimmed, 120 characters at most; none when empty. */
export function normalizeTitle(input: string): string | null {
  const title = cut(input.replace(/\s+/g, " ").trim(), TITLE_MAX).trim();
  return title === "" ? null : title;
}

/** The project name a rename stores: trimmed and cut to 80 characters. */
export const normalizeProjectName = (input: string): string => cut(input.trim(), PROJECT_NAME_MAX);

/** "Guardar" needs a name that is not empty and differs from the current one. */
export function projectNameSavable(input: string, current: string): boolean {
  const name = normalizeProjectName(input);
  return name !== "" && name !== current;
}

export const PROJECT_MARK_COLORS = [
  "oklch(0.6 0.12 150)",
  "oklch(0.58 0.12 250)",
  "oklch(0.7 0.13 85)",
  "oklch(0.6 0.13 30)",
  "oklch(0.58 0.12 320)",
  "oklch(0.6 0.1 200)",
] as const;

/** A project's square: the first character of its trimmed name, coloured by its place in the list. */
export function projectMark(name: string, index: number): { letter: string; color: string } {
  const first = Array.from(name.trim())[0];
  const n = PROJECT_MARK_COLORS.length;
  return { letter: first ? first.toUpperCase() : "?", color: PROJECT_MARK_COLORS[((index % n) + n) % n]! };
}

export type ThreadMenuAction = "rename" | "pin" | "move" | "archive" | "delete";

export interface MenuItem<A extends string = string> {
  action: A;
  label: string;
  shortcut?: string;
  note?: string;
  /** Why it is disabled; none when it can be chosen. */
  disabledReason?: string;
  danger?: boolean;
}

/**
 * The thread menu. `movable` says the thread is a general chat and projects
 * exist to copy it into.
 */
export function threadMenuItems(
  thread: ThreadItem,
  working: boolean,
  onlyThreadOfProject: boolean,
  movable = false,
): MenuItem<ThreadMenuAction>[] {
  const busy = working ? WORKING_NOW : undefined;
  const items: MenuItem<ThreadMenuAction>[] = [{ action: "rename", label: "Renombrar", shortcut: "F2" }];
  const both = keepsPinAndArchive(thread);
  if (both) items.push({ action: "pin", label: thread.pinned_at ? "Quitar de fijados" : "Fijar arriba", shortcut: "P" });
  if (movable) items.push({ action: "move", label: "Mover a un proyecto", note: "Se copia el chat al proyecto.", disabledReason: busy });
  if (both) items.push({ action: "archive", label: thread.archived_at ? "Desarchivar" : "Archivar", disabledReason: busy });
  items.push({
    action: "delete",
    label: "Eliminar…",
    danger: true,
    disabledReason: busy ?? (onlyThreadOfProject ? ONLY_THREAD : undefined),
  });
  return items;
}
