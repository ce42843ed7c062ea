/**
 * Projects and threads as rows read from the backend, and the one way two
 * folder paths are compared: what the lists store keeps and the features
 * that show projects read.
 */
import { isPlainObject } from "../base/values";

export const withoutTrailingSeparators = (path: string) => path.replace(/[\\/]+$/, "");

/**
 * Two paths name the same folder. Exact bytes after trailing separators:
 * on Linux "/home/u/Proj" and "/home/u/proj" are two folders, and taking
 * one for the other would run the user's work in the wrong one.
 */
export const samePath = (a: string, b: string) => withoutTrailingSeparators(a) === withoutTrailingSeparators(b);

export interface ProjectItem {
  id: string;
  name: string;
  path: string;
  /** Kept when the row carries them: the project settings edit them. */
  brief?: string;
  verify_commands?: string[];
  routing_rules?: unknown[];
}

/**
 * A thread as the sidebar lists it. pinned_at and archived_at are absent
 * (undefined) when the backend's rows lack those columns; the pin and
 * archive entries then do not exist.
 */
export interface ThreadItem {
  id: string;
  project_id: string | null;
  title: string;
  updated_at: string;
  pinned_at?: string | null;
  archived_at?: string | null;
  /** The agent team the thread is bound to. */
  agent_team_id?: string | null;
}

const text = (v: unknown): string | null => (typeof v === "string" ? v : null);

export function readProject(row: unknown): ProjectItem | null {
  if (!isPlainObject(row)) return null;
  const id = text(row.id);
  if (!id) return null;
  const item: ProjectItem = { id, name: text(row.name) ?? "", path: text(row.path) ?? "" };
  if (typeof row.brief === "string") item.brief = row.brief;
  if (Array.isArray(row.routing_rules)) item.routing_rules = row.routing_rules;
  if (Array.isArray(row.verify_commands)) item.verify_commands = row.verify_commands.filter((c): c is string => typeof c === "string");
  return item;
}

export function readThread(row: unknown): ThreadItem | null {
  if (!isPlainObject(row)) return null;
  const id = text(row.id);
  if (!id) return null;
  const t: ThreadItem = {
    id,
    project_id: text(row.project_id),
    title: text(row.title) ?? "",
    updated_at: text(row.updated_at) ?? text(row.created_at) ?? "",
  };
  if ("pinned_at" in row) t.pinned_at = text(row.pinned_at);
  if ("archived_at" in row) t.archived_at = text(row.archived_at);
  if (typeof row.agent_team_id === "string") t.agent_team_id = row.agent_team_id;
  return t;
}

export const readRows = <T>(rows: unknown, read: (row: unknown) => T | null): T[] =>
  (Array.isArray(rows) ? rows : []).map(read).filter((x): x is T => x !== null);

