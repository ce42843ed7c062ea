/** The answers of the code map's commands, read as outside input. */
import { isPlainObject } from "../../base/values";

export interface GraphStatus {
  available: boolean;
  mcp: boolean;
  exists: boolean;
  path: string | null;
  nodes: number | null;
  edges: number | null;
  files: number | null;
  updated: number | null;
  error: string | null;
}

export type NodeKind = "file" | "fn" | "class" | "test" | "other";

export interface NodeSummary {
  id: string;
  label: string;
  kind: NodeKind;
  cluster: string;
  file: string;
  line: string | null;
  degree: number;
}

export interface RelationGroup {
  label: string;
  outgoing: boolean;
  category: string;
  total: number;
  items: NodeSummary[];
}

export interface NodeDetail {
  node: NodeSummary;
  groups: RelationGroup[];
}

export interface GraphOverview {
  nodes: number;
  edges: number;
  files: number;
  clusters: Array<[string, number]>;
}

export interface ModuleSummary {
  name: string;
  files: number;
  nodes: number;
  rep: NodeSummary | null;
}

export interface ModuleList {
  modules: ModuleSummary[];
  links: Array<[string, string, number]>;
}

export interface QueryResult {
  text: string;
  nodes: NodeSummary[];
  tokens: number;
  rawTokens: number;
  files: number;
}

const str = (v: unknown): string => (typeof v === "string" ? v : "");
const num = (v: unknown): number => (typeof v === "number" && Number.isFinite(v) && v >= 0 ? v : 0);
const numOrNull = (v: unknown): number | null => (typeof v === "number" && Number.isFinite(v) ? v : null);
const KINDS: readonly NodeKind[] = ["file", "fn", "class", "test", "other"];
/** More than the native side ever sends: a longer list is not read past this. */
const MAX_LIST = 100_000;

export function readStatus(v: unknown): GraphStatus | null {
  if (!isPlainObject(v)) return null;
  return {
    available: v.available === true,
    mcp: v.mcp === true,
    exists: v.exists === true,
    path: typeof v.path === "string" ? v.path : null,
    nodes: numOrNull(v.nodes),
    edges: numOrNull(v.edges),
    files: numOrNull(v.files),
    updated: numOrNull(v.updated),
    error: typeof v.error === "string" ? v.error : null,
  };
}

export function readSummary(v: unknown): NodeSummary | null {
  if (!isPlainObject(v) || typeof v.id !== "string") return null;
  const kind = KINDS.find((k) => k === v.kind) ?? "other";
  return { id: v.id, label: str(v.label), kind, cluster: str(v.cluster), file: str(v.file), line: typeof v.line === "string" ? v.line : null, degree: num(v.degree) };
}

const summaries = (v: unknown): NodeSummary[] =>
  Array.isArray(v) ? v.slice(0, MAX_LIST).map(readSummary).filter((n): n is NodeSummary => n !== null) : [];

export function readDetail(v: unknown): NodeDetail | null {
  if (!isPlainObject(v)) return null;
  const node = readSummary(v.node);
  if (!node) return null;
  const groups = (Array.isArray(v.groups) ? v.groups.slice(0, MAX_LIST) : []).filter(isPlainObject).map((g) => {
    const items = summaries(g.items);
    return { label: str(g.label), outgoing: g.outgoing === true, category: str(g.category), total: Math.max(num(g.total), items.length), items };
  });
  return { node, groups };
}

export const readSearch = summaries;

const countEntries = (v: unknown): Array<[string, number]> =>
  Array.isArray(v)
    ? v.slice(0, MAX_LIST).filter((e): e is [string, number] => Array.isArray(e) && typeof e[0] === "string" && typeof e[1] === "number")
    : [];

export function readOverview(v: unknown): GraphOverview | null {
  if (!isPlainObject(v)) return null;
  return { nodes: num(v.nodes), edges: num(v.edges), files: num(v.files), clusters: countEntries(v.clusters) };
}

export function readModules(v: unknown): ModuleList {
  if (!isPlainObject(v)) return { modules: [], links: [] };
  const modules = (Array.isArray(v.modules) ? v.modules.slice(0, MAX_LIST) : [])
    .filter(isPlainObject)
    .map((m) => ({ name: str(m.name), files: num(m.files), nodes: num(m.nodes), rep: readSummary(m.rep) }));
  const links = (Array.isArray(v.links) ? v.links.slice(0, MAX_LIST) : []).filter(
    (l): l is [string, string, number] => Array.isArray(l) && typeof l[0] === "string" && typeof l[1] === "string" && typeof l[2] === "number",
  );
  return { modules, links };
}

export function readQuery(v: unknown): QueryResult | null {
  if (!isPlainObject(v)) return null;
  return { text: str(v.text), nodes: summaries(v.nodes), tokens: num(v.tokens), rawTokens: num(v.rawTokens), files: num(v.files) };
}
