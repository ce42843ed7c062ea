/**
 * What a team agent receives on the engine it runs on: its prompt, its
 * skills, which of the four tools it is granted and why the others are
 * denied, what the engine does beyond the contract, and the run request.
 * A tool is granted only when the contract grants it (an allowed
 * capability without human approval whose handler is the tool) and the
 * engine can grant it in that form; the run configuration can only lower
 * the terminal. The teams screens and the team's runs read the same view.
 */
import type { EffortLevel, TerminalLevel } from "../../base/agentCatalog";
import { translate } from "../../base/i18n";
import { isPlainObject } from "../../base/values";
import { runCommands } from "../../orchestration/settingsRules";
import { isContract, pendientesDelContrato, type PendingItem } from "../versions/activation";
import { belowOf, nivelDeTerminal, engineDisplayName, effortUses, type AgentConfig } from "../versions/config";
import { promptDelAgente } from "../versions/teamImport";
import type { Choice } from "./engine";
import type { PromptAgent } from "../contract/types";
import { listaConY, listaOVacia } from "../versions/versions";

export type Tool = "archivos-leer" | "archivos-escribir" | "terminal" | "terminal-red";

/** The four tools, in the order of every list. */
export const TOOLS: readonly Tool[] = ["archivos-leer", "archivos-escribir", "terminal", "terminal-red"];

const EFFECT: Record<Tool, "read" | "write"> = {
  "archivos-leer": "read",
  "archivos-escribir": "write",
  terminal: "write",
  "terminal-red": "write",
};

const KEY: Record<Tool, string> = {
  "archivos-leer": "Leer",
  "archivos-escribir": "Editar",
  terminal: "Terminal",
  "terminal-red": "TerminalRed",
};

export const toolName = (h: Tool) => translate(`lanzamientoEquipo.nombre${KEY[h]}`);
export const toolPhrase = (h: Tool) => translate(`lanzamientoEquipo.frase${KEY[h]}`);

const isTool = (v: unknown): v is Tool => (TOOLS as readonly unknown[]).includes(v);

/** The tool of a terminal level: none for "none". */
const levelTool = (level: TerminalLevel): Tool | null =>
  level === "project" ? "terminal" : level === "network" ? "terminal-red" : null;

/** The level a terminal tool stands for. */
const toolLevel = (h: Tool): TerminalLevel | null =>
  h === "terminal" ? "project" : h === "terminal-red" ? "network" : null;

export type ByTool = Record<Tool, string[]>;

export interface Connector {
  capacidad: string;
  handler: string;
  razon: Reason;
}

export interface Classification {
  fuentes: ByTool;
  sinPolitica: ByTool;
  conRevision: ByTool;
  efectoRaro: Array<{ capacidad: string; handler: Tool }>;
  conectores: Connector[];
  politica: string | null;
}

export interface Reason {
  codigo: string;
  texto: string;
}

export type Notice = Reason;

export interface Permissions {
  R: boolean;
  W: boolean;
  Tc: TerminalLevel;
  T: TerminalLevel;
}

export type ToolState = "permitida" | "negada" | "no-se-puede-quitar";

export interface ToolRow {
  handler: Tool;
  nombre: string;
  estado: ToolState;
  origenes: string[];
  razon: Reason | null;
  avisos: Notice[];
}

export interface OwnSkill {
  id: string;
  scope?: unknown;
  org?: unknown;
}

export interface Clash {
  slug: string;
  scope: unknown;
  org: unknown;
}

export interface LaunchSkill {
  id: string;
  path: string | null;
  content: string | null;
  estado: "resuelta" | "no-encontrada";
  choques: Clash[];
}

export interface TeamRequest {
  agent: string;
  prompt: string;
  model: string | null;
  effort: EffortLevel | null;
  allowEdits: boolean;
  terminal: TerminalLevel;
  allowedCommands: string[];
  graph: null;
  mcpServers: never[];
  privateSkills: never[];
  team: { read: boolean; skills: Array<{ id: string; content: string }> };
}

export interface LaunchView {
  agente: Record<string, unknown>;
  motor: string;
  prompt: PromptAgent | null;
  skills: LaunchSkill[];
  avisoSkills: Notice | null;
  avisoConectores: Notice | null;
  avisoSkillsPorNombre: Notice | null;
  herramientas: ToolRow[];
  conectores: Connector[];
  terminal: TerminalLevel;
  avisos: number;
  bloqueos: PendingItem[];
  bloqueoMotor: string | null;
  solicitud: TeamRequest | null;
}

const razon = (code: string, key: string, params: Record<string, string> = {}): Reason => ({
  codigo: code,
  texto: translate(`lanzamientoEquipo.${key}`, params),
});

const empty = (): ByTool => ({ "archivos-leer": [], "archivos-escribir": [], terminal: [], "terminal-red": [] });

const idOf = (v: unknown): string | null => (isPlainObject(v) && typeof v.id === "string" ? v.id : null);

function agentOf(contract: unknown, agente: string): Record<string, unknown> | null {
  if (!isContract(contract)) return null;
  const found = contract.agents.find((a) => idOf(a) === agente);
  return isPlainObject(found) ? found : null;
}

const different = (v: unknown): string[] => [...new Set(listaOVacia(v).filter((x): x is string => typeof x === "string"))];

/** Sorts an agent's capabilities by the tool they carry and whether its policy lets them act alone. */
export function clasificarCapacidades(contract: unknown, agente: string): Classification {
  const cls: Classification = {
    fuentes: empty(),
    sinPolitica: empty(),
    conRevision: empty(),
    efectoRaro: [],
    conectores: [],
    politica: null,
  };
  const agent = agentOf(contract, agente);
  if (!agent || !isContract(contract)) return cls;
  cls.politica = typeof agent.policy === "string" ? agent.policy : null;
  const policy = listaOVacia(contract.policies).find((p) => idOf(p) === cls.politica);
  const allowed = isPlainObject(policy) ? listaOVacia(policy.allowed_capabilities) : [];
  const caps = listaOVacia(contract.capabilities).filter(isPlainObject);
  for (const capability of different(agent.capabilities)) {
    const cap = caps.find((c) => c.id === capability);
    if (!cap) continue;
    const handler = cap.handler;
    if (!isTool(handler)) {
      cls.conectores.push({ capacidad: capability, handler: String(handler), razon: razon("N8", "razonConector") });
    } else if (!allowed.includes(capability)) {
      cls.sinPolitica[handler].push(capability);
    } else if (cap.approval !== "none") {
      cls.conRevision[handler].push(capability);
    } else if (cap.effect === EFFECT[handler]) {
      cls.fuentes[handler].push(capability);
    } else {
      cls.fuentes["archivos-leer"].push(capability);
      cls.efectoRaro.push({ capacidad: capability, handler });
    }
  }
  return cls;
}

const smaller = (a: TerminalLevel, b: TerminalLevel): TerminalLevel => (belowOf(b, a) ? b : a);

/** What the agent is granted on an engine: read, edit, the contract's terminal and the terminal it gets. */
export function permisosDelMotor(cls: Classification, config: Pick<AgentConfig, "terminal">, engine: string): Permissions {
  const R = cls.fuentes["archivos-leer"].length > 0;
  const W = cls.fuentes["archivos-escribir"].length > 0;
  const Tc: TerminalLevel =
    cls.fuentes["terminal-red"].length > 0 ? "network" : cls.fuentes.terminal.length > 0 ? "project" : "none";
  if (engine === "ollama") return { R: false, W: false, Tc, T: "none" };
  let T = smaller(Tc, config.terminal);
  if (engine === "codex" && !W && T === "network") T = "project";
  if (engine === "antigravity" && !W) T = "none";
  if (engine === "claude" && (!W || !R)) T = "none";
  return { R, W, Tc, T };
}

/** A tool's capabilities of one list; the terminal also counts those of the terminal with network. */
const ofRow = (lists: ByTool, h: Tool): string[] =>
  h === "terminal" ? [...new Set([...lists.terminal, ...lists["terminal-red"]])] : lists[h];

function stateOf(h: Tool, engine: string, p: Permissions): ToolState {
  if (engine === "ollama") return "negada";
  switch (h) {
    case "archivos-leer":
      return p.R ? "permitida" : engine === "codex" || engine === "antigravity" ? "no-se-puede-quitar" : "negada";
    case "archivos-escribir":
      return p.W ? "permitida" : "negada";
    case "terminal":
      return p.T !== "none" ? "permitida" : engine === "codex" ? "no-se-puede-quitar" : "negada";
    case "terminal-red":
      return p.T === "network" ? "permitida" : "negada";
  }
}

export interface RowContext {
  motor: string;
  p: Permissions;
  cls: Classification;
  config: Pick<AgentConfig, "terminal">;
  /** Whether the front end runs on Windows (Codex's sandbox there does not cut the network). */
  windows?: boolean;
}

function reasonOf(h: Tool, { motor: engine, p, cls, config }: RowContext): Reason | null {
  if (engine === "ollama") return razon("N7", "razonOllama");
  const level = toolLevel(h);
  if (level !== null && !belowOf(p.Tc, level)) {
    if (belowOf(config.terminal, level)) return razon("N4", "razonConfiguracion", { nivel: nivelDeTerminal(config.terminal) });
    if (engine === "claude") {
      if (!p.W) return razon("N9", "razonClaudeEscritura");
      if (!p.R) return razon("N10", "razonClaudeLectura");
    } else if (!p.W) {
      if (engine === "codex" && h === "terminal-red") return razon("N5", "razonCodexRed");
      if (engine === "antigravity") return razon("N6", "razonAntigravityTerminal");
    }
  }
  if (cls.efectoRaro.some((e) => e.handler === h)) return null;
  const review = ofRow(cls.conRevision, h)[0];
  if (review !== undefined) return razon("N3", "razonAprobacion", { capacidad: review });
  const outside = ofRow(cls.sinPolitica, h)[0];
  if (outside !== undefined) return razon("N2", "razonPolitica", { capacidad: outside, politica: cls.politica ?? "" });
  return razon("N1", "razonSinContrato");
}

function noticesOf(h: Tool, state: ToolState, { motor: engine, p, cls, config, windows }: RowContext): Notice[] {
  const out: Notice[] = [];
  if (engine !== "ollama" && levelTool(config.terminal) === h && belowOf(p.Tc, config.terminal) && p.T === p.Tc) {
    out.push(
      razon("A1", "avisoConfiguracionMayor", { pedido: nivelDeTerminal(config.terminal), contrato: nivelDeTerminal(p.Tc) }),
    );
  }
  if (h === "archivos-leer" && state === "no-se-puede-quitar") {
    out.push(razon("A2", "avisoLecturaSiempre", { motor: engineDisplayName(engine) }));
  }
  for (const e of cls.efectoRaro) {
    if (e.handler !== h) continue;
    out.push(
      h === "archivos-leer"
        ? razon("A10", "avisoEfectoEscritura", { capacidad: e.capacidad })
        : razon("A6", "avisoEfectoLectura", { capacidad: e.capacidad, handler: e.handler }),
    );
  }
  if (h === "terminal" && engine === "codex" && state === "no-se-puede-quitar") {
    out.push(p.W ? razon("A9", windows ? "avisoCodexLeerEditarWindows" : "avisoCodexLeerEditar") : razon("A8", "avisoCodexLeer"));
  }
  if (levelTool(p.T) === h) {
    if (engine === "claude") {
      if (p.T === "project") out.push(razon("A11", "avisoClaudeSandbox"));
      out.push(razon("A3", "avisoClaudePermisos"));
    } else if (engine === "codex" && p.T === "network") {
      out.push(razon("A4", "avisoCodexRed"));
    } else if (engine === "antigravity") {
      out.push(razon("A5", "avisoAntigravityComandos"));
    }
  }
  return out;
}

/** One tool's row: its state, where a granted tool comes from, why a denied one is denied, and its warnings. */
export function filaDeHerramienta(handler: Tool, name: string, ctx: RowContext): ToolRow {
  const state = stateOf(handler, ctx.motor, ctx.p);
  return {
    handler,
    nombre: name,
    estado: state,
    origenes: state === "permitida" ? ofRow(ctx.cls.fuentes, handler) : [],
    razon: state === "negada" ? reasonOf(handler, ctx) : null,
    avisos: noticesOf(handler, state, ctx),
  };
}

/** "Viene de «a» y «b»." */
export const originText = (row: Pick<ToolRow, "origenes">): string =>
  translate("lanzamientoEquipo.origen", { origenes: listaConY(row.origenes.map((o) => `«${o}»`)) });

const slugOf = (id: string) => id.slice(id.lastIndexOf(":") + 1);

/** The agent's skills as the contract shares them, each with the own skills of the same name. */
export function resolverSkills(contract: unknown, agente: string, skillsSavrun?: readonly OwnSkill[] | null): LaunchSkill[] {
  const agent = agentOf(contract, agente);
  if (!agent || !isContract(contract)) return [];
  const shared = listaOVacia(contract.skills).filter(isPlainObject);
  const own = (skillsSavrun ?? []).filter((s) => typeof s?.id === "string").map((s) => ({ slug: slugOf(s.id), scope: s.scope, org: s.org }));
  return different(agent.skills).map((id) => {
    const skill = shared.find((s) => s.id === id);
    if (!skill) return { id, path: null, content: null, estado: "no-encontrada", choques: [] };
    return {
      id,
      path: typeof skill.path === "string" ? skill.path : null,
      content: typeof skill.content === "string" ? skill.content : "",
      estado: "resuelta",
      choques: own.filter((o) => o.slug === id),
    };
  });
}

/** How much of the skills fits in the instructions of an engine that receives them there. */
export const SKILLS_IN_INSTRUCTIONS = 20_000;

const codePoints = (text: string) => {
  let n = 0;
  for (const _ of text) n += 1;
  return n;
};

export interface LaunchEntry {
  contrato: unknown;
  agente: string;
  config: AgentConfig;
  /** The engine chosen for now; without it, the configured engine. */
  seleccion?: Choice | null;
  /** An engine to show instead of the configured one (the fallback's view). */
  motor?: string | null;
  /** The allowed-command settings. */
  comandos: { project?: unknown; network?: unknown };
  /** The own skills visible in the project; absent while they load. */
  skillsSavrun?: readonly OwnSkill[] | null;
  windows?: boolean;
}

/** What the agent receives on its engine, or null when the contract has no such agent. */
export function vistaDeLanzamiento(entry: LaunchEntry): LaunchView | null {
  const { contrato: contract, agente, seleccion: selection, comandos: commands, skillsSavrun, windows = false } = entry;
  const agent = agentOf(contract, agente);
  if (!agent) return null;
  const chosen = selection && selection.engine !== null ? selection : null;
  const engine: string = chosen ? chosen.engine! : entry.motor ?? entry.config.engine;
  const config: AgentConfig = chosen
    ? { ...entry.config, engine: chosen.engine!, model: chosen.model, effort: chosen.effort, terminal: chosen.terminal }
    : entry.config;
  const model = engine === config.engine ? config.model : null;
  const engineLock =
    selection && selection.engine === null
      ? translate("lanzamientoEquipo.sinMotorParaLanzar", { motivo: selection.why })
      : engine === "ollama" && (model ?? "").trim() === ""
        ? translate("lanzamientoEquipo.ollamaNecesitaModelo")
        : null;

  const cls = clasificarCapacidades(contract, agente);
  const p = permisosDelMotor(cls, config, engine);
  const ctx: RowContext = { motor: engine, p, cls, config, windows };
  const tools = TOOLS.map((h) => filaDeHerramienta(h, toolName(h), ctx));

  const skills = resolverSkills(contract, agente, skillsSavrun);
  const resolved = skills.filter((s) => s.estado === "resuelta");
  const skillChars = resolved.reduce((n, s) => n + codePoints(s.content ?? ""), 0);
  const trims = engine === "antigravity" || (engine === "claude" && !p.R);
  const skillsNotice =
    trims && skillChars > SKILLS_IN_INSTRUCTIONS ? razon("A12", "avisoSkillsRecortadas", { motor: engineDisplayName(engine) }) : null;
  const connectorsNotice = engine === "antigravity" ? razon("A13", "avisoAntigravityConfiguracion") : null;
  const skillsNoticeByName = engine === "codex" ? razon("A14", "avisoCodexSkillsPorNombre") : null;

  const prompt = promptDelAgente(contract, agente);
  const locks = pendientesDelContrato(contract);
  const notices =
    tools.reduce((n, f) => n + f.avisos.length, 0) +
    skills.reduce((n, s) => n + s.choques.length, 0) +
    [skillsNotice, connectorsNotice, skillsNoticeByName].filter((a) => a !== null).length;

  const request: TeamRequest | null =
    locks.length > 0 || prompt === null || engineLock !== null
      ? null
      : {
          agent: engine,
          prompt: prompt.text,
          model,
          effort: effortUses(engine) ? config.effort : null,
          allowEdits: p.W,
          terminal: p.T,
          allowedCommands: runCommands({ agents: {} as never, projectTerminal: {}, commands: { ...commands } }, p.T),
          graph: null,
          mcpServers: [],
          privateSkills: [],
          team: {
            read: p.R,
            skills: engine === "ollama" ? [] : resolved.map((s) => ({ id: s.id, content: s.content ?? "" })),
          },
        };

  return {
    agente: agent,
    motor: engine,
    prompt,
    skills,
    avisoSkills: skillsNotice,
    avisoConectores: connectorsNotice,
    avisoSkillsPorNombre: skillsNoticeByName,
    herramientas: tools,
    conectores: cls.conectores,
    terminal: p.T,
    avisos: notices,
    bloqueos: locks,
    bloqueoMotor: engineLock,
    solicitud: request,
  };
}

/** The one line of what the agent can do on its engine. */
export function resumenDeHerramientas(view: Pick<LaunchView, "motor" | "herramientas">): string {
  if (view.motor === "ollama") return translate("lanzamientoEquipo.resumenOllama");
  const phrases = view.herramientas
    .filter((f) => f.estado === "permitida" || (f.handler === "archivos-leer" && f.estado === "no-se-puede-quitar"))
    .map((f) => toolPhrase(f.handler));
  const engine = engineDisplayName(view.motor);
  return phrases.length > 0
    ? translate("lanzamientoEquipo.resumenPuede", { motor: engine, frases: listaConY(phrases) })
    : translate("lanzamientoEquipo.resumenNada", { motor: engine });
}

