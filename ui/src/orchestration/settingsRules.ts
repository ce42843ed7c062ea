/**
 * The rules the orchestrator reads out of the user's settings: a thread's
 * effort and permission mode, an agent's terminal level in a project and the
 * commands a run may use. The settings object itself (storage, defaults,
 * repairs) is the frame's; these work on the members they need, so every
 * feature can apply them.
 */
import {
  TERMINAL_LEVELS,
  isTerminalLevel,
  minimumTerminalLevel,
  takesTerminal,
  type AgentId,
  type TerminalLevel,
} from "../base/agentCatalog";
import { isPlainObject } from "../base/values";

export type PermMode = "plan" | "ask" | "edits" | "auto";

export const PERM_MODES: readonly PermMode[] = ["plan", "ask", "edits", "auto"];

export const PERM_MODE_TEXT: Record<PermMode, { label: string; description: string }> = {
  plan: { label: "Solo planear", description: "Leen y proponen. No editan ni ejecutan nada." },
  ask: { label: "Pedir permiso", description: "Confirmas cada edición, comando o acceso a un servicio." },
  edits: { label: "Aceptar ediciones", description: "Editan archivos solos; piden permiso para comandos y servicios externos." },
  auto: { label: "Automático", description: "Actúan sin preguntar dentro de los límites del proyecto." },
};

export const isPermMode = (v: unknown): v is PermMode => (PERM_MODES as readonly unknown[]).includes(v);

/** The composer's key of a chat that has no thread yet. */
export const NEW_CHAT_ID = "nuevo-chat";

export const isEffortLevel = (v: unknown): v is number => typeof v === "number" && Number.isInteger(v) && v >= 0 && v <= 4;

export interface EffortSettings {
  chatEffort: number;
  threadEffort: Record<string, number>;
  draftEffort: Record<string, number>;
}

export interface PermSettings {
  permMode: PermMode;
  threadPerm: Record<string, PermMode>;
}

export interface TerminalSettings {
  agents: Record<AgentId, { terminal?: TerminalLevel | string }>;
  /** By project id, then by agent: the project's own level. */
  projectTerminal: Record<string, unknown>;
  /** "project" and "network": the commands each level allows. */
  commands: Record<string, unknown>;
}

const isThread = (threadId: string | null | undefined): threadId is string => !!threadId && threadId !== NEW_CHAT_ID;

// ---- effort ------------------------------------------------------------------

/** An existing thread's effort (2 when unset); for a new thread, the project's draft effort, else the chat's. */
export function effortOf(s: EffortSettings, threadId: string | null | undefined, projectId: string | null | undefined): number {
  if (isThread(threadId)) return s.threadEffort[threadId] ?? 2;
  if (projectId && s.draftEffort[projectId] !== undefined) return s.draftEffort[projectId]!;
  return s.chatEffort;
}

/** A chosen level becomes the chat's and the thread's (or, for a new thread, the project's draft). */
export function setEffort<S extends EffortSettings>(
  s: S,
  level: number,
  threadId: string | null | undefined,
  projectId: string | null | undefined,
): S {
  if (!isEffortLevel(level)) return s;
  const next: S = { ...s, chatEffort: level };
  if (isThread(threadId)) next.threadEffort = { ...s.threadEffort, [threadId]: level };
  else if (projectId) next.draftEffort = { ...s.draftEffort, [projectId]: level };
  return next;
}

/** When a new thread is created it takes the chosen level, and the project's draft entry goes. */
export function moveDraftEffort<S extends EffortSettings>(
  s: S,
  threadId: string | null | undefined,
  projectId: string | null | undefined,
  level: number,
): S {
  if (!isThread(threadId) || !isEffortLevel(level)) return s;
  const draftEffort = { ...s.draftEffort };
  if (projectId) delete draftEffort[projectId];
  return { ...s, threadEffort: { ...s.threadEffort, [threadId]: level }, draftEffort };
}

// ---- permission mode -----------------------------------------------------------

export function permModeOf(s: PermSettings, threadId: string | null | undefined): PermMode {
  const own = threadId ? s.threadPerm[threadId] : undefined;
  return isPermMode(own) ? own : isPermMode(s.permMode) ? s.permMode : "ask";
}

/** The composer's choice: the general mode, and the thread loses its own. */
export function choosePermMode<S extends PermSettings>(s: S, mode: PermMode, threadId: string | null | undefined): S {
  const threadPerm = { ...s.threadPerm };
  if (threadId) delete threadPerm[threadId];
  return { ...s, permMode: mode, threadPerm };
}

/** "Siempre" on a permission: the thread accepts edits from now on. */
export function allowEditsInThread<S extends PermSettings>(s: S, threadId: string): S {
  return { ...s, threadPerm: { ...s.threadPerm, [threadId]: "edits" } };
}

// ---- terminal levels and commands ------------------------------------------------

export const levelRank = (level: TerminalLevel) => TERMINAL_LEVELS.indexOf(level);

/** Whether an agent may have a level: only Claude and Codex have one, never below their minimum. */
export function levelAllowed(agent: AgentId, level: TerminalLevel): boolean {
  if (!takesTerminal(agent)) return level === "none";
  return levelRank(level) >= levelRank(minimumTerminalLevel(agent));
}

function projectOverride(s: TerminalSettings, agent: AgentId, projectId: string | null | undefined): TerminalLevel | null {
  if (!projectId) return null;
  const byAgent = s.projectTerminal[projectId];
  const level = isPlainObject(byAgent) ? byAgent[agent] : undefined;
  return isTerminalLevel(level) ? level : null;
}

/** The agent's level in a project: the project's own, else the agent's, else its default; never one it may not have. */
export function terminalLevel(s: TerminalSettings, agent: AgentId, projectId: string | null | undefined): TerminalLevel {
  const own = s.agents[agent]?.terminal;
  const level = projectOverride(s, agent, projectId) ?? (isTerminalLevel(own) ? own : minimumTerminalLevel(agent));
  return levelAllowed(agent, level) ? level : minimumTerminalLevel(agent);
}

/** The level a run gets: the agent's level in the project in mode auto, else its minimum. */
export function runTerminalLevel(s: TerminalSettings, agent: AgentId, projectId: string | null | undefined, mode: PermMode): TerminalLevel {
  return mode === "auto" ? terminalLevel(s, agent, projectId) : minimumTerminalLevel(agent);
}

const COMMAND_NAME = /^[A-Za-z0-9._-]+$/;
export const isCommandName = (v: string) => COMMAND_NAME.test(v);

function commandList(s: TerminalSettings, list: "project" | "network"): string[] {
  const v = s.commands[list];
  return Array.isArray(v) ? v.filter((c): c is string => typeof c === "string") : [];
}

/** The commands a run at a level may use: trimmed, without empty ones or repeats. */
export function runCommands(s: TerminalSettings, level: TerminalLevel): string[] {
  const lists = level === "network" ? ["project", "network"] : level === "project" ? ["project"] : [];
  const out: string[] = [];
  for (const list of lists as Array<"project" | "network">) {
    for (const c of commandList(s, list)) {
      const name = c.trim();
      if (name !== "" && !out.includes(name)) out.push(name);
    }
  }
  return out;
}

/** Whether a command is in the project or network list (any case). */
export function commandAllowed(s: TerminalSettings, command: string): boolean {
  const wanted = command.toLowerCase();
  return [...commandList(s, "project"), ...commandList(s, "network")].some((c) => c.trim().toLowerCase() === wanted);
}

/** The settings change that sets an agent's level in one project. */
export function withProjectLevel<S extends TerminalSettings>(s: S, projectId: string, agent: AgentId, level: TerminalLevel): S {
  const current = s.projectTerminal[projectId];
  return {
    ...s,
    projectTerminal: { ...s.projectTerminal, [projectId]: { ...(isPlainObject(current) ? current : {}), [agent]: level } },
  };
}

/** The settings change that adds a command to the project list (used by every project). */
export function withProjectCommand<S extends TerminalSettings>(s: S, command: string): S {
  const project = commandList(s, "project");
  if (project.some((c) => c.trim().toLowerCase() === command.toLowerCase())) return s;
  return { ...s, commands: { ...s.commands, project: [...project, command] } };
}
