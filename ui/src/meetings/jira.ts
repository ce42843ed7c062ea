/**
 * What the pending items send to Jira and how Jira's answers are read: the
 * ticket description with the card's marker, the keys and lists in the
 * connector's answers, the check that the ticket holds what was sent, and
 * the project's board target.
 */
import { isPlainObject } from "../base/values";
import { minutos } from "./formats";
import { CLAVE_JIRA, type TarjetaPendiente } from "./pendingItems";
import { failure } from "../base/errors";

export interface DestinoJira {
  cloudId: string;
  siteUrl: string;
  projectKey: string;
  issueType: string;
  boardUrl: string;
}

/** Jira Cloud sites live under this domain. */
export const DOMINIO_JIRA = "atlassian.net";

export const SELECCIONA_DESTINO = "Selecciona el sitio, proyecto y tipo de ticket de Jira.";
export const PEGA_TABLERO = "Pega la URL del tablero del proyecto seleccionado (…/projects/CLAVE/boards/123).";
export const SIN_CLAVE = "Jira no devolvió la clave del ticket; no se reintentará la creación automáticamente.";
export const SIN_TICKET = "Jira no confirmó el ticket.";
export const SIN_LISTA = "Jira no devolvió una lista verificable; revisa la conexión.";
export const VARIOS_TICKETS = "Hay más de un ticket con el identificador de esta tarjeta. Revisa Jira antes de continuar.";
export const NO_ENCONTRADO =
  "La creación anterior no pudo confirmarse. Todavía no se encuentra el ticket en Jira; no se creará otro automáticamente. Comprueba el tablero antes de permitir otra creación.";
export const SIN_CONFIRMAR = "Jira no confirmó el contenido del ticket.";

const PROFUNDIDAD = 8;
const esObjeto = isPlainObject;

export const marcador = (cardId: string) => `savrun-${cardId}`;

/** The ticket's Markdown description; it ends with the card's marker so a lost creation can be found. */
export function descripcionTicket(card: TarjetaPendiente, titulo: string, inicio: Date, citas: string): string {
  const refs = card.times.length ? card.times.map((t) => `[${minutos(t)}]`).join(", ") : "No especificadas";
  let d =
    `## Objetivo\n${card.summary}\n\n## Contexto de la junta\n${titulo} · ${inicio.toISOString()}` +
    `\nResponsable mencionado: ${card.responsible}\nFecha mencionada: ${card.due}\nReferencias: ${refs}\n\n`;
  if (citas) d += `## Fragmentos de referencia\n${citas.split("\n").map((l) => `> ${l}`).join("\n")}\n\n`;
  d += card.details.trim() ||
    "## Alcance por validar\nEste pendiente aún no se ha analizado con el proyecto. Validar alcance, criterios de aceptación y dependencias antes de implementarlo.";
  return `${d}\n\n---\nOrigen: Savrun · tarjeta ${marcador(card.id)}`;
}

/** The ticket key of an answer: its "key", else its "issue" read the same way. */
export function leerClave(v: unknown, nivel = 0): string {
  if (!esObjeto(v)) throw failure("JIRA_KEY_MISSING", nivel === 0 ? SIN_TICKET : SIN_CLAVE);
  if (typeof v.key === "string" && CLAVE_JIRA.test(v.key)) return v.key;
  if (nivel < PROFUNDIDAD && esObjeto(v.issue)) return leerClave(v.issue, nivel + 1);
  throw failure("JIRA_KEY_MISSING", SIN_CLAVE);
}

const LISTAS = ["values", "projects", "issueTypes", "issues", "resources", "data", "results"];

/** The objects of a list answer: an array, or the first list member present, read again. */
export function leerLista(v: unknown, nivel = 0): Record<string, unknown>[] {
  if (Array.isArray(v)) return v.filter(esObjeto);
  if (esObjeto(v) && nivel < PROFUNDIDAD) {
    const k = LISTAS.find((n) => v[n] !== undefined && v[n] !== null);
    if (k) return leerLista(v[k], nivel + 1);
  }
  throw failure("JIRA_LIST_INVALID", SIN_LISTA);
}

/**
 * The key of the ticket a "find" answered for the marker: null when there is
 * none and a new one may be created; a retried creation never creates again.
 */
export function claveHallada(respuesta: unknown, marca: string, reintento: boolean): string | null {
  const con = leerLista(respuesta).filter((x) => JSON.stringify(x).includes(marca));
  if (con.length > 1) throw failure("JIRA_TICKETS_AMBIGUOUS", VARIOS_TICKETS);
  if (con.length === 1) return leerClave(con[0]);
  if (reintento) throw failure("JIRA_TICKET_NOT_FOUND", NO_ENCONTRADO);
  return null;
}

export function clavesDelDestino(clave: string, destino: DestinoJira, nueva: boolean): void {
  if (!clave.startsWith(`${destino.projectKey}-`)) {
    throw failure("JIRA_TICKET_ELSEWHERE", nueva ? "Jira respondió con un ticket de otro proyecto; revisa el destino." : "El ticket vinculado no corresponde al destino guardado.");
  }
}

const INLINE = new Set(["text", "mention", "emoji", "inlineCard", "date", "status"]);

/** The text of a description: Markdown as it comes, or every text node of a document tree. */
function textoDe(v: unknown, nivel = 0): string {
  if (typeof v === "string") return v;
  if (nivel > 64) return "";
  if (Array.isArray(v)) return v.map((x) => textoDe(x, nivel + 1)).join("\n");
  if (!esObjeto(v)) return "";
  if (v.type === "hardBreak") return "\n";
  if (typeof v.text === "string") return v.text;
  if (!Array.isArray(v.content)) return "";
  const hijos = v.content as unknown[];
  const enLinea = hijos.every((h) => esObjeto(h) && (INLINE.has(h.type as string) || h.type === "hardBreak"));
  return hijos.map((h) => textoDe(h, nivel + 1)).join(enLinea ? "" : "\n");
}

/** The comparable form of a description: its words and numbers, in order, between single blanks. */
export function normalizarDescripcion(v: unknown): string {
  const sinCercas = textoDe(v).split("\n").filter((l) => !/^\s*(```|~~~)/.test(l)).join("\n");
  const sinEnlaces = sinCercas.replace(/\[([^\]]*)\]\([^)]*\)/g, "$1");
  return (sinEnlaces.normalize("NFKC").match(/[\p{L}\p{N}]+/gu) ?? []).join(" ");
}

/** Checks the "issue" answer against what was sent. */
export function confirmarTicket(respuesta: unknown, clave: string, titulo: string, descripcion: string): void {
  const t = esObjeto(respuesta) && esObjeto(respuesta.issue) && respuesta.key === undefined ? respuesta.issue : respuesta;
  if (!esObjeto(t)) throw failure("JIRA_CONTENT_UNCONFIRMED", SIN_CONFIRMAR);
  const campos = esObjeto(t.fields) ? t.fields : {};
  const resumen = t.summary ?? campos.summary;
  const cuerpo = t.description ?? campos.description;
  if (t.key !== clave || resumen !== titulo || normalizarDescripcion(cuerpo) !== normalizarDescripcion(descripcion)) {
    throw failure("JIRA_CONTENT_UNCONFIRMED", SIN_CONFIRMAR);
  }
}

function url(texto: unknown): URL | null {
  if (typeof texto !== "string") return null;
  try {
    return new URL(texto.trim());
  } catch {
    return null;
  }
}

/** The project's board target, checked and stored in its canonical form. */
export function validarDestino(v: unknown): DestinoJira {
  const d = esObjeto(v) ? v : {};
  const { cloudId, projectKey, issueType } = d;
  if (
    typeof cloudId !== "string" || !cloudId.trim() ||
    typeof projectKey !== "string" || !/^[A-Z][A-Z0-9_]{0,31}$/.test(projectKey) ||
    typeof issueType !== "string" || !issueType.trim()
  ) {
    throw failure("JIRA_TARGET_MISSING", SELECCIONA_DESTINO);
  }
  const sitio = url(d.siteUrl);
  const tablero = url(d.boardUrl);
  const limpia = (u: URL) => u.username === "" && u.password === "";
  const ok =
    sitio !== null && tablero !== null && sitio.protocol === "https:" && limpia(sitio) && limpia(tablero) &&
    sitio.hostname.endsWith(`.${DOMINIO_JIRA}`) && tablero.origin === sitio.origin &&
    new RegExp(`/projects/${projectKey}/boards/[0-9]+(/|$)`).test(tablero.pathname);
  if (!ok) throw failure("JIRA_BOARD_MISSING", PEGA_TABLERO);
  return { cloudId, siteUrl: sitio.origin, projectKey, issueType: issueType.trim(), boardUrl: tablero.origin + tablero.pathname };
}
