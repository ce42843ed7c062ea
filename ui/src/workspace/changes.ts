/**
 * The files the agents of a thread changed, as their answers recorded them,
 * and git's view of each: which paths may be asked about, the line counts,
 * and the reading of a unified diff into rows.
 */
import { translate } from "../base/i18n";
import { isPlainObject } from "../base/values";
import type { DiffStat, FileDiff } from "../ipc/readers/workspace";
export { threadBase } from "../orchestration/branch";
export { readDiffStats, type DiffStat, type FileDiff } from "../ipc/readers/workspace";

/** Rows the card lists; more are summed up in a note. */
export const CHANGED_ROWS_MAX = 8;
/** Rows the diff dialog renders. */
export const DIFF_ROWS_MAX = 3000;
const PATH_BYTES_MAX = 512;
/** Bounds on what is read of the thread's messages. */
const FILES_PER_MESSAGE_MAX = 2000;

export interface ChangedFile {
  path: string;
  status: string;
}

export interface DiffRow {
  kind: "hunk" | "add" | "del" | "ctx" | "note";
  text: string;
  oldNo: number | null;
  newNo: number | null;
}

const ENTRY = /^(\S{1,2})\s+([\s\S]+)$/;

const inSavrunFolder = (path: string) => path.replace(/\\/g, "/").startsWith(".savrun/");

/**
 * The changed files of the loaded messages, newest report first: a file
 * reported again moves to the top with its latest status. Entries are
 * "<status> <path>" (agent answers) or bare paths (attachments, status "M");
 * the program's own folder is left out.
 */
export function changedFiles(messages: ReadonlyArray<{ meta?: unknown }>): ChangedFile[] {
  const order = new Map<string, ChangedFile>();
  for (const m of messages) {
    const files = isPlainObject(m.meta) && Array.isArray(m.meta.files) ? m.meta.files.slice(0, FILES_PER_MESSAGE_MAX) : [];
    for (const raw of files) {
      if (typeof raw !== "string") continue;
      const parsed = ENTRY.exec(raw);
      const entry = parsed ? { status: parsed[1]!, path: parsed[2]! } : { status: "M", path: raw };
      if (entry.path === "" || inSavrunFolder(entry.path)) continue;
      order.delete(entry.path);
      order.set(entry.path, entry);
    }
  }
  return [...order.values()].reverse();
}

/** Forward slashes, one leading "./" removed. */
export const normalizeDiffPath = (path: string) => path.replace(/\\/g, "/").replace(/^\.\//, "");

/**
 * Whether a normalised path may be asked about: relative, inside the
 * project, not git's or the program's own folder, and no longer than the
 * native side accepts (one bad path would fail the whole call).
 */
export function isSafeDiffPath(path: string): boolean {
  if (path === "" || new TextEncoder().encode(path).length > PATH_BYTES_MAX) return false;
  if (path.includes("\0") || path.includes("\n")) return false;
  if (/^[/\\:]/.test(path) || Array.from(path)[1] === ":") return false;
  const parts = path.split(/[/\\]/);
  if (parts.some((p) => p === "" || p === "." || p === "..")) return false;
  return parts[0] !== ".savrun" && parts[0] !== ".git";
}

export type ChangeKind = "new" | "del" | "chg";

export function changeKind(status: string): ChangeKind {
  if (status.startsWith("A") || status === "??") return "new";
  if (status.startsWith("D")) return "del";
  return "chg";
}

export function changeLabel(kind: ChangeKind, status: string): string {
  if (kind === "new") return translate("cambios.nuevo");
  if (kind === "del") return translate("cambios.borrado");
  if (status.startsWith("R")) return translate("cambios.movido");
  return translate("cambios.cambiado");
}

export function hasCounts(stat: DiffStat | null | undefined): boolean {
  return !!stat && !stat.binary && !stat.tooBig && stat.state !== "clean" && stat.state !== "missing";
}

export type DiffNote = "grande" | "binario" | "limpio" | "faltante" | "vacio";

export function diffNote(diff: FileDiff): DiffNote | null {
  if (diff.tooBig) return "grande";
  if (diff.binary) return "binario";
  if (diff.state === "clean") return "limpio";
  if (diff.state === "missing") return "faltante";
  if (diff.text.trim() === "") return "vacio";
  return null;
}

/** "N líneas agregadas y M líneas quitadas". */
export const countsSummary = (stat: DiffStat) =>
  translate("cambios.resumen", {
    agregadas: translate("cambios.agregadas", { count: stat.added }),
    quitadas: translate("cambios.quitadas", { count: stat.removed }),
  });

const HUNK = /^@@ -(\d+)(?:,\d+)? \+(\d+)(?:,\d+)? @@(?: [\s\S]*)?$/;

/** The rows of a unified diff; what comes before the first hunk and empty lines are skipped. */
export function parseUnifiedDiff(text: string): DiffRow[] {
  const rows: DiffRow[] = [];
  let oldNo = 0;
  let newNo = 0;
  let inHunk = false;
  for (const raw of text.split("\n")) {
    const line = raw.endsWith("\r") ? raw.slice(0, -1) : raw;
    const hunk = HUNK.exec(line);
    if (hunk) {
      inHunk = true;
      oldNo = Number(hunk[1]);
      newNo = Number(hunk[2]);
      rows.push({ kind: "hunk", text: line, oldNo: null, newNo: null });
      continue;
    }
    if (!inHunk || line === "") continue;
    const rest = line.slice(1);
    switch (line[0]) {
      case "+":
        rows.push({ kind: "add", text: rest, oldNo: null, newNo: newNo++ });
        break;
      case "-":
        rows.push({ kind: "del", text: rest, oldNo: oldNo++, newNo: null });
        break;
      case "\\":
        rows.push({ kind: "note", text: rest.trim(), oldNo: null, newNo: null });
        break;
      default:
        rows.push({ kind: "ctx", text: rest, oldNo: oldNo++, newNo: newNo++ });
    }
  }
  return rows;
}
