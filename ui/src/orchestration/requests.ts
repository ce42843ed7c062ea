/**
 * Requests from an agent to the user (a terminal level, a command, or
 * something only the user can do), read from the "## SOLICITUDES" lines of
 * an answer: when one counts as granted already, what approving it changes
 * in the settings, and the explanation shown beside it.
 */
import {
  AGENT_CATALOG,
  TERMINAL_LEVEL_TEXT,
  agentEntry,
  agentName,
  isAgentId,
  type AgentId,
  type TerminalLevel,
} from "../base/agentCatalog";
import {
  commandAllowed,
  isCommandName,
  levelAllowed,
  levelRank,
  terminalLevel,
  withProjectCommand,
  withProjectLevel,
  type TerminalSettings,
} from "./settingsRules";
import { splitReason, withoutAccents } from "./text";

export type RequestKind = "terminal" | "comando" | "externo";
export type RequestStatus = "pendiente" | "aprobada" | "rechazada" | "hecha";

/** Kept in the `meta.request` of the thread's system message that shows it. */
export interface UserRequest {
  kind: RequestKind;
  /** For terminal: the agent that gets the level, and the level. */
  agent?: AgentId;
  level?: TerminalLevel;
  /** For comando: the command name. */
  command?: string;
  text: string;
  why: string;
  /** For externo: the exact command or steps. */
  how?: string;
  /** The agent that asked. */
  by: string;
  risky: boolean;
  status: RequestStatus;
  resolvedAt?: string;
  /** What the user pasted when marking it done (at most 4,000 characters). */
  result?: string;
}

/** Commands whose approval needs a second confirmation. */
export const RISKY_COMMANDS: ReadonlySet<string> = new Set(
  "powershell pwsh cmd bash sh zsh wsl rm del rmdir rd format reg sudo runas takeown icacls diskpart shutdown taskkill curl wget iwr ssh scp".split(" "),
);

const namesRisky = (...texts: Array<string | undefined>) =>
  texts.some((t) => (t ?? "").toLowerCase().split(/[^a-z0-9._-]+/).some((w) => RISKY_COMMANDS.has(w)));

const KIND_WORDS: Record<string, RequestKind> = {
  terminal: "terminal",
  permiso: "terminal",
  comando: "comando",
  command: "comando",
};

const LEVEL_WORDS: Record<string, TerminalLevel> = {
  red: "network",
  network: "network",
  ssh: "network",
  "con-red": "network",
  proyecto: "project",
  project: "project",
  local: "project",
};

const REQUEST_LINE = /^\s*[-*]\s*\[([\p{L}]+)\]\s*(.*)$/u;

function agentOfWord(word: string): AgentId | null {
  if (isAgentId(word)) return word;
  return AGENT_CATALOG.find((e) => e.aliases.includes(word))?.id ?? null;
}

/** A text with its "{command}" filled. */
const withCommand = (text: string, command: string) => text.replace("{command}", () => command);

/** "a `code span`" alone loses its backquotes. */
const unquoteSpan = (t: string) => /^`[^`]*`$/.test(t) ? t.slice(1, -1) : t;

/** One "- [<clase>] <qué> — <por qué> :: <cómo>" line, or null when it asks nothing. */
export function parseRequest(line: string, by: string): UserRequest | null {
  const m = REQUEST_LINE.exec(line);
  if (!m) return null;
  const kindWord = withoutAccents(m[1]!.toLowerCase());
  const { head, reason } = splitReason(m[2]!);
  const subject = head.trim();
  if (subject === "" || /^\(?opcional/i.test(subject) || /^<.*>$/.test(subject)) return null;

  const at = reason.indexOf(" :: ");
  const why = (at >= 0 ? reason.slice(0, at) : reason).trim();
  const how = at >= 0 ? unquoteSpan(reason.slice(at + 4).trim()) : undefined;
  const base = { why, by, status: "pendiente" as const };
  const kind = KIND_WORDS[kindWord] ?? "externo";

  if (kind === "terminal") {
    const [agentWord = "", levelWord = ""] = subject.toLowerCase().split(/\s+/);
    const agent = agentOfWord(agentWord);
    const level = LEVEL_WORDS[levelWord];
    if (agent && level && levelAllowed(agent, level)) {
      return {
        ...base,
        kind,
        agent,
        level,
        text: `${agentEntry(agent).name}: terminal «${TERMINAL_LEVEL_TEXT[level]}» en este proyecto`,
        risky: level === "network" || namesRisky(subject, how),
      };
    }
  } else if (kind === "comando") {
    const command = (subject.split(/\s+/)[0] ?? "").replace(/[`'"]/g, "");
    if (isCommandName(command)) {
      return { ...base, kind, command, text: withCommand("Permitir el comando `{command}`", command), risky: namesRisky(subject, how) };
    }
  }
  return { ...base, kind: "externo", text: subject, ...(how !== undefined ? { how } : {}), risky: namesRisky(subject, how) };
}

/** Same kind and, for externo, the same text (any case); for the others the same agent, level and command. */
export function sameRequest(a: UserRequest, b: UserRequest): boolean {
  if (a.kind !== b.kind) return false;
  if (a.kind === "externo") return a.text.toLowerCase() === b.text.toLowerCase();
  return a.agent === b.agent && a.level === b.level && a.command === b.command;
}

export function alreadyGranted(r: UserRequest, s: TerminalSettings, projectId: string | null | undefined): boolean {
  if (r.kind === "terminal" && r.agent && r.level) return levelRank(terminalLevel(s, r.agent, projectId)) >= levelRank(r.level);
  if (r.kind === "comando" && r.command) return commandAllowed(s, r.command);
  return false;
}

/** The settings after approving a request, or null when approving changes nothing. */
export function grantFor<S extends TerminalSettings>(r: UserRequest, s: S, projectId: string | null | undefined): S | null {
  if (r.kind === "terminal" && r.agent && r.level && projectId) return withProjectLevel(s, projectId, r.agent, r.level);
  if (r.kind === "comando" && r.command) return withProjectCommand(s, r.command);
  return null;
}

/** What approving a request means, shown beside it. */
export function approvalExplanation(r: UserRequest): string {
  if (r.kind === "comando") {
    return withCommand("Al aprobar, `{command}` entra a la lista de comandos permitidos de todos los proyectos (la usan los agentes que tienen terminal).", r.command ?? "");
  }
  if (r.kind === "externo" || !r.agent || !r.level) {
    return "Savrun no puede hacer esto por ti. Hazlo tú y márcalo como hecho; si pegas el resultado, los agentes lo verán.";
  }
  let text = `Al aprobar, ${agentName(r.agent)} tendrá «${TERMINAL_LEVEL_TEXT[r.level]}» solo en este proyecto.`;
  if (r.level === "network") text += " Podrá usar la red y SSH, y en Codex eso significa correr sin sandbox.";
  else if (r.agent === "claude") {
    text +=
      " Podrá ejecutar los comandos de la lista permitida (y los de solo lectura que el propio CLI aprueba), y algunos (node, npm, python, git) corren código y pueden usar la red: Claude no va en sandbox.";
  } else if (r.agent === "codex") {
    text += " Podrá ejecutar los comandos permitidos dentro de la carpeta del proyecto, sin red.";
  }
  return text;
}

/** A request as the context package lists it, with the user's pasted result when done. */
export function requestLine(r: Pick<UserRequest, "status" | "text" | "result">): string {
  let line = `- [${r.status}] ${r.text}`;
  if (r.status === "hecha" && r.result) {
    const result = r.result.length > 1500 ? `${r.result.slice(0, 1500)}…` : r.result;
    line += `\n  Resultado que dio el usuario:\n${result
      .split("\n")
      .map((l) => `  ${l}`)
      .join("\n")}`;
  }
  return line;
}
