/**
 * The composer's text rules: the "@" or "/" token at the caret, the
 * suggestions it offers, what choosing one does to the text, the chips of
 * mentioned agents and requested skills, and the effort picked by a click.
 */
import { AGENT_CATALOG, agentEntry, type AgentId } from "../base/agentCatalog";
import { withoutAccents } from "../orchestration/text";

export interface Trigger {
  trigger: "@" | "/";
  query: string;
  start: number;
  end: number;
}

export interface ChatTool {
  name: string;
  label: string;
  on: boolean;
}

export interface SkillItem {
  id: string;
  name: string;
  description: string;
}

export interface Suggestion {
  kind: "agent" | "tool" | "skill";
  key: string;
  label: string;
  detail: string;
  insert?: string;
  on?: boolean;
}

export const SUGGESTIONS_MAX = 8;
const WORD = /[\p{L}\p{N}_-]/u;
const isWord = (c: string | undefined) => c !== undefined && WORD.test(c);
const fold = (t: string) => withoutAccents(t.toLowerCase());

export function findTrigger(text: string, caret: number): Trigger | null {
  let start = caret;
  while (start > 0 && isWord(text[start - 1])) start -= 1;
  const mark = text[start - 1];
  if (mark !== "@" && mark !== "/") return null;
  const before = text[start - 2];
  if (mark === "@" && before !== undefined && !/\s/.test(before)) return null;
  if (mark === "/" && before !== undefined && before !== "\n") return null;
  let end = caret;
  while (end < text.length && isWord(text[end])) end += 1;
  return { trigger: mark, query: text.slice(start, end).toLowerCase(), start: start - 1, end };
}

const TOOL_WORDS = ["mcp", "conector", "conectores", "herramienta", "herramientas"];

export function suggestionsFor(
  t: Trigger,
  ctx: { enabled: readonly AgentId[]; available: readonly AgentId[]; tools: readonly ChatTool[]; skills: readonly SkillItem[] },
): Suggestion[] {
  const q = fold(t.query);
  const out: Suggestion[] = [];
  if (t.trigger === "@") {
    for (const e of AGENT_CATALOG) {
      if (!ctx.enabled.includes(e.id)) continue;
      if (q !== "" && !e.aliases.some((a) => fold(a).includes(q)) && !fold(e.name).includes(q)) continue;
      out.push({ kind: "agent", key: e.id, label: `@${e.aliases[0]}`, detail: e.role, insert: `@${e.aliases[0]} `, on: ctx.available.includes(e.id) });
    }
    return out.slice(0, SUGGESTIONS_MAX);
  }
  const allTools = TOOL_WORDS.some((w) => w.startsWith(q));
  for (const tool of ctx.tools) {
    if (!allTools && !fold(tool.name).includes(q) && !fold(tool.label).includes(q)) continue;
    out.push({
      kind: "tool",
      key: tool.name,
      label: `/${tool.name}`,
      detail: `${tool.label} · ${tool.on ? "activo" : "se activa para este chat"}`,
      on: tool.on,
    });
  }
  const idTail = (id: string) => fold(id.slice(id.lastIndexOf(":") + 1));
  let filter: ((s: SkillItem) => boolean) | null;
  if ("skill".startsWith(q)) filter = () => true;
  else if (q.startsWith("skills") || q.startsWith("skill")) {
    const rest = q.replace(/^skills?/, "");
    filter = (s) => rest === "" || idTail(s.id).includes(rest) || fold(s.name).includes(rest);
  } else filter = (s) => idTail(s.id).includes(q) || fold(s.name).includes(q);
  for (const s of ctx.skills) {
    if (!filter(s)) continue;
    out.push({
      kind: "skill",
      key: s.id,
      label: `/${s.id.slice(s.id.lastIndexOf(":") + 1)}`,
      detail: s.description || s.name,
      insert: `Usa la skill «${s.name}». `,
    });
  }
  return out.slice(0, SUGGESTIONS_MAX);
}

/** The text after choosing a suggestion, and where the caret goes. */
export function applySuggestion(text: string, t: Trigger, s: Suggestion): { text: string; caret: number } {
  const insert = s.kind === "tool" ? "" : (s.insert ?? "");
  let after = text.slice(t.end);
  if (after.startsWith(" ") && (insert.endsWith(" ") || insert === "")) after = after.slice(1);
  const head = text.slice(0, t.start) + insert;
  return { text: head + after, caret: head.length };
}

const MENTION = /(^|\s)@([\p{L}\p{N}_-]+)/gu;
const SKILL = /Usa la skill «([^»\n]+)»\.? ?/g;

export interface Chip {
  kind: "agent" | "skill";
  key: string;
  label: string;
}

export function chipsOf(text: string): Chip[] {
  const chips: Chip[] = [];
  for (const m of text.matchAll(MENTION)) {
    const alias = fold(m[2]!);
    const e = AGENT_CATALOG.find((x) => x.aliases.includes(alias));
    if (e && !chips.some((c) => c.kind === "agent" && c.key === e.id)) chips.push({ kind: "agent", key: e.id, label: `@${e.name}` });
  }
  for (const m of text.matchAll(SKILL)) {
    if (!chips.some((c) => c.kind === "skill" && c.key === m[1])) chips.push({ kind: "skill", key: m[1]!, label: m[1]! });
  }
  return chips;
}

/** The text without the chip's mention (and one blank after it) or skill sentence. */
export function removeChip(text: string, chip: Chip): string {
  if (chip.kind === "skill") return text.replace(SKILL, (whole, name: string) => (name === chip.key ? "" : whole));
  const aliases = agentEntry(chip.key as AgentId).aliases;
  return text.replace(/(^|\s)@([\p{L}\p{N}_-]+) ?/gu, (whole, lead: string, word: string) =>
    aliases.includes(fold(word)) ? lead : whole,
  );
}

/** The effort level a click at x on a control of this width picks. */
export function effortAt(x: number, width: number): number {
  if (!(width > 0)) return 2;
  return Math.min(4, Math.max(0, Math.floor((x * 5) / width)));
}
