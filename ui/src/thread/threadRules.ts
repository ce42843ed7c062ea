/**
 * What the thread view reads off its messages and settings: the work record
 * of an agent's answer, its foot (files, memory, tools used), the hand-off
 * line, the composer's suggestions and placeholder, the greeting of an
 * empty chat and the shared context's meter. Every message is outside
 * input: lists are bounded and fields checked.
 */
import { agentName } from "../base/agentCatalog";
import { plural } from "../base/format";
import { translate } from "../base/i18n";
import { isPlainObject } from "../base/values";
import type { Row } from "../data/dataLayer";
import { requestOf } from "./workRequests";

const str = (v: unknown) => (typeof v === "string" ? v : "");
const count = (v: unknown) => (typeof v === "number" && Number.isFinite(v) && v >= 0 ? Math.floor(v) : 0);
const metaOf = (m: Row): Row => (isPlainObject(m.meta) ? m.meta : {});
/** A message's lists are read this far at most. */
const LIST_MAX = 400;

// ---- the work record ------------------------------------------------------------------

export interface StepLine {
  t: number;
  kind: string;
  level: string;
  text: string;
  detail: string;
}

export interface WorkRecord {
  secs: number;
  /** Steps other than "say". */
  count: number;
  /** The steps when the message carries them; null when the light message left them out. */
  steps: StepLine[] | null;
}

/** Steps as a message or `savrun_message_steps` gives them: records with a text, at most 400. */
export function readSteps(value: unknown): StepLine[] {
  return (Array.isArray(value) ? value.slice(0, LIST_MAX) : []).filter(isPlainObject).map((s) => ({
    t: count(s.t),
    kind: str(s.kind).slice(0, 40),
    level: str(s.level).slice(0, 40) || "info",
    text: str(s.text).slice(0, 4000),
    detail: str(s.detail).slice(0, 4000),
  }));
}

/** The run's work record of an agent message (full or light), or null when it has none. */
export function workRecordOf(m: Row): WorkRecord | null {
  const work = metaOf(m).work;
  if (!isPlainObject(work)) return null;
  const secs = count(work.secs);
  if (Array.isArray(work.steps)) {
    const steps = readSteps(work.steps);
    return { secs, count: steps.filter((s) => s.kind !== "say").length, steps };
  }
  return { secs, count: count(work.stepCount), steps: null };
}

export function durationText(secs: number): string {
  return secs >= 60 ? `${Math.floor(secs / 60)} min ${secs % 60} s` : `${secs} s`;
}

export const workLabel = (w: WorkRecord) => `Trabajó ${durationText(w.secs)} · ${w.count} ${plural(w.count, "paso", "pasos")}`;

// ---- the foot -------------------------------------------------------------------------

/** The paths an agent message recorded ("<status> <path>" or a bare path), the program's own folder left out. */
export function messagePaths(m: Row): string[] {
  const files = metaOf(m).files;
  const out: string[] = [];
  for (const raw of Array.isArray(files) ? files.slice(0, LIST_MAX) : []) {
    if (typeof raw !== "string") continue;
    const path = raw.trim().replace(/^\S{1,2}\s+/, "");
    if (path && !path.replace(/\\/g, "/").startsWith(".savrun/") && !out.includes(path)) out.push(path);
  }
  return out;
}

/** "<n> archivo|archivos: " with the first 3 names and "…" when there are more; null without files. */
export function filesText(paths: readonly string[]): string | null {
  if (paths.length === 0) return null;
  const names = paths.slice(0, 3).map((p) => p.replace(/\\/g, "/").split("/").pop() || p);
  return `${paths.length} ${plural(paths.length, "archivo", "archivos")}: ${names.join(", ")}${paths.length > 3 ? ", …" : ""}`;
}

export const memoryAddedText = (m: Row) => {
  const n = count(metaOf(m).memoryAdded);
  return n > 0 ? `+${n} en memoria` : null;
};

export type ToolWhat = "skill" | "mcp" | "connector" | "map";

export const TOOL_USE_TITLE: Record<ToolWhat, string> = {
  skill: "El agente fue por las instrucciones de esta skill (si no pudo leerlas, su respuesta lo dice)",
  mcp: "El agente usó herramientas de este servidor MCP",
  connector: "El agente usó este conector",
  map: "El agente consultó el mapa del código",
};

export interface ToolChip {
  what: ToolWhat;
  label: string;
  count: number;
}

const isToolWhat = (v: unknown): v is ToolWhat => v === "skill" || v === "mcp" || v === "connector" || v === "map";

/** The tools the run used, as the message stored them ({what, name, count}), each once. */
export function toolChipsOf(m: Row): ToolChip[] {
  const used = metaOf(m).used;
  const out: ToolChip[] = [];
  for (const u of (Array.isArray(used) ? used.slice(0, 50) : []).filter(isPlainObject)) {
    if (!isToolWhat(u.what)) continue;
    const label = u.what === "map" ? "Mapa del código" : str(u.name).slice(0, 120);
    if (!label) continue;
    out.push({ what: u.what, label, count: Math.max(1, count(u.count)) });
  }
  return out;
}

/** "Usando la skill X", "Usando el servidor MCP X", "Usando el conector Jira", "Usando el mapa del código". */
export function toolUseText(t: { what: ToolWhat; name: string }): string {
  const head = t.what === "skill" ? `la skill ${t.name}` : t.what === "map" ? t.name : t.what === "connector" ? `el conector ${t.name}` : `el servidor MCP ${t.name}`;
  return `Usando ${head}`;
}

// ---- the hand-off line ----------------------------------------------------------------

/** "Relevo automático de <from> a <to>" or "Relevo de <from> a <to>, confirmado por ti", then what was transferred. */
export function handoffLine(m: Row): { head: string; transferred: string | null } | null {
  const meta = metaOf(m);
  const from = agentName(str(meta.from));
  const to = agentName(str(meta.to));
  if (!from || !to) return null;
  const head = translate(meta.auto === true ? "chat.relevoAutomatico" : "chat.relevoConfirmado", { de: from, a: to });
  const transferred = str(meta.transferred).trim().slice(0, 2000);
  return { head, transferred: transferred ? translate("chat.seTransfirio", { transferido: transferred }) : null };
}

/**
 * A worker's answer with its "## RELEVO" section taken out: the answer to
 * show as Markdown and the hand-off text to show as its line.
 */
export function splitRelay(text: string): { body: string; relay: string | null } {
  const lines = text.split("\n");
  const start = lines.findIndex((l) => /^\s{0,3}#{1,3}\s*RELEVO\s*:?\s*$/i.test(l));
  if (start < 0) return { body: text, relay: null };
  let end = lines.findIndex((l, i) => i > start && /^\s{0,3}#{1,3}\s+\S/.test(l));
  if (end < 0) end = lines.length;
  const relay = lines
    .slice(start + 1, end)
    .map((l) => l.trim().replace(/^[-*]\s+/, ""))
    .filter(Boolean)
    .join(" · ");
  return { body: [...lines.slice(0, start), ...lines.slice(end)].join("\n").trim(), relay: relay || null };
}

// ---- the composer ---------------------------------------------------------------------

export interface Suggestion {
  label: string;
  text: string;
}

export const CHAT_SUGGESTIONS: readonly Suggestion[] = [
  { label: "Planear un sprint", text: "Planea un sprint de 2 semanas para " },
  { label: "Crear tickets en Jira", text: "Crea tickets en Jira para " },
  { label: "Resumir un documento", text: "Resume este documento y saca los pendientes: " },
  { label: "Redactar un correo", text: "Redacta un correo para " },
  { label: "Analizar datos privados", text: "Analiza estos datos sin enviarlos fuera (usa el modelo local): " },
];

const AFTER_APPROVAL: Suggestion = { label: "Continúen con lo que aprobé", text: "Ya resolví sus solicitudes; continúen con lo pendiente usando lo que aprobé." };
const AFTER_STOP: Suggestion = { label: "Continúa con lo pendiente", text: "Continúa con lo pendiente según el relevo." };
const PROJECT_SUGGESTIONS: readonly Suggestion[] = [
  { label: "¿Qué falta por hacer?", text: "¿Qué falta por hacer?" },
  { label: "Resume el estado del proyecto", text: "Resume el estado del proyecto" },
];

const when = (v: unknown) => (typeof v === "string" ? Date.parse(v) : NaN);

/** The composer's suggestions, by the first rule that applies. */
export function suggestionsFor(o: { chat: boolean; messages: readonly Row[]; hasMore: boolean; subtasks: readonly Row[] }): readonly Suggestion[] {
  if (o.chat && o.messages.length === 0) return CHAT_SUGGESTIONS;
  const lastUser = [...o.messages].reverse().find((m) => m.kind === "user");
  if (lastUser || !o.hasMore) {
    const since = lastUser ? when(lastUser.created_at) : -Infinity;
    const resolved = o.messages.some((m) => {
      const r = requestOf(m);
      return (r?.status === "aprobada" || r?.status === "hecha") && when(r.resolvedAt) > since;
    });
    if (resolved) return [AFTER_APPROVAL];
  }
  if (o.subtasks.some((s) => s.kind !== "equipo" && (s.status === "stopped" || s.status === "failed"))) return [AFTER_STOP];
  return !o.chat && o.messages.length > 0 ? PROJECT_SUGGESTIONS : [];
}

/** The general chat's placeholder; none elsewhere (the composer's own). */
export function chatPlaceholder(chat: boolean, hasMessages: boolean): string | undefined {
  if (!chat) return undefined;
  return hasMessages ? "Responde o pide algo más…" : "Pide lo que necesites… planear, redactar, crear tickets, resumir.";
}

/** "¿En qué trabajamos hoy, <nombre>?" with the first word of the user's name, omitted while it is the default "Tú". */
export function greeting(userName: string): string {
  const first = userName.trim().split(/\s+/)[0] ?? "";
  return first && first !== "Tú" ? `¿En qué trabajamos hoy, ${first}?` : "¿En qué trabajamos hoy?";
}

// ---- the context card -----------------------------------------------------------------

/** "<pct> %" of the limit, at most 100. */
export const contextPercent = (tokens: number, limit: number) => (limit > 0 ? Math.min(100, Math.round((tokens / limit) * 100)) : 0);

/** "<pct> % · compresión al <n> %" or "sin compresión". */
export function compressionText(pct: number, compressAt: number): string {
  return compressAt > 0 && compressAt < 1 ? `${pct} % · compresión al ${Math.round(compressAt * 100)} %` : "sin compresión";
}
