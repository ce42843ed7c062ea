/** The answers of the project commands: changed files' counts and diffs, the pull request's state. */
import { isPlainObject } from "../../base/values";

export type DiffState = "changed" | "new" | "deleted" | "clean" | "missing";

export interface DiffStat {
  path: string;
  state: DiffState;
  added: number;
  removed: number;
  binary: boolean;
  tooBig: boolean;
}

export interface FileDiff extends DiffStat {
  text: string;
  truncated: boolean;
}

const STATES: readonly DiffState[] = ["changed", "new", "deleted", "clean", "missing"];

const count = (v: unknown) => (typeof v === "number" && Number.isSafeInteger(v) && v >= 0 ? v : 0);

function readStat(v: unknown): DiffStat | null {
  if (!isPlainObject(v) || typeof v.path !== "string" || !STATES.includes(v.state as DiffState)) return null;
  return { path: v.path, state: v.state as DiffState, added: count(v.added), removed: count(v.removed), binary: v.binary === true, tooBig: v.tooBig === true };
}

/** `git_diff_stats`'s answer as a map by path (at most the 100 the command answers). */
export function readDiffStats(answer: unknown): Map<string, DiffStat> {
  const out = new Map<string, DiffStat>();
  for (const v of Array.isArray(answer) ? answer.slice(0, 100) : []) {
    const stat = readStat(v);
    if (stat) out.set(stat.path, stat);
  }
  return out;
}

/** `git_diff_file`'s answer, or null when it is not one. */
export function readFileDiff(answer: unknown): FileDiff | null {
  const stat = readStat(answer);
  if (!stat || !isPlainObject(answer)) return null;
  return { ...stat, text: typeof answer.text === "string" ? answer.text : "", truncated: answer.truncated === true };
}

export interface ExistingPr {
  url: string;
  number: number;
  state: string;
}

export interface PrStatus {
  gh: "ausente" | "sin-sesion" | "listo";
  github: boolean;
  branch: string | null;
  base: string | null;
  onBase: boolean;
  ahead: number | null;
  existing: ExistingPr | null;
  suggestedTitle: string;
  suggestedBody: string;
}

const text = (v: unknown) => (typeof v === "string" ? v : null);

/** `pr_status`'s answer, or null when it is not one. */
export function readPrStatus(answer: unknown): PrStatus | null {
  if (!isPlainObject(answer)) return null;
  const gh = answer.gh;
  if (gh !== "ausente" && gh !== "sin-sesion" && gh !== "listo") return null;
  const e = answer.existing;
  const existing =
    isPlainObject(e) && typeof e.url === "string" && typeof e.number === "number" && Number.isSafeInteger(e.number)
      ? { url: e.url, number: e.number, state: text(e.state) ?? "" }
      : null;
  const ahead = answer.ahead;
  return {
    gh,
    github: answer.github === true,
    branch: text(answer.branch),
    base: text(answer.base),
    onBase: answer.onBase === true,
    ahead: typeof ahead === "number" && Number.isSafeInteger(ahead) && ahead >= 0 ? ahead : null,
    existing,
    suggestedTitle: text(answer.suggestedTitle) ?? "",
    suggestedBody: text(answer.suggestedBody) ?? "",
  };
}

export const PR_URL_INVALID = "GitHub devolvió un enlace de PR no válido.";
const GITHUB_HOST = "github.com";
const PR_URL = new RegExp(`^https://${GITHUB_HOST.replace(/\./g, "\\.")}/[^/?#]+/[^/?#]+/pull/([1-9][0-9]*)$`);

/** The address `pr_create` answered, as an open pull request; throws when it is not one. */
export function parseCreatedPrUrl(answer: unknown): ExistingPr {
  const m = typeof answer === "string" ? PR_URL.exec(answer) : null;
  const number = m ? Number(m[1]) : NaN;
  if (!m || !Number.isSafeInteger(number)) throw PR_URL_INVALID;
  return { url: answer as string, number, state: "OPEN" };
}

export interface GitInfo {
  repo: boolean;
  branch: string | null;
  main: string | null;
  changed: number | null;
  /** HEAD's commit id. */
  head: string | null;
}

/** `git_info`'s answer, or null when it is not one. */
export function readGitInfo(v: unknown): GitInfo | null {
  if (!isPlainObject(v)) return null;
  const text = (x: unknown) => (typeof x === "string" && x.trim() !== "" ? x : null);
  return {
    repo: v.repo === true,
    branch: text(v.branch),
    main: text(v.main),
    changed: typeof v.changed === "number" && Number.isFinite(v.changed) ? v.changed : null,
    head: typeof v.head === "string" && /^(?:[0-9a-f]{40}|[0-9a-f]{64})$/.test(v.head) ? v.head : null,
  };
}

/** Fingerprints kept in one answer's meta; files past them are not taken by a later commit. */
const DIGESTS_MAX = 500;
const FINGERPRINT = /^(?:enlace:)?[0-9a-f]{64}$/;

/** `git_changes`'s answer: the change lines, and with digests asked for, the fingerprints of the changed files. */
export function readChanges(answer: unknown): { changed: string[]; digests: Record<string, string> } {
  const lines = Array.isArray(answer) ? answer : isPlainObject(answer) && Array.isArray(answer.changes) ? answer.changes : [];
  const changed = lines.filter((l): l is string => typeof l === "string" && l.trim() !== "");
  const digests: Record<string, string> = {};
  const given = isPlainObject(answer) && isPlainObject(answer.digests) ? answer.digests : {};
  for (const [path, print] of Object.entries(given).slice(0, DIGESTS_MAX)) {
    if (typeof print === "string" && FINGERPRINT.test(print)) digests[path] = print;
  }
  return { changed, digests };
}

/** A file `attach_file` copied into the project: its path there, its name, and whether it is a design. */
export interface AttachedFile {
  path: string;
  name: string;
  kind: "file" | "design";
}

/** The attachment `attach_file` answered for the file it copied (`source`), or null. */
export function readAttached(answer: unknown, args: { source: string }): AttachedFile | null {
  if (!isPlainObject(answer) || typeof answer.path !== "string" || !answer.path) return null;
  const name = typeof answer.name === "string" && answer.name ? answer.name : lastPart(args.source);
  return { path: answer.path, name, kind: answer.kind === "design" ? "design" : "file" };
}

/** The last part of a path, either separator. */
export function lastPart(path: string): string {
  return path.split(/[\\/]/).filter(Boolean).pop() ?? path;
}

/** What `read_attachment` answers, once read. */
export type ViewResult = { kind: "image"; mime: string; dataUrl: string } | { kind: "text"; mime: string; text: string };

export function readViewResult(answer: unknown): ViewResult | null {
  if (!isPlainObject(answer) || typeof answer.mime !== "string") return null;
  if (answer.kind === "image" && typeof answer.dataUrl === "string") return { kind: "image", mime: answer.mime, dataUrl: answer.dataUrl };
  if (answer.kind === "text" && typeof answer.text === "string") return { kind: "text", mime: answer.mime, text: answer.text };
  return null;
}

/** `read_capture`'s answer: a PNG data URL, or null when it is none. */
export const readPngDataUrl = (answer: unknown): string | null =>
  typeof answer === "string" && answer.startsWith("data:image/png;base64,") ? answer : null;
