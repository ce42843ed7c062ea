/** The texts of proposals: their headings, file names, ages and statuses. */
import { formatRelative } from "../base/format";

const lf = (text: string) => text.replace(/\r\n/g, "\n");

/** The text as it is when it starts with a level-1 heading, else "# <title>" and the text. */
export function withTitleHeading(proposal: { title: string }, text: string): string {
  return /^\s*#[ \t]/.test(text) ? text : `# ${proposal.title}\n\n${text}`;
}

const plainHeading = (text: string) => text.replace(/[*_`]/g, "").trim();

/** The text without a first heading that only repeats the title. */
export function stripTitleHeading(text: string, title: string): string {
  const m = /^\s*#+[ \t]+([^\n]*)\n+/.exec(lf(text));
  if (!m || plainHeading(m[1]!) !== plainHeading(title)) return text;
  return lf(text).slice(m[0].length);
}

/** Without accents, lower case, a-z and 0-9 joined by "-", at most 60 characters; "propuesta" when empty. */
export function proposalFileSlug(title: string): string {
  const slug = title
    .normalize("NFD")
    .replace(/[\u0300-\u036f]/g, "")
    .toLowerCase()
    .replace(/[^a-z0-9]+/g, "-")
    .replace(/^-/, "")
    .replace(/-$/, "")
    .slice(0, 60);
  return slug || "propuesta";
}

/** "ahora", "hace 5 min", "hace 2 h", "ayer", "hace 3 d". */
export const relativeAge = (ms: number, now = Date.now()) => formatRelative(ms, now, "pending");

export interface StatusStyle {
  label: string;
  color: string;
  border: string;
  background: string;
  live: boolean;
}

export const PROPOSAL_STATUS_STYLES: Record<string, StatusStyle> = {
  pending: { label: "Pendiente", color: "var(--accent)", border: "var(--accent)", background: "var(--info-bg)", live: false },
  approved: { label: "Aprobada", color: "var(--text)", border: "var(--border)", background: "transparent", live: false },
  running: { label: "En curso", color: "var(--text)", border: "var(--border)", background: "var(--surface-2)", live: true },
  done: { label: "Hecha", color: "var(--ok)", border: "oklch(0.6 0.12 150 / 0.35)", background: "transparent", live: false },
  discarded: { label: "Descartada", color: "var(--text-muted)", border: "var(--border)", background: "transparent", live: false },
};

/** The list's status chips, in order; approved ones show only under "Todas". */
export const STATUS_FILTERS: ReadonlyArray<[string, string]> = [
  ["all", "Todas"],
  ["pending", "Pendiente"],
  ["running", "En curso"],
  ["done", "Hecha"],
  ["discarded", "Descartada"],
];
