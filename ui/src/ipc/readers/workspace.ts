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
