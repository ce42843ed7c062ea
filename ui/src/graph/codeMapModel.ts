/**
 * The code map as the screen and the sections read it: the native answers
 * (read as outside input), the fixed names and orders of the screen, and
 * the small rules it draws by (places, relation groups, the lens's columns,
 * the statistics of the question log, the module map's geometry).
 */
import { formatCount, formatInteger, plural } from "../base/format";
import type { GraphLogEntry } from "../orchestration/runs";
import type { GraphOverview, ModuleSummary, NodeDetail, NodeKind, NodeSummary, RelationGroup } from "../ipc/readers/graph";

export type {
  GraphOverview,
  GraphStatus,
  ModuleList,
  NodeDetail,
  NodeKind,
  NodeSummary,
  QueryResult,
  RelationGroup,
} from "../ipc/readers/graph";

// ---- names, orders and colours -------------------------------------------------------

export const KIND_NAMES: Record<NodeKind, string> = {
  file: "Archivo",
  fn: "Función",
  class: "Clase o tipo",
  test: "Prueba",
  other: "Otro",
};

export type RelationSwitch = "imp" | "call" | "struct" | "test";

export const RELATION_SWITCHES: ReadonlyArray<[RelationSwitch, string]> = [
  ["imp", "Importaciones"],
  ["call", "Llamadas"],
  ["struct", "Estructura"],
  ["test", "Pruebas"],
];

export const INCOMING_ORDER = [
  "Lo importan",
  "Importado por",
  "Llamado por",
  "Referenciado por",
  "Implementado por",
  "Heredado por",
  "Definido en",
  "Método de",
  "Reexportado por",
  "Importado (dinámico) por",
  "Casos",
  "Explicado por",
];

export const OUTGOING_ORDER = [
  "Importa de",
  "Importa",
  "Llama a",
  "Hace referencia a",
  "Implementa",
  "Hereda de",
  "Contiene",
  "Métodos",
  "Reexporta",
  "Importa (dinámico)",
  "Caso de",
  "Explica",
];

export type Period = "today" | "week" | "all";

export const PERIODS: ReadonlyArray<{ id: Period; button: string; phrase: string }> = [
  { id: "today", button: "Hoy", phrase: "hoy" },
  { id: "week", button: "7 días", phrase: "en 7 días" },
  { id: "all", button: "Todo", phrase: "en total" },
];

export const MODULE_COLOURS = [
  "oklch(0.62 0.13 30)",
  "oklch(0.58 0.12 250)",
  "oklch(0.6 0.12 150)",
  "oklch(0.66 0.12 85)",
  "oklch(0.6 0.12 320)",
  "oklch(0.6 0.1 200)",
  "oklch(0.55 0.08 110)",
];
export const OTHER_MODULE_COLOUR = "oklch(0.62 0.02 260)";

/** The first seven modules of the overview get the seven colours in order; the others the default one. */
export function moduleColours(overview: GraphOverview | null): (module: string) => string {
  const map = new Map<string, string>();
  (overview?.clusters ?? []).slice(0, MODULE_COLOURS.length).forEach(([name], i) => map.set(name, MODULE_COLOURS[i]!));
  return (module) => map.get(module) ?? OTHER_MODULE_COLOUR;
}

export const GROUP_SHOWN = 5;
export const GROUP_FOLD_ABOVE = 6;
export const BREADCRUMB_KEPT = 20;
export const BREADCRUMB_LABEL = 40;
export const RECENT_SHOWN = 12;
export const FOLDERS_SHOWN = 6;

// ---- texts -----------------------------------------------------------------------------

/** A text cut to n characters keeps n − 1 of them and an ellipsis. */
export function cut(text: string, n: number): string {
  const chars = [...text];
  return chars.length > n ? `${chars.slice(0, n - 1).join("")}…` : text;
}

/** Where a node is: its file, and ":" with the line when there is one. */
export function place(node: NodeSummary): string {
  return node.line ? `${node.file}:${node.line.replace(/^L/, "")}` : node.file;
}

/** Token counts in the short form with millions. */
export const shortTokens = (n: number): string => formatCount(n, true);

/** The side panel's direct relations: the sum of the groups' totals. */
export const directRelations = (detail: NodeDetail): number => detail.groups.reduce((sum, g) => sum + g.total, 0);

/** What "Fijar en memoria" keeps of a node. */
export function pinText(detail: NodeDetail): string {
  const n = detail.node;
  return `\`${n.label}\` — ${place(n)} (${KIND_NAMES[n.kind].toLowerCase()}, ${directRelations(detail)} relaciones en el mapa)`;
}

/** What "Preguntar en el chat" places in the composer for the user to finish. */
export const askText = (node: NodeSummary): string => `Revisa ${node.label} (${place(node)}) y `;

// ---- relation groups and the lens ----------------------------------------------------------

function orderBy(order: readonly string[]) {
  const rank = (label: string) => {
    const i = order.indexOf(label);
    return i < 0 ? order.length : i;
  };
  return <T extends { label: string }>(groups: readonly T[]): T[] =>
    groups
      .map((g, i) => [g, i] as const)
      .sort((a, b) => rank(a[0].label) - rank(b[0].label) || a[1] - b[1])
      .map(([g]) => g);
}

export const orderIncoming = orderBy(INCOMING_ORDER);
export const orderOutgoing = orderBy(OUTGOING_ORDER);

/** The side panel's groups: incoming first, then outgoing, each side in its label order. */
export function sortedGroups(detail: NodeDetail): RelationGroup[] {
  return [...orderIncoming(detail.groups.filter((g) => !g.outgoing)), ...orderOutgoing(detail.groups.filter((g) => g.outgoing))];
}

export interface LensGroup {
  label: string;
  count: number;
  items: NodeSummary[];
}

export interface LensColumns {
  incoming: LensGroup[];
  outgoing: LensGroup[];
  incomingCount: number;
  outgoingCount: number;
}

/**
 * The lens's two columns: the groups whose category is not switched off;
 * with "Pruebas" off, no test items, no groups left empty, and counts of
 * the items shown instead of the groups' totals.
 */
export function lensColumns(detail: NodeDetail, off: ReadonlySet<RelationSwitch>): LensColumns {
  const noTests = off.has("test");
  const groups = detail.groups
    .filter((g) => !off.has(g.category as RelationSwitch))
    .map((g) => {
      const items = noTests ? g.items.filter((i) => i.kind !== "test") : g.items;
      return { label: g.label, outgoing: g.outgoing, count: noTests ? items.length : g.total, items };
    })
    .filter((g) => g.items.length > 0);
  const strip = ({ label, count, items }: LensGroup): LensGroup => ({ label, count, items });
  const incoming = orderIncoming(groups.filter((g) => !g.outgoing)).map(strip);
  const outgoing = orderOutgoing(groups.filter((g) => g.outgoing)).map(strip);
  const sum = (gs: LensGroup[]) => gs.reduce((s, g) => s + g.count, 0);
  return { incoming, outgoing, incomingCount: sum(incoming), outgoingCount: sum(outgoing) };
}

/** The items a group shows: all up to 6, else 5 unless it is unfolded. */
export function shownItems(group: LensGroup, open: boolean): { items: NodeSummary[]; more: number } {
  if (group.items.length <= GROUP_FOLD_ABOVE || open) return { items: group.items, more: 0 };
  return { items: group.items.slice(0, GROUP_SHOWN), more: group.count - GROUP_SHOWN };
}

// ---- the question log's statistics ------------------------------------------------------------

/** When a period starts: local midnight today, local midnight six days earlier, or never. */
export function periodStart(period: Period, now: Date): number {
  if (period === "all") return -Infinity;
  const back = period === "week" ? 6 : 0;
  return new Date(now.getFullYear(), now.getMonth(), now.getDate() - back).getTime();
}

export interface LogStats {
  entries: GraphLogEntry[];
  questions: number;
  askers: number;
  tokens: number;
  rawTokens: number;
}

export function logStats(log: readonly GraphLogEntry[], period: Period, now: Date): LogStats {
  const start = periodStart(period, now);
  const entries = log.filter((e) => e.at >= start);
  const askers = new Set(entries.map((e) => e.agent ?? "")).size;
  return {
    entries,
    questions: entries.length,
    askers,
    tokens: entries.reduce((s, e) => s + e.tokens, 0),
    rawTokens: entries.reduce((s, e) => s + e.rawTokens, 0),
  };
}

export const askersText = (n: number): string => (n === 0 ? "aún ninguna" : `de ${n} ${plural(n, "consultante", "consultantes")}`);

/** "×" and the rounded ratio of raw to returned tokens, at least 1; "—" before any token came back. */
export const savingText = (tokens: number, rawTokens: number): string =>
  tokens === 0 ? "—" : `×${formatInteger(Math.max(1, Math.round(rawTokens / tokens)))}`;

/** How many entries name the node, by its label among their nodes or inside their question. */
export const timesAsked = (entries: readonly GraphLogEntry[], label: string): number =>
  entries.filter((e) => e.nodes.includes(label) || e.q.includes(label)).length;

// ---- the module map --------------------------------------------------------------------------

/** Where module i sits, in percent of the square: the first in the centre, the others on an ellipse. */
export function modulePosition(i: number, n: number): { x: number; y: number } {
  if (i === 0) return { x: 50, y: 50 };
  const angle = (2 * Math.PI * (i - 1)) / Math.max(n - 1, 1) - Math.PI / 2;
  return { x: 50 + 42 * Math.cos(angle), y: 50 + 40 * Math.sin(angle) };
}

/** A long module name is split after its last "/" into two lines. */
export function moduleLines(name: string): string[] {
  const slash = name.lastIndexOf("/");
  if ([...name].length <= 16 || slash < 0) return [name];
  return [name.slice(0, slash + 1), name.slice(slash + 1)];
}

export function moduleSize(m: ModuleSummary): number {
  const lines = [...moduleLines(m.name), `${m.files} archivos`];
  const longest = Math.max(...lines.map((l) => [...l].length));
  return Math.round(Math.max(Math.min(150, 46 + 7 * Math.sqrt(m.files)), 7.4 * longest + 22));
}

export const linkWidth = (count: number, largest: number): number => 1 + (6 * count) / Math.max(largest, 1);

export function moduleTitle(m: ModuleSummary): string {
  return m.rep ? `${m.files} archivos · ${m.nodes} nodos · abre ${m.rep.label}` : `${m.files} archivos`;
}
