/**
 * The command palette without drawing: its commands, their ranking for what
 * is typed, the query that goes to the history search, the local proposals'
 * hits, which hits may be opened, and the search's timing (`PaletteSearch`).
 */
import type { HistoryAnswer, HistoryHit, HistorySearch } from "../base/historySearch";
import { compareHits, proposalHits, queryText } from "../data/search";
import { identityKey, type Identity } from "../base/identity";
import { StateStore } from "../base/stateStore";
import type { CommandContext, PaletteCommand, PaletteEntry, PaletteGroup } from "../base/contribution";

export const SEARCH_QUIET_MS = 250;
export const HISTORY_LIMIT = 8;
export const COMMANDS_LIMIT = 8;

export const GROUP_TITLES: Record<PaletteGroup, string> = { irA: "Ir a", ajustes: "Ajustes", acciones: "Acciones" };

/** The features' commands (`PaletteEntry` of their contributions), in the table's order (`at`); those that do not apply here are left out. */
export function paletteCommands(context: CommandContext, entries: readonly PaletteEntry[]): PaletteCommand[] {
  return [...entries].sort((a, b) => a.at - b.at).flatMap((entry) => {
    const command = entry.command(context);
    return command ? [command] : [];
  });
}

/** For comparing: decomposed, combining marks removed, lower case ("Configuración" → "configuracion"). */
export const fold = (text: string): string => text.normalize("NFD").replace(/\p{M}/gu, "").toLowerCase();

const words = (text: string) => text.split(/\s+/).filter(Boolean);

function wordScore(word: string, cmd: PaletteCommand): number {
  const label = fold(cmd.label);
  if (label === word) return 100;
  if (label.startsWith(word)) return 80;
  if (label.split(/[\s/·-]+/).some((w) => w.startsWith(word))) return 60;
  if (label.includes(word)) return 40;
  const keywords = words(fold(cmd.keywords));
  if (keywords.some((k) => k.startsWith(word))) return 30;
  if (fold(cmd.keywords).includes(word)) return 20;
  if (fold(GROUP_TITLES[cmd.group]).includes(word)) return 10;
  return 0;
}

export interface PaletteSection<T> {
  title: string;
  items: T[];
}

/**
 * The commands for what is typed: with words, those that match every word,
 * best first (ties in the table's order), at most 8, in one section
 * "Comandos"; without, all of them in "Ir a", "Ajustes" and "Acciones".
 */
export function rankCommands(commands: readonly PaletteCommand[], typed: string): PaletteSection<PaletteCommand>[] {
  const typedWords = words(fold(typed));
  if (typedWords.length === 0) {
    return (Object.keys(GROUP_TITLES) as PaletteGroup[])
      .map((g) => ({ title: GROUP_TITLES[g], items: commands.filter((c) => c.group === g) }))
      .filter((s) => s.items.length > 0);
  }
  const scored = commands
    .map((cmd, index) => {
      const scores = typedWords.map((w) => wordScore(w, cmd));
      return { cmd, index, score: scores.includes(0) ? 0 : scores.reduce((a, b) => a + b, 0) / scores.length };
    })
    .filter((s) => s.score > 0)
    .sort((a, b) => b.score - a.score || a.index - b.index)
    .slice(0, COMMANDS_LIMIT)
    .map((s) => s.cmd);
  return scored.length > 0 ? [{ title: "Comandos", items: scored }] : [];
}

/** Trimmed, blanks collapsed, 200 characters; "" below two characters (no history search). */
export const normalizeQuery = queryText;

/** The loaded proposals that contain the query: by title (0.3), summary (0.2) or content (0.1). */
export const matchProposals = proposalHits;

const unmarked = (text: string) => text.replace(/[\uE000\uE001]/g, "").replace(/^…\s*|\s*…$/g, "").trim();

/**
 * Hits that would show the same line once: the same item found twice, and a
 * thread found by its title when one of its messages, the request that gave
 * the title, is found with the same words.
 */
function distinctHits(hits: HistoryHit[]): HistoryHit[] {
  const seen = new Set<string>();
  const messageTexts = new Map<string, string[]>();
  for (const h of hits) {
    if (h.kind === "mensaje" && h.threadId) messageTexts.set(h.threadId, [...(messageTexts.get(h.threadId) ?? []), unmarked(h.snippet)]);
  }
  return hits.filter((h) => {
    const key = `${h.kind}:${h.id}`;
    if (seen.has(key)) return false;
    seen.add(key);
    if (h.kind !== "hilo" || !h.threadId) return true;
    const title = unmarked(h.title);
    return !(messageTexts.get(h.threadId) ?? []).some((text) => title !== "" && text.startsWith(title));
  });
}

/** Backend and local hits, in the search's order, each line once; 8 at most. */
export function mergeHits(...lists: HistoryHit[][]): HistoryHit[] {
  return distinctHits(lists.flat().sort(compareHits)).slice(0, HISTORY_LIMIT);
}

/** Characters kept before the first match of a snippet shown on one line. */
export const SNIPPET_LEAD = 24;

/** A snippet cut in front so that its first match shows on a one-line row. */
export function snippetAtMatch(snippet: string, lead = SNIPPET_LEAD): string {
  const at = snippet.indexOf("\uE000");
  if (at <= lead + 2) return snippet;
  const before = Array.from(snippet.slice(0, at));
  if (before.length <= lead + 2) return snippet;
  let kept = before.slice(-lead).join("");
  // Cut at a word: a part word in front goes, unless the whole lead is one word.
  if (!/\s/.test(before[before.length - lead - 1] ?? " ")) {
    const blank = kept.search(/\s/);
    if (blank >= 0) kept = kept.slice(blank);
  }
  return `… ${kept.trimStart()}${snippet.slice(at)}`;
}

export interface Presence {
  /** Projects whose folders exist on this machine; null while being checked. */
  present: ReadonlySet<string> | null;
  /** The account's project ids. */
  listed: ReadonlySet<string>;
}

export const OTHER_MACHINE = "Otro equipo";
export const CHECKING_PROJECTS = "Comprobando tus proyectos en este equipo…";
export const CANNOT_OPEN = "Apertura no disponible";

/** Why a hit cannot be opened here; null when it can. */
export function hitBlock(hit: HistoryHit, { present, listed }: Presence): string | null {
  if (!hit.projectId && hit.kind === "propuesta") return null;
  if (hit.kind === "resultado" && hit.projectId && listed.has(hit.projectId)) return null;
  if (hit.projectId && present?.has(hit.projectId)) {
    if (hit.kind === "decision" || hit.kind === "memoria" || hit.kind === "propuesta" || hit.threadId) return null;
    return CANNOT_OPEN;
  }
  if (!hit.projectId) return CANNOT_OPEN;
  if (present === null) return CHECKING_PROJECTS;
  return OTHER_MACHINE;
}

export interface SearchState {
  /** The normalised query the state is about ("" none). */
  query: string;
  status: "idle" | "pending" | "done" | "failed";
  hits: HistoryHit[];
  reduced: boolean;
}

/**
 * The palette's history search: each change of the query cancels what was
 * pending and forgets another query's hits; the search goes out after 250 ms
 * of quiet, and its answer counts only while it is still the latest request
 * for the same account and query.
 */
export class PaletteSearch extends StateStore<SearchState> {
  private timer: ReturnType<typeof setTimeout> | null = null;
  private counter = 0;

  constructor(
    private readonly search: HistorySearch | null,
    private readonly identity: () => Identity | null,
    private readonly localHits: (query: string) => HistoryHit[] = () => [],
  ) {
    super({ query: "", status: "idle", hits: [], reduced: false });
  }

  setQuery(query: string): void {
    if (query === this.state.query) return;
    this.cancel();
    if (query === "" || !this.search) {
      this.set({ query, status: "idle", hits: [], reduced: false });
      return;
    }
    this.set({ query, status: "pending", hits: [], reduced: false });
    this.timer = setTimeout(() => void this.run(query), SEARCH_QUIET_MS);
  }

  cancel(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
    this.counter++;
  }

  private async run(query: string): Promise<void> {
    this.timer = null;
    const identity = this.identity();
    if (!identity || !this.search) return;
    const asked = ++this.counter;
    const key = identityKey(identity);
    const latest = () => asked === this.counter && this.state.query === query && identityKey(this.identity()) === key;
    let answer: HistoryAnswer;
    try {
      answer = await this.search(query, HISTORY_LIMIT, identity);
    } catch {
      if (latest()) this.set({ status: "failed", hits: mergeHits(this.localHits(query)), reduced: false });
      return;
    }
    if (!latest()) return;
    this.set({ status: "done", hits: mergeHits(answer.hits, this.localHits(query)), reduced: answer.reduced });
  }
}
