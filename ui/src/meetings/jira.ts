/**
 * What the pending items send to Jira and how Jira's answers are read: the
 * ticket description with the card's marker, the keys and lists in the
 * connector's answers, the check that the ticket holds what was sent, and
 * the project's board target.
 */
import { isPlainObject } from "../base/values";
import { minutes } from "./formats";
import { KEY_JIRA, type TarjetaPendiente } from "./pendingItems";
import { failure } from "../base/errors";

export interface DestinoJira {
  cloudId: string;
  siteUrl: string;
  projectKey: string;
  issueType: string;
  boardUrl: string;
}

/** Jira Cloud sites live under this domain. */
export const DOMAIN_JIRA = "atlassian.net";

export const TARGET_SELECTS = "Selecciona el sitio, proyecto y tipo de ticket de Jira.";
export const BOARD_PASTES = "Pega la URL del tablero del proyecto seleccionado (…/projects/CLAVE/boards/123).";
export const WITHOUT_KEY = "Jira no devolvió la clave del ticket; no se reintentará la creación automáticamente.";
export const WITHOUT_TICKET = "Jira no confirmó el ticket.";
export const WITHOUT_LIST = "Jira no devolvió una lista verificable; revisa la conexión.";
export const TICKETS_SEVERAL = "Hay más de un ticket con el identificador de esta tarjeta. Revisa Jira antes de continuar.";
export const NOT_FOUND =
  "La creación anterior no pudo confirmarse. Todavía no se encuentra el ticket en Jira; no se creará otro automáticamente. Comprueba el tablero antes de permitir otra creación.";
export const WITHOUT_CONFIRM = "Jira no confirmó el contenido del ticket.";

const DEPTH = 8;
const isObject = isPlainObject;

export const marcador = (cardId: string) => `savrun-${cardId}`;

/** The ticket's Markdown description; it ends with the card's marker so a lost creation can be found. */
export function ticketDescription(card: TarjetaPendiente, title: string, start: Date, quotes: string): string {
  const refs = card.times.length ? card.times.map((t) => `[${minutes(t)}]`).join(", ") : "No especificadas";
  let d =
    `## Objetivo\n${card.summary}\n\n## Contexto de la junta\n${title} · ${start.toISOString()}` +
    `\nResponsable mencionado: ${card.responsible}\nFecha mencionada: ${card.due}\nReferencias: ${refs}\n\n`;
  if (quotes) d += `## Fragmentos de referencia\n${quotes.split("\n").map((l) => `> ${l}`).join("\n")}\n\n`;
  d += card.details.trim() ||
    "## Alcance por validar\nEste pendiente aún no se ha analizado con el proyecto. Validar alcance, criterios de aceptación y dependencias antes de implementarlo.";
  return `${d}\n\n---\nOrigen: Savrun · tarjeta ${marcador(card.id)}`;
}

/** The ticket key of an answer: its "key", else its "issue" read the same way. */
export function readKey(v: unknown, level = 0): string {
  if (!isObject(v)) throw failure("JIRA_KEY_MISSING", level === 0 ? WITHOUT_TICKET : WITHOUT_KEY);
  if (typeof v.key === "string" && KEY_JIRA.test(v.key)) return v.key;
  if (level < DEPTH && isObject(v.issue)) return readKey(v.issue, level + 1);
  throw failure("JIRA_KEY_MISSING", WITHOUT_KEY);
}

const LISTS = ["values", "projects", "issueTypes", "issues", "resources", "data", "results"];

/** The objects of a list answer: an array, or the first list member present, read again. */
export function readList(v: unknown, level = 0): Record<string, unknown>[] {
  if (Array.isArray(v)) return v.filter(isObject);
  if (isObject(v) && level < DEPTH) {
    const k = LISTS.find((n) => v[n] !== undefined && v[n] !== null);
    if (k) return readList(v[k], level + 1);
  }
  throw failure("JIRA_LIST_INVALID", WITHOUT_LIST);
}

/**
 * The key of the ticket a "find" answered for the marker: null when there is
 * none and a new one may be created; a retried creation never creates again.
 */
export function foundKey(answer: unknown, mark: string, retry: boolean): string | null {
  const con = readList(answer).filter((x) => JSON.stringify(x).includes(mark));
  if (con.length > 1) throw failure("JIRA_TICKETS_AMBIGUOUS", TICKETS_SEVERAL);
  if (con.length === 1) return readKey(con[0]);
  if (retry) throw failure("JIRA_TICKET_NOT_FOUND", NOT_FOUND);
  return null;
}

export function targetKeys(key: string, target: DestinoJira, fresh: boolean): void {
  if (!key.startsWith(`${target.projectKey}-`)) {
    throw failure("JIRA_TICKET_ELSEWHERE", fresh ? "Jira respondió con un ticket de otro proyecto; revisa el destino." : "El ticket vinculado no corresponde al destino guardado.");
  }
}

const INLINE = new Set(["text", "mention", "emoji", "inlineCard", "date", "status"]);

/** The text of a description: Markdown as it comes, or every text node of a document tree. */
function textOf(v: unknown, level = 0): string {
  if (typeof v === "string") return v;
  if (level > 64) return "";
  if (Array.isArray(v)) return v.map((x) => textOf(x, level + 1)).join("\n");
  if (!isObject(v)) return "";
  if (v.type === "hardBreak") return "\n";
  if (typeof v.text === "string") return v.text;
  if (!Array.isArray(v.content)) return "";
  const children = v.content as unknown[];
  const inLine = children.every((h) => isObject(h) && (INLINE.has(h.type as string) || h.type === "hardBreak"));
  return children.map((h) => textOf(h, level + 1)).join(inLine ? "" : "\n");
}

/** The comparable form of a description: its words and numbers, in order, between single blanks. */
export function normalizeDescription(v: unknown): string {
  const withoutFences = textOf(v).split("\n").filter((l) => !/^\s*(```|~~~)/.test(l)).join("\n");
  const withoutLinks = withoutFences.replace(/\[([^\]]*)\]\([^)]*\)/g, "$1");
  return (withoutLinks.normalize("NFKC").match(/[\p{L}\p{N}]+/gu) ?? []).join(" ");
}

/** Checks the "issue" answer against what was sent. */
export function confirmTicket(answer: unknown, key: string, title: string, description: string): void {
  const t = isObject(answer) && isObject(answer.issue) && answer.key === undefined ? answer.issue : answer;
  if (!isObject(t)) throw failure("JIRA_CONTENT_UNCONFIRMED", WITHOUT_CONFIRM);
  const fields = isObject(t.fields) ? t.fields : {};
  const summary = t.summary ?? fields.summary;
  const body = t.description ?? fields.description;
  if (t.key !== key || summary !== title || normalizeDescription(body) !== normalizeDescription(description)) {
    throw failure("JIRA_CONTENT_UNCONFIRMED", WITHOUT_CONFIRM);
  }
}

function url(text: unknown): URL | null {
  if (typeof text !== "string") return null;
  try {
    return new URL(text.trim());
  } catch {
    return null;
  }
}

/** The project's board target, checked and stored in its canonical form. */
export function validarDestino(v: unknown): DestinoJira {
  const d = isObject(v) ? v : {};
  const { cloudId, projectKey, issueType } = d;
  if (
    typeof cloudId !== "string" || !cloudId.trim() ||
    typeof projectKey !== "string" || !/^[A-Z][A-Z0-9_]{0,31}$/.test(projectKey) ||
    typeof issueType !== "string" || !issueType.trim()
  ) {
    throw failure("JIRA_TARGET_MISSING", TARGET_SELECTS);
  }
  const site = url(d.siteUrl);
  const board = url(d.boardUrl);
  const clean = (u: URL) => u.username === "" && u.password === "";
  const ok =
    site !== null && board !== null && site.protocol === "https:" && clean(site) && clean(board) &&
    site.hostname.endsWith(`.${DOMAIN_JIRA}`) && board.origin === site.origin &&
    new RegExp(`/projects/${projectKey}/boards/[0-9]+(/|$)`).test(board.pathname);
  if (!ok) throw failure("JIRA_BOARD_MISSING", BOARD_PASTES);
  return { cloudId, siteUrl: site.origin, projectKey, issueType: issueType.trim(), boardUrl: board.origin + board.pathname };
}
