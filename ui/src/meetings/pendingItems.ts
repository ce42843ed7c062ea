/**
 * A meeting's pending items: the fenced block in which agents return them,
 * the field rules every list must pass, the table of a summary they can be
 * recovered from, and the cards the "Pendientes" tab keeps (with their
 * analysis, ticket and unconfirmed delivery).
 */
import { isAgentId } from "../base/agentCatalog";
import { isPlainObject } from "../base/values";
import { withoutAccents } from "../orchestration/text";
import { copyLines, type Line } from "./formats";
import { failure } from "../base/errors";

export interface PendienteJunta {
  title: string;
  summary: string;
  responsible: string;
  due: string;
  times: number[];
}

export interface TarjetaPendiente extends PendienteJunta {
  id: string;
  details: string;
  analysis?: { agent: string; at: string; basedOn: string };
  ticket?: { key: string; target: unknown; synced: string };
  delivery?: { target: unknown; state: "creating" | "uncertain" };
}

export interface ListaPendientes {
  key: string;
  revision: number;
  obtained: boolean;
  tasks: TarjetaPendiente[];
}

export const WITHOUT_SPECIFY = "No especificado";
export const MAX_PENDING_ITEMS = 200;
export const MAX_DETAIL = 20_000;

export const BLOCK_MISSING = "Falta el bloque estructurado de pendientes. Puedes obtenerlos desde su pestaña.";
export const BLOCK_NOT_JSON = "El bloque de pendientes no contiene JSON válido.";
export const INVALID_LIST = "El agente no devolvió una lista de pendientes válida (máximo 200).";
export const INVALID_FIELDS = "Un pendiente tiene campos inválidos; no se guardó una lista incompleta.";
export const INVALID_CARD = "Una tarjeta guardada tiene datos inválidos; no se sobrescribirá.";
export const FOREIGN_TO_THREAD = "Los pendientes no pertenecen al hilo de esta junta.";
export const FOREIGN_TO_MEETING = "Los pendientes guardados no pertenecen a esta junta.";

const isObject = isPlainObject;

/** A text field: trimmed, within its length; absent or blank optional ones become "No especificado". */
function field(v: unknown, min: number, max: number, empty?: string): string | null {
  if (v === undefined || v === null) return empty ?? null;
  if (typeof v !== "string") return null;
  const t = v.trim();
  if (t.length > max) return null;
  if (t.length === 0) return empty ?? null;
  return t.length >= min ? t : null;
}

function tiempos(v: unknown): number[] | null {
  if (v === undefined || v === null) return [];
  if (!Array.isArray(v) || v.length > 30) return null;
  if (!v.every((t) => typeof t === "number" && Number.isFinite(t) && t >= 0)) return null;
  return [...new Set(v as number[])].sort((a, b) => a - b);
}

function pendingItem(v: unknown): PendienteJunta | null {
  if (!isObject(v)) return null;
  const title = field(v.title, 1, 140);
  const summary = field(v.summary, 1, 600);
  const responsible = field(v.responsible, 0, 200, WITHOUT_SPECIFY);
  const due = field(v.due, 0, 200, WITHOUT_SPECIFY);
  const times = tiempos(v.times);
  if (title === null || summary === null || responsible === null || due === null || times === null) return null;
  return { title, summary, responsible, due, times };
}

/** The {"pendientes": [...]} object an agent returned, checked and normalised; one bad item refuses all. */
export function validarPendientes(v: unknown): PendienteJunta[] {
  const list = isObject(v) ? v.pendientes : undefined;
  if (!Array.isArray(list) || list.length > MAX_PENDING_ITEMS) throw failure("PENDING_LIST_INVALID", INVALID_LIST);
  return list.map((item) => {
    const p = pendingItem(item);
    if (!p) throw failure("PENDING_FIELDS_INVALID", INVALID_FIELDS);
    return p;
  });
}

interface Block {
  desde: number;
  hasta: number;
  contenido: string;
}

function blocks(text: string): { lineas: string[]; found: Block[] } {
  const lines = text.split("\n");
  const line = (i: number) => (lines[i] ?? "").replace(/\r$/, "");
  const found: Block[] = [];
  for (let i = 0; i < lines.length; i++) {
    if (!/^```savrun-pendientes[ \t]*$/.test(line(i))) continue;
    let j = i + 1;
    while (j < lines.length && line(j) !== "```") j++;
    if (j >= lines.length) break;
    found.push({ desde: i, hasta: j, contenido: lines.slice(i + 1, j).join("\n") });
    i = j;
  }
  return { lineas: lines, found };
}

function withoutBlocks(lines: string[], found: Block[]): string {
  const outside = new Set<number>();
  for (const b of found) for (let i = b.desde; i <= b.hasta; i++) outside.add(i);
  return lines.filter((_, i) => !outside.has(i)).join("\n").trim();
}

/** The agent's text with every "savrun-pendientes" block taken out, trimmed. */
export function removePendingItemsBlocks(text: string): string {
  const { lineas: lines, found } = blocks(text);
  return withoutBlocks(lines, found);
}

/** Reads the one "savrun-pendientes" block of an agent's answer: the rest of the text and the list. */
export function leerBloquePendientes(text: string): { texto: string; pendientes: PendienteJunta[] } {
  const { lineas: lines, found } = blocks(text);
  if (found.length !== 1) throw failure("PENDING_BLOCK_MISSING", BLOCK_MISSING);
  let data: unknown;
  try {
    data = JSON.parse(found[0]!.contenido);
  } catch {
    throw failure("PENDING_BLOCK_NOT_JSON", BLOCK_NOT_JSON);
  }
  return { texto: withoutBlocks(lines, found), pendientes: validarPendientes(data) };
}

/** True when an item cites a moment past the meeting's end (2 s of slack). */
export const outsideMeeting = (list: readonly PendienteJunta[], duration: number): boolean =>
  list.some((p) => p.times.some((t) => t > duration + 2));

/**
 * Joins the items the extraction found block by block: a repeated item
 * (same title and summary, any case) keeps its first place and its last
 * content.
 */
export function joinExtracted(lists: readonly PendienteJunta[][], duration: number): PendienteJunta[] {
  const order = new Map<string, PendienteJunta>();
  for (const list of lists) {
    for (const p of list) order.set(JSON.stringify([p.title.toLowerCase(), p.summary.toLowerCase()]), p);
  }
  const all = [...order.values()];
  if (outsideMeeting(all, duration)) throw failure("PENDING_OUTSIDE_MEETING", "El agente devolvió referencias fuera de la duración de la junta.");
  if (all.length > MAX_PENDING_ITEMS) throw failure("PENDING_TOO_MANY", "Se detectaron más de 200 pendientes; no se guardó una lista recortada.");
  return all;
}

// ── Recovering the items from a summary's table ──

const flat = (t: string) => withoutAccents(t).toLowerCase();
const HEADING = /^ {0,3}(#{1,4})[ \t]+(.*?)[ \t#]*$/;

function cells(row: string): string[] {
  let t = row.trim();
  if (t.startsWith("|")) t = t.slice(1);
  if (t.endsWith("|") && !t.endsWith("\\|")) t = t.slice(0, -1);
  return t.split(/(?<!\\)\|/).map((c) => c.replace(/\\\|/g, "|").trim());
}

/** Cuts to `max` UTF-16 units without leaving half of a surrogate pair. */
export function cut(text: string, max: number): string {
  if (text.length <= max) return text;
  const c = text.charCodeAt(max - 1);
  return text.slice(0, c >= 0xd800 && c <= 0xdbff ? max - 1 : max);
}

function secondsOf(row: string): number[] {
  const out: number[] = [];
  for (const m of row.matchAll(/\[(\d{1,4}):(\d{2})(?::(\d{2}))?\]/g)) {
    out.push(m[3] === undefined ? Number(m[1]) * 60 + Number(m[2]) : Number(m[1]) * 3600 + Number(m[2]) * 60 + Number(m[3]));
  }
  return out;
}

/** What a pending items section says when the meeting had none (compared without case or accents). */
const NOTHING_PENDING_SAID = ["No se identificaron", "No hay pendientes"];

/**
 * The items of the "Pendientes…" section's table of a summary saved without
 * its list: [] when the section says there are none, null when nothing
 * usable is there.
 */
export function pendientesDeTabla(markdown: string): PendienteJunta[] | null {
  const lines = markdown.split(/\r?\n/);
  const start = lines.findIndex((l) => {
    const m = HEADING.exec(l);
    return m !== null && (m[2] ?? "").startsWith("Pendientes");
  });
  if (start < 0) return null;
  let end = start + 1;
  while (end < lines.length && !HEADING.test(lines[end] ?? "")) end++;
  const section = lines.slice(start + 1, end);
  const rows = section.filter((l) => l.trim().startsWith("|"));
  if (rows.length < 2) {
    const says = flat(section.join("\n"));
    return NOTHING_PENDING_SAID.some((phrase) => says.includes(flat(phrase))) ? [] : null;
  }
  const header = cells(rows[0]!).map(flat);
  const action = header.findIndex((c) => c.includes("accion") || c.includes("pendiente") || c.includes("tarea"));
  if (action < 0 || !cells(rows[1]!).every((c) => /^:?-+:?$/.test(c))) return null;
  const owner = header.findIndex((c) => c.includes("responsable"));
  const date = header.findIndex((c) => c.includes("fecha"));
  const items: unknown[] = [];
  for (const row of rows.slice(2)) {
    const c = cells(row);
    const text = c[action] ?? "";
    const title = cut(text, 140).trim();
    const p = flat(title);
    if (!title || title === "-" || title === "—" || p.includes("no se identificaron") || p.includes("ningun")) continue;
    if (text.length > 600) return null;
    const other = (i: number) => (i >= 0 && c[i] ? c[i] : WITHOUT_SPECIFY);
    items.push({ title, summary: text, responsible: other(owner), due: other(date), times: secondsOf(row) });
  }
  try {
    return validarPendientes({ pendientes: items });
  } catch {
    return null;
  }
}

// ── Stored cards ──

const ID_CARD = /^[0-9a-f-]{36}$/;
export const KEY_JIRA = /^[A-Z][A-Z0-9_]*-[0-9]+$/;

/** The compact JSON the sent ticket is compared with: a card with another one has changes to send. */
export const fingerprint = (t: PendienteJunta & { details: string }): string =>
  JSON.stringify([t.title, t.summary, t.details, t.responsible, t.due, t.times]);

export const basedIn = (t: PendienteJunta): string => JSON.stringify([t.title, t.summary]);

function validAnalysis(a: unknown): boolean {
  if (!isObject(a) || !isAgentId(a.agent) || typeof a.at !== "string" || Number.isNaN(Date.parse(a.at))) return false;
  if (typeof a.basedOn !== "string") return false;
  try {
    const b: unknown = JSON.parse(a.basedOn);
    return Array.isArray(b) && b.length === 2 && b.every((x) => typeof x === "string");
  } catch {
    return false;
  }
}

const validTicket = (t: unknown) =>
  isObject(t) && typeof t.key === "string" && KEY_JIRA.test(t.key) && isObject(t.target) && typeof t.synced === "string";

const validDelivery = (d: unknown) => isObject(d) && isObject(d.target) && (d.state === "creating" || d.state === "uncertain");

/** The stored cards, checked one by one; any fault refuses the whole list so it is never overwritten. */
export function validateCards(tasks: unknown): TarjetaPendiente[] {
  let base: PendienteJunta[];
  try {
    base = validarPendientes({ pendientes: tasks });
  } catch {
    throw failure("PENDING_CARD_INVALID", INVALID_CARD);
  }
  const seen = new Set<string>();
  return (tasks as Record<string, unknown>[]).map((t, i) => {
    const { id, details, analysis, ticket, delivery } = t;
    const ok =
      typeof id === "string" && ID_CARD.test(id) && !seen.has(id) &&
      typeof details === "string" && details.length <= MAX_DETAIL &&
      (analysis === undefined || validAnalysis(analysis)) &&
      (ticket === undefined || validTicket(ticket)) &&
      (delivery === undefined || validDelivery(delivery));
    if (!ok) throw failure("PENDING_CARD_INVALID", INVALID_CARD);
    seen.add(id as string);
    const card: TarjetaPendiente = { ...base[i]!, id: id as string, details: details as string };
    if (analysis !== undefined) card.analysis = analysis as TarjetaPendiente["analysis"];
    if (ticket !== undefined) card.ticket = ticket as TarjetaPendiente["ticket"];
    if (delivery !== undefined) card.delivery = delivery as TarjetaPendiente["delivery"];
    return card;
  });
}

export const emptyList = (key: string): ListaPendientes => ({ key, revision: 0, obtained: false, tasks: [] });

/** The stored record message of a meeting's list (null: none stored yet). */
export function readPendingItemsRecord(
  msg: { thread_id?: unknown; kind?: unknown; meta?: unknown } | null,
  thread: string,
  key: string,
): ListaPendientes {
  if (!msg) return emptyList(key);
  if (msg.thread_id !== thread || msg.kind !== "system") throw failure("PENDING_OTHER_THREAD", FOREIGN_TO_THREAD);
  const l = isObject(msg.meta) ? msg.meta.juntaPendientes : undefined;
  if (
    !isObject(l) || l.key !== key || !Array.isArray(l.tasks) ||
    typeof l.revision !== "number" || !Number.isInteger(l.revision) || l.revision < 0 || typeof l.obtained !== "boolean"
  ) {
    throw failure("PENDING_OTHER_MEETING", FOREIGN_TO_MEETING);
  }
  return { key, revision: l.revision, obtained: l.obtained, tasks: validateCards(l.tasks) };
}

/** The transcript lines a card's times point at (|t - inicio| < 3 or inside the line), copied and cut. */
export function cardQuotes(lines: readonly Line[], times: readonly number[], howMany: number, max: number): string {
  const touched = lines.filter((l) => times.some((t) => Math.abs(t - l.inicio) < 3 || (l.inicio <= t && t <= l.fin)));
  return cut(copyLines(touched.slice(0, howMany)), max);
}
