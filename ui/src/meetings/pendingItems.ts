/**
 * A meeting's pending items: the fenced block in which agents return them,
 * the field rules every list must pass, the table of a summary they can be
 * recovered from, and the cards the "Pendientes" tab keeps (with their
 * analysis, ticket and unconfirmed delivery).
 */
import { isAgentId } from "../base/agentCatalog";
import { isPlainObject } from "../base/values";
import { withoutAccents } from "../orchestration/text";
import { copiarLineas, type Linea } from "./formats";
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

export const SIN_ESPECIFICAR = "No especificado";
export const MAX_PENDIENTES = 200;
export const MAX_DETALLE = 20_000;

export const FALTA_BLOQUE = "Falta el bloque estructurado de pendientes. Puedes obtenerlos desde su pestaña.";
export const BLOQUE_NO_JSON = "El bloque de pendientes no contiene JSON válido.";
export const LISTA_INVALIDA = "El agente no devolvió una lista de pendientes válida (máximo 200).";
export const CAMPOS_INVALIDOS = "Un pendiente tiene campos inválidos; no se guardó una lista incompleta.";
export const TARJETA_INVALIDA = "Una tarjeta guardada tiene datos inválidos; no se sobrescribirá.";
export const AJENOS_AL_HILO = "Los pendientes no pertenecen al hilo de esta junta.";
export const AJENOS_A_LA_JUNTA = "Los pendientes guardados no pertenecen a esta junta.";

const esObjeto = isPlainObject;

/** A text field: trimmed, within its length; absent or blank optional ones become "No especificado". */
function campo(v: unknown, min: number, max: number, vacio?: string): string | null {
  if (v === undefined || v === null) return vacio ?? null;
  if (typeof v !== "string") return null;
  const t = v.trim();
  if (t.length > max) return null;
  if (t.length === 0) return vacio ?? null;
  return t.length >= min ? t : null;
}

function tiempos(v: unknown): number[] | null {
  if (v === undefined || v === null) return [];
  if (!Array.isArray(v) || v.length > 30) return null;
  if (!v.every((t) => typeof t === "number" && Number.isFinite(t) && t >= 0)) return null;
  return [...new Set(v as number[])].sort((a, b) => a - b);
}

function pendiente(v: unknown): PendienteJunta | null {
  if (!esObjeto(v)) return null;
  const title = campo(v.title, 1, 140);
  const summary = campo(v.summary, 1, 600);
  const responsible = campo(v.responsible, 0, 200, SIN_ESPECIFICAR);
  const due = campo(v.due, 0, 200, SIN_ESPECIFICAR);
  const times = tiempos(v.times);
  if (title === null || summary === null || responsible === null || due === null || times === null) return null;
  return { title, summary, responsible, due, times };
}

/** The {"pendientes": [...]} object an agent returned, checked and normalised; one bad item refuses all. */
export function validarPendientes(v: unknown): PendienteJunta[] {
  const lista = esObjeto(v) ? v.pendientes : undefined;
  if (!Array.isArray(lista) || lista.length > MAX_PENDIENTES) throw failure("PENDING_LIST_INVALID", LISTA_INVALIDA);
  return lista.map((item) => {
    const p = pendiente(item);
    if (!p) throw failure("PENDING_FIELDS_INVALID", CAMPOS_INVALIDOS);
    return p;
  });
}

interface Bloque {
  desde: number;
  hasta: number;
  contenido: string;
}

function bloques(texto: string): { lineas: string[]; hallados: Bloque[] } {
  const lineas = texto.split("\n");
  const linea = (i: number) => (lineas[i] ?? "").replace(/\r$/, "");
  const hallados: Bloque[] = [];
  for (let i = 0; i < lineas.length; i++) {
    if (!/^```savrun-pendientes[ \t]*$/.test(linea(i))) continue;
    let j = i + 1;
    while (j < lineas.length && linea(j) !== "```") j++;
    if (j >= lineas.length) break;
    hallados.push({ desde: i, hasta: j, contenido: lineas.slice(i + 1, j).join("\n") });
    i = j;
  }
  return { lineas, hallados };
}

function sinBloques(lineas: string[], hallados: Bloque[]): string {
  const fuera = new Set<number>();
  for (const b of hallados) for (let i = b.desde; i <= b.hasta; i++) fuera.add(i);
  return lineas.filter((_, i) => !fuera.has(i)).join("\n").trim();
}

/** The agent's text with every "savrun-pendientes" block taken out, trimmed. */
export function quitarBloquesPendientes(texto: string): string {
  const { lineas, hallados } = bloques(texto);
  return sinBloques(lineas, hallados);
}

/** Reads the one "savrun-pendientes" block of an agent's answer: the rest of the text and the list. */
export function leerBloquePendientes(texto: string): { texto: string; pendientes: PendienteJunta[] } {
  const { lineas, hallados } = bloques(texto);
  if (hallados.length !== 1) throw failure("PENDING_BLOCK_MISSING", FALTA_BLOQUE);
  let datos: unknown;
  try {
    datos = JSON.parse(hallados[0]!.contenido);
  } catch {
    throw failure("PENDING_BLOCK_NOT_JSON", BLOQUE_NO_JSON);
  }
  return { texto: sinBloques(lineas, hallados), pendientes: validarPendientes(datos) };
}

/** True when an item cites a moment past the meeting's end (2 s of slack). */
export const fueraDeLaJunta = (lista: readonly PendienteJunta[], duracion: number): boolean =>
  lista.some((p) => p.times.some((t) => t > duracion + 2));

/**
 * Joins the items the extraction found block by block: a repeated item
 * (same title and summary, any case) keeps its first place and its last
 * content.
 */
export function unirExtraidos(listas: readonly PendienteJunta[][], duracion: number): PendienteJunta[] {
  const orden = new Map<string, PendienteJunta>();
  for (const lista of listas) {
    for (const p of lista) orden.set(JSON.stringify([p.title.toLowerCase(), p.summary.toLowerCase()]), p);
  }
  const todos = [...orden.values()];
  if (fueraDeLaJunta(todos, duracion)) throw failure("PENDING_OUTSIDE_MEETING", "El agente devolvió referencias fuera de la duración de la junta.");
  if (todos.length > MAX_PENDIENTES) throw failure("PENDING_TOO_MANY", "Se detectaron más de 200 pendientes; no se guardó una lista recortada.");
  return todos;
}

// ── Recovering the items from a summary's table ──

const plano = (t: string) => withoutAccents(t).toLowerCase();
const ENCABEZADO = /^ {0,3}(#{1,4})[ \t]+(.*?)[ \t#]*$/;

function celdas(fila: string): string[] {
  let t = fila.trim();
  if (t.startsWith("|")) t = t.slice(1);
  if (t.endsWith("|") && !t.endsWith("\\|")) t = t.slice(0, -1);
  return t.split(/(?<!\\)\|/).map((c) => c.replace(/\\\|/g, "|").trim());
}

/** Cuts to `max` UTF-16 units without leaving half of a surrogate pair. */
export function cortar(texto: string, max: number): string {
  if (texto.length <= max) return texto;
  const c = texto.charCodeAt(max - 1);
  return texto.slice(0, c >= 0xd800 && c <= 0xdbff ? max - 1 : max);
}

function segundosDe(fila: string): number[] {
  const out: number[] = [];
  for (const m of fila.matchAll(/\[(\d{1,4}):(\d{2})(?::(\d{2}))?\]/g)) {
    out.push(m[3] === undefined ? Number(m[1]) * 60 + Number(m[2]) : Number(m[1]) * 3600 + Number(m[2]) * 60 + Number(m[3]));
  }
  return out;
}

/**
 * The items of the "Pendientes…" section's table of a summary saved without
 * its list: [] when the section says there are none, null when nothing
 * usable is there.
 */
export function pendientesDeTabla(markdown: string): PendienteJunta[] | null {
  const lineas = markdown.split(/\r?\n/);
  const inicio = lineas.findIndex((l) => {
    const m = ENCABEZADO.exec(l);
    return m !== null && (m[2] ?? "").startsWith("Pendientes");
  });
  if (inicio < 0) return null;
  let fin = inicio + 1;
  while (fin < lineas.length && !ENCABEZADO.test(lineas[fin] ?? "")) fin++;
  const seccion = lineas.slice(inicio + 1, fin);
  const filas = seccion.filter((l) => l.trim().startsWith("|"));
  if (filas.length < 2) {
    const dice = plano(seccion.join("\n"));
    return dice.includes("no se identificaron") || dice.includes("no hay pendientes") ? [] : null;
  }
  const cabecera = celdas(filas[0]!).map(plano);
  const accion = cabecera.findIndex((c) => c.includes("accion") || c.includes("pendiente") || c.includes("tarea"));
  if (accion < 0 || !celdas(filas[1]!).every((c) => /^:?-+:?$/.test(c))) return null;
  const responsable = cabecera.findIndex((c) => c.includes("responsable"));
  const fecha = cabecera.findIndex((c) => c.includes("fecha"));
  const items: unknown[] = [];
  for (const fila of filas.slice(2)) {
    const c = celdas(fila);
    const texto = c[accion] ?? "";
    const title = cortar(texto, 140).trim();
    const p = plano(title);
    if (!title || title === "-" || title === "—" || p.includes("no se identificaron") || p.includes("ningun")) continue;
    if (texto.length > 600) return null;
    const otra = (i: number) => (i >= 0 && c[i] ? c[i] : SIN_ESPECIFICAR);
    items.push({ title, summary: texto, responsible: otra(responsable), due: otra(fecha), times: segundosDe(fila) });
  }
  try {
    return validarPendientes({ pendientes: items });
  } catch {
    return null;
  }
}

// ── Stored cards ──

const ID_TARJETA = /^[0-9a-f-]{36}$/;
export const CLAVE_JIRA = /^[A-Z][A-Z0-9_]*-[0-9]+$/;

/** The compact JSON the sent ticket is compared with: a card with another one has changes to send. */
export const huella = (t: PendienteJunta & { details: string }): string =>
  JSON.stringify([t.title, t.summary, t.details, t.responsible, t.due, t.times]);

export const basadoEn = (t: PendienteJunta): string => JSON.stringify([t.title, t.summary]);

function analisisValido(a: unknown): boolean {
  if (!esObjeto(a) || !isAgentId(a.agent) || typeof a.at !== "string" || Number.isNaN(Date.parse(a.at))) return false;
  if (typeof a.basedOn !== "string") return false;
  try {
    const b: unknown = JSON.parse(a.basedOn);
    return Array.isArray(b) && b.length === 2 && b.every((x) => typeof x === "string");
  } catch {
    return false;
  }
}

const ticketValido = (t: unknown) =>
  esObjeto(t) && typeof t.key === "string" && CLAVE_JIRA.test(t.key) && esObjeto(t.target) && typeof t.synced === "string";

const entregaValida = (d: unknown) => esObjeto(d) && esObjeto(d.target) && (d.state === "creating" || d.state === "uncertain");

/** The stored cards, checked one by one; any fault refuses the whole list so it is never overwritten. */
export function validarTarjetas(tasks: unknown): TarjetaPendiente[] {
  let base: PendienteJunta[];
  try {
    base = validarPendientes({ pendientes: tasks });
  } catch {
    throw failure("PENDING_CARD_INVALID", TARJETA_INVALIDA);
  }
  const vistos = new Set<string>();
  return (tasks as Record<string, unknown>[]).map((t, i) => {
    const { id, details, analysis, ticket, delivery } = t;
    const ok =
      typeof id === "string" && ID_TARJETA.test(id) && !vistos.has(id) &&
      typeof details === "string" && details.length <= MAX_DETALLE &&
      (analysis === undefined || analisisValido(analysis)) &&
      (ticket === undefined || ticketValido(ticket)) &&
      (delivery === undefined || entregaValida(delivery));
    if (!ok) throw failure("PENDING_CARD_INVALID", TARJETA_INVALIDA);
    vistos.add(id as string);
    const card: TarjetaPendiente = { ...base[i]!, id: id as string, details: details as string };
    if (analysis !== undefined) card.analysis = analysis as TarjetaPendiente["analysis"];
    if (ticket !== undefined) card.ticket = ticket as TarjetaPendiente["ticket"];
    if (delivery !== undefined) card.delivery = delivery as TarjetaPendiente["delivery"];
    return card;
  });
}

export const listaVacia = (key: string): ListaPendientes => ({ key, revision: 0, obtained: false, tasks: [] });

/** The stored record message of a meeting's list (null: none stored yet). */
export function leerRegistroPendientes(
  msg: { thread_id?: unknown; kind?: unknown; meta?: unknown } | null,
  hilo: string,
  key: string,
): ListaPendientes {
  if (!msg) return listaVacia(key);
  if (msg.thread_id !== hilo || msg.kind !== "system") throw failure("PENDING_OTHER_THREAD", AJENOS_AL_HILO);
  const l = esObjeto(msg.meta) ? msg.meta.juntaPendientes : undefined;
  if (
    !esObjeto(l) || l.key !== key || !Array.isArray(l.tasks) ||
    typeof l.revision !== "number" || !Number.isInteger(l.revision) || l.revision < 0 || typeof l.obtained !== "boolean"
  ) {
    throw failure("PENDING_OTHER_MEETING", AJENOS_A_LA_JUNTA);
  }
  return { key, revision: l.revision, obtained: l.obtained, tasks: validarTarjetas(l.tasks) };
}

/** The transcript lines a card's times point at (|t - inicio| < 3 or inside the line), copied and cut. */
export function citasDeTarjeta(lineas: readonly Linea[], times: readonly number[], cuantas: number, max: number): string {
  const tocadas = lineas.filter((l) => times.some((t) => Math.abs(t - l.inicio) < 3 || (l.inicio <= t && t <= l.fin)));
  return cortar(copiarLineas(tocadas.slice(0, cuantas)), max);
}
