/**
 * The rules of a project's "General" and "Verificación" settings: what a
 * save sends, the verification list, the screens of the visual review, the
 * Git card's row, the brief draft's prompt and the availability check.
 */
import type { PreviewRun } from "../ipc/readers";
import { isTerminalLevel, type AgentId, type TerminalLevel } from "../base/agentCatalog";
import { isPlainObject } from "../base/values";
import { levelAllowed, withProjectLevel, type TerminalSettings } from "../orchestration/settingsRules";

export const SAVE_WHILE_BUSY = "Espera a que termine la petición para configurar el proyecto.";
export const SAVE_INVALIDATED = "El proyecto cambió o hay una petición activa; guardado invalidado.";
export const SAVE_FAILED = "No se pudo guardar el proyecto.";

/** The name a save keeps: the trimmed one, or the old one when nothing is left. */
export function savedName(typed: string, old: string): string {
  return typed.trim() || old;
}

/** The verification commands of a text: one per line, trimmed, empty lines dropped. */
export function verifyList(text: string): string[] {
  return text
    .split("\n")
    .map((l) => l.trim())
    .filter((l) => l !== "");
}

export interface Shot {
  name: string;
  target: string;
}

/** The screens of the visual review, one per line: "Nombre | destino". */
export function parseShots(text: string): Shot[] {
  return text
    .split("\n")
    .map((l) => l.trim())
    .filter((l) => l !== "")
    .map((line) => {
      const bar = line.indexOf("|");
      if (bar < 0) return { name: line, target: "" };
      return { name: line.slice(0, bar).trim() || "Captura", target: line.slice(bar + 1).trim() };
    });
}

export function shotsText(shots: unknown): string {
  return (Array.isArray(shots) ? shots : [])
    .filter(isPlainObject)
    .map((s) => {
      const name = typeof s.name === "string" ? s.name : "";
      const target = typeof s.target === "string" ? s.target : "";
      return target ? `${name} | ${target}` : name;
    })
    .join("\n");
}

export type GitState = { state: "loading" } | { state: "failed"; error: string } | { state: "ready"; info: unknown };

/** The "Rama actual" row: its description, its value and the muted count after it. */
export function gitRow(git: GitState): { description: string; value: string; changed: number | null } {
  if (git.state === "loading") return { description: "Consultando repositorio…", value: "…", changed: null };
  if (git.state === "failed") return { description: git.error, value: "Bloqueada", changed: null };
  const info = isPlainObject(git.info) ? git.info : {};
  if (info.repo !== true) return { description: "", value: "—", changed: null };
  const main = typeof info.main === "string" && info.main ? info.main : null;
  const changed = typeof info.changed === "number" && info.changed > 0 ? info.changed : null;
  return { description: main ? `Principal: ${main}` : "", value: typeof info.branch === "string" && info.branch ? info.branch : "(sin rama)", changed };
}

export interface DraftInput {
  name: string;
  brief: string;
  memory: Array<{ kind: string; text: string }>;
  decisions: Array<{ code: string; title: string; status: string }>;
}

/** What the planner is asked for a new brief. */
export function briefDraftPrompt(o: DraftInput): string {
  const memory = o.memory.length > 0 ? o.memory.map((m) => `- [${m.kind}] ${m.text}`).join("\n") : "(vacía)";
  const standing = o.decisions.filter((d) => d.status === "vigente");
  const decisions = standing.length > 0 ? standing.map((d) => `- ${d.code}: ${d.title}`).join("\n") : "(ninguna)";
  return [
    "Eres el redactor del brief de un proyecto en Savrun. El brief es el contexto estable que reciben",
    "todos los agentes de IA antes de cada tarea, así que debe ser corto y útil. Escribe un brief nuevo a partir del",
    "brief actual, la memoria y las decisiones de abajo. Puedes leer el proyecto (el directorio actual) para confirmar",
    "datos, pero no modifiques nada.",
    "",
    "Reglas:",
    "- Máximo 250 palabras, en español.",
    "- Secciones en este orden, omitiendo las que no tengan información: Qué es, Stack, Infraestructura,",
    "  Objetivo actual, Convenciones.",
    "- No inventes nada que no esté en la información o en el proyecto.",
    "- No incluyas secretos, llaves, contraseñas, direcciones IP ni datos personales.",
    "- No repitas las decisiones: esas les llegan aparte a los agentes.",
    "- Responde SOLO con el brief en markdown, sin introducción ni comentarios.",
    "",
    `# Proyecto: ${o.name}`,
    "",
    "# Brief actual",
    o.brief.trim() || "(vacío)",
    "",
    "# Memoria del proyecto",
    memory,
    "",
    "# Decisiones vigentes",
    decisions,
  ].join("\n");
}

/** The words of a brief, as its status counts them. */
export function wordCount(text: string): number {
  const t = text.trim();
  return t ? t.split(/\s+/).length : 0;
}

export interface PreviewCheck {
  ok: boolean;
  blocked: boolean;
  captures: Array<{ name: string; path: string }>;
  errors: string[];
  log: string;
  durationMs: number;
}

/** The gate's answer to "Comprobar disponibilidad", or a failed call as a blocked result with its text. */
export function readPreviewCheck(run: PreviewRun): PreviewCheck {
  return { ...run, blocked: run.blocked !== false, captures: run.captures.filter((c) => c.path) };
}

export const failedCheck = (error: string): PreviewCheck => ({ ok: false, blocked: true, captures: [], errors: [error], log: "", durationMs: 0 });

export function checkNote(check: PreviewCheck): string {
  return check.blocked ? "Bloqueada · revisión visual pendiente" : `${check.captures.length} capturas en ${Math.round(check.durationMs / 1000)} s`;
}

// ---- working environment and terminal exceptions ---------------------------------

export const SAVE_BEFORE_SETUP = "Guarda los cambios del proyecto antes de abrir el asistente";

/** The "Entorno de trabajo" row's text: whether the project's recorded set-up was applied. */
export function environmentText(setup: unknown): string {
  return isPlainObject(setup) && setup.aplicado === true
    ? "Configurado. Puedes revisar los usos, agentes y reglas."
    : "Elige usos, agentes y una propuesta de brief para este proyecto.";
}

/** The settings with one agent's exception in a project changed: a level stores it, null removes it (the agent's own setting applies again). */
export function withTerminalException<S extends TerminalSettings>(s: S, projectId: string, agent: AgentId, level: TerminalLevel | null): S {
  if (level !== null) return withProjectLevel(s, projectId, agent, level);
  const own = s.projectTerminal[projectId];
  if (!isPlainObject(own) || !(agent in own)) return s;
  const { [agent]: _dropped, ...rest } = own;
  const projectTerminal = { ...s.projectTerminal };
  if (Object.keys(rest).length === 0) delete projectTerminal[projectId];
  else projectTerminal[projectId] = rest;
  return { ...s, projectTerminal };
}

/** The exception a project holds for an agent, when it is a level the agent accepts. */
export function terminalException(s: TerminalSettings, projectId: string, agent: AgentId): TerminalLevel | null {
  const own = s.projectTerminal[projectId];
  const level = isPlainObject(own) ? own[agent] : undefined;
  return isTerminalLevel(level) && levelAllowed(agent, level) ? level : null;
}
