/**
 * Searching the account's history: messages, threads, decisions, memory and
 * private results through the backend's full-text function, with a reduced
 * fall-back over titles and texts for backends whose schema lacks it; and
 * the local proposals, which live in the data folder and are searched here
 * and merged with the backend's hits.
 *
 * Snippets carry highlight marks: U+E000 opens and U+E001 closes a
 * highlighted stretch.
 */
import { identityKey, type Identity } from "../base/identity";
import { isPlainObject } from "../base/values";
import type { ProposalRecord } from "../ipc/readers";
import type { DataMemory, Row } from "./rows";
import { isMissingFunction } from "./failures";

export { HIT_KINDS, MATCH_START as MARK_OPEN, MATCH_END as MARK_CLOSE } from "../base/historySearch";
export type { HitKind, HistoryHit as SearchHit, HistoryAnswer as SearchAnswer } from "../base/historySearch";
import { HIT_KINDS, MATCH_START as MARK_OPEN, MATCH_END as MARK_CLOSE, type HitKind, type HistoryHit as SearchHit, type HistoryAnswer as SearchAnswer } from "../base/historySearch";

/** The kinds' labels, in the order they are offered. */
export const KIND_LABELS: Record<HitKind, string> = {
  mensaje: "Mensajes",
  hilo: "Hilos",
  decision: "Decisiones",
  memoria: "Memoria",
  resultado: "Resultados",
  propuesta: "Propuestas",
};

export interface SearchOptions {
  /** 40 when absent; bounded to 1..100. */
  limit?: number;
  /** Only these kinds ("propuesta" is never the backend's); all when absent or null. */
  kinds?: readonly HitKind[] | null;
  projectId?: string | null;
}

/** A proposal as the data folder keeps it. */
export interface LocalProposal {
  id: string;
  projectId: string | null;
  threadId: string | null;
  title: string;
  summary: string;
  content: string;
  createdAt: string | number;
}

export const MAX_QUERY = 200;
export const MERGED_LIMIT = 40;
const FALLBACK_ROWS = 20;

const codePoints = (s: string) => Array.from(s);
const collapse = (s: string) => s.trim().replace(/\s+/g, " ");
const withoutMarks = (s: string) => s.replace(/[\uE000\uE001]/g, "");

/** Trimmed, blanks collapsed, at most 200 characters; "" when shorter than 2 (no query). */
export function queryText(text: string): string {
  const q = codePoints(collapse(text)).slice(0, MAX_QUERY).join("");
  return codePoints(q).length < 2 ? "" : q;
}

/** The fall-back's term: the characters that mean something to the table filters become blanks. */
export function fallbackTerm(query: string): string {
  const plain = query.replace(/[*%_,()"\\\uE000\uE001\u0000-\u001f\u007f-\u009f]/g, " ");
  const term = codePoints(collapse(plain)).slice(0, MAX_QUERY).join("");
  return codePoints(term).length < 2 ? "" : term;
}

/** Up to 70 characters before the term and 170 after it, the term marked; the start of the text when absent. */
export function snippetAround(text: string, term: string): string {
  const plain = withoutMarks(text);
  const at = term === "" ? -1 : plain.toLowerCase().indexOf(term.toLowerCase());
  if (at < 0) return plain.slice(0, 240);
  let start = Math.max(0, at - 70);
  let end = Math.min(plain.length, at + term.length + 170);
  // Cut at words: a part word at either edge goes.
  if (start > 0 && /\S/.test(plain[start - 1]!)) {
    const blank = plain.slice(start, at).search(/\s/);
    if (blank >= 0) start += blank + 1;
  }
  if (end < plain.length && /\S/.test(plain[end]!)) {
    const blank = plain.slice(at + term.length, end).search(/\s\S*$/);
    if (blank >= 0) end = at + term.length + blank;
  }
  return (
    (start > 0 ? "… " : "") +
    plain.slice(start, at) +
    MARK_OPEN +
    plain.slice(at, at + term.length) +
    MARK_CLOSE +
    plain.slice(at + term.length, end) +
    (end < plain.length ? " …" : "")
  );
}

/** The limit asked for, as a whole number of 1 to 100; 40 for anything that is not a finite number. */
export function searchLimit(limit: unknown): number {
  if (typeof limit !== "number" || !Number.isFinite(limit)) return MERGED_LIMIT;
  return Math.min(100, Math.max(1, Math.trunc(limit)));
}

const text = (v: unknown): string => (typeof v === "string" ? v : v === null || v === undefined ? "" : String(v));
const textOrNull = (v: unknown): string | null => (typeof v === "string" && v !== "" ? v : null);
const isKind = (v: unknown): v is HitKind => typeof v === "string" && (HIT_KINDS as readonly string[]).includes(v);

/** A row of the search function; rows without a known kind or an id are left out. */
function readFunctionRow(r: unknown): SearchHit | null {
  if (!isPlainObject(r) || !isKind(r.tipo) || (typeof r.id !== "string" && typeof r.id !== "number")) return null;
  return {
    kind: r.tipo,
    id: String(r.id),
    projectId: textOrNull(r.project_id),
    threadId: textOrNull(r.thread_id),
    title: text(r.titulo),
    snippet: text(r.fragmento),
    createdAt: text(r.creado),
    rank: typeof r.rango === "number" && Number.isFinite(r.rango) ? r.rango : 0,
  };
}

function timeOf(iso: string): number {
  const t = Date.parse(iso);
  return Number.isNaN(t) ? -Infinity : t;
}

/** Rank (higher first), then time (newer first), then kind and id as text. */
export function compareHits(a: SearchHit, b: SearchHit): number {
  if (a.rank !== b.rank) return b.rank - a.rank;
  const ta = timeOf(a.createdAt);
  const tb = timeOf(b.createdAt);
  if (ta !== tb) return tb > ta ? 1 : -1;
  if (a.kind !== b.kind) return a.kind < b.kind ? -1 : 1;
  return a.id < b.id ? -1 : a.id > b.id ? 1 : 0;
}

function isoOf(v: string | number): string {
  const d = new Date(v);
  return Number.isNaN(d.getTime()) ? text(v) : d.toISOString();
}

/** Proposals whose title, summary or content (first that matches) holds the query. */
export function proposalHits(proposals: readonly LocalProposal[], query: string): SearchHit[] {
  const q = queryText(query).toLowerCase();
  if (q === "") return [];
  const hits: SearchHit[] = [];
  for (const p of proposals) {
    const fields: Array<[string, number]> = [
      [p.title, 0.3],
      [p.summary, 0.2],
      [withoutMarks(p.content), 0.1],
    ];
    const found = fields.find(([f]) => f.toLowerCase().includes(q));
    if (!found) continue;
    hits.push({
      kind: "propuesta",
      id: p.id,
      projectId: p.projectId,
      threadId: p.threadId,
      title: p.title,
      snippet: snippetAround(found[0], q),
      createdAt: isoOf(p.createdAt),
      rank: found[1],
    });
  }
  return hits;
}

/** The records `proposal_list` gave, as the search takes them; none when the answer was no list. */
export function readLocalProposals(records: readonly ProposalRecord[] | null): LocalProposal[] {
  return (records ?? [])
    .map((p) => ({
      id: p.id,
      projectId: textOrNull(p.projectId),
      threadId: textOrNull(p.threadId),
      title: text(p.title),
      summary: text(p.summary),
      content: text(p.content),
      createdAt: typeof p.createdAt === "number" || typeof p.createdAt === "string" ? p.createdAt : "",
    }));
}

/** The backend's hits and the proposals' (of the chosen project only), in order, at most 40. */
export function mergeHits(remote: readonly SearchHit[], proposals: readonly SearchHit[], projectId: string | null): SearchHit[] {
  const own = projectId === null ? proposals : proposals.filter((p) => p.projectId === projectId);
  return [...remote, ...own].sort(compareHits).slice(0, MERGED_LIMIT);
}

/** A project as the search lists it: whether it lives on this machine decides what opens. */
export interface SearchProject {
  id: string;
  name: string;
  here: boolean;
}

/** What the search needs of the data layer it is part of. */
export interface SearchPrimitives {
  rpc(fn: string, body: unknown): Promise<unknown>;
  get(table: string, query: string): Promise<Row[]>;
  identityNow(): Identity | null;
  assertStillCurrent(identity: Identity | null): void;
  memory: DataMemory;
}

export function createHistorySearch(p: SearchPrimitives) {
  async function fallback(query: string, kinds: readonly HitKind[] | null, projectId: string | null, limit: number): Promise<SearchAnswer> {
    const term = fallbackTerm(query);
    if (term === "") return { hits: [], reduced: true };
    const pattern = encodeURIComponent(`*${term}*`);
    const tail =
      (projectId !== null ? `&project_id=eq.${encodeURIComponent(projectId)}` : "") + `&order=created_at.desc,id.desc&limit=${FALLBACK_ROWS}`;
    const wants = (k: HitKind) => kinds === null || kinds.includes(k);
    const hit = (kind: HitKind, r: Row, title: string, body: string, threadId: unknown, createdAt: unknown): SearchHit => ({
      kind,
      id: text(r.id),
      projectId: textOrNull(r.project_id),
      threadId: textOrNull(threadId),
      title,
      snippet: snippetAround(body, term),
      createdAt: text(createdAt),
      rank: 0.1,
    });
    const none = Promise.resolve([] as SearchHit[]);
    const [threads, decisions, memory] = await Promise.all([
      wants("hilo")
        ? p
            .get("threads", `select=id,project_id,title,updated_at&title=ilike.${pattern}${tail}`)
            .then((rows) => rows.map((r) => hit("hilo", r, text(r.title), text(r.title), r.id, r.updated_at)))
        : none,
      wants("decision")
        ? p
            .get(
              "decisions",
              `select=id,project_id,thread_id,code,title,why,created_at&or=(code.ilike.${pattern},title.ilike.${pattern},why.ilike.${pattern})${tail}`,
            )
            .then((rows) =>
              rows.map((r) =>
                hit("decision", r, `${text(r.code)} · ${text(r.title)}`, [text(r.code), text(r.title), text(r.why)].join(" "), r.thread_id, r.created_at),
              ),
            )
        : none,
      wants("memoria")
        ? p
            .get("memory", `select=id,project_id,kind,text,created_at&text=ilike.${pattern}${tail}`)
            .then((rows) => rows.map((r) => hit("memoria", r, text(r.kind), text(r.text), null, r.created_at)))
        : none,
    ]);
    const hits = [...threads, ...decisions, ...memory].sort(compareHits).slice(0, limit);
    return { hits, reduced: true };
  }

  /**
   * The backend's part of a search: the search function, or once this
   * account's backend was found without it, the reduced fall-back.
   */
  async function search(text: string, options: SearchOptions = {}): Promise<SearchAnswer> {
    const query = queryText(text);
    if (query === "") return { hits: [], reduced: false };
    const limit = searchLimit(options.limit ?? MERGED_LIMIT);
    let kinds: HitKind[] | null = null;
    if (options.kinds !== undefined && options.kinds !== null) {
      kinds = [...new Set(options.kinds)].filter((k) => k !== "propuesta");
      if (kinds.length === 0) return { hits: [], reduced: false };
    }
    const projectId = options.projectId ?? null;
    const identity = p.identityNow();
    const key = identityKey(identity);
    if (key === "" || p.memory.searchMissing !== key) {
      try {
        const rows = await p.rpc("savrun_buscar", { buscar: query, tipos: kinds, proyecto: projectId, max_filas: limit });
        p.assertStillCurrent(identity);
        const list = Array.isArray(rows) ? rows.slice(0, limit) : [];
        return { hits: list.map(readFunctionRow).filter((h): h is SearchHit => h !== null), reduced: false };
      } catch (err) {
        p.assertStillCurrent(identity);
        if (!isMissingFunction(err)) throw err;
        p.memory.searchMissing = key;
      }
    }
    return fallback(query, kinds, projectId, limit);
  }

  /** Every project of the account, marked whether it is on this machine. */
  async function projects(): Promise<SearchProject[]> {
    const device = p.memory.deviceId;
    const rows = await p.get("projects", "select=id,name,device_id&order=created_at.asc");
    return rows
      .filter((r) => typeof r.id === "string")
      .map((r) => ({ id: r.id as string, name: text(r.name), here: device !== null && r.device_id === device }));
  }

  return { search, projects };
}

/** What a caller needs of the data layer to search. */
export interface Searchable {
  search(text: string, options?: SearchOptions): Promise<SearchAnswer>;
}

/**
 * The whole history search as the search screen and the command palette
 * run it: the backend's hits for the layer's account and the matching local
 * proposals, merged and cut to 40.
 */
export async function searchHistory(
  db: Searchable,
  text: string,
  options: { projectId?: string | null; proposals?: readonly LocalProposal[] } = {},
): Promise<SearchAnswer> {
  const projectId = options.projectId ?? null;
  const remote = await db.search(text, { projectId, limit: MERGED_LIMIT });
  const local = proposalHits(options.proposals ?? [], text);
  return { hits: mergeHits(remote.hits, local, projectId), reduced: remote.reduced };
}
