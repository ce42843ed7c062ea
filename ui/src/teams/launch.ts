/**
 * What a team agent receives on the engine it runs on: its prompt, its
 * skills, which of the four tools it is granted and why the others are
 * denied, what the engine does beyond the contract, and the run request.
 * A tool is granted only when the contract grants it (an allowed
 * capability without human approval whose handler is the tool) and the
 * engine can grant it in that form; the run configuration can only lower
 * the terminal. The teams screens and the team's runs read the same view.
 */
import type { EffortLevel, TerminalLevel } from "../base/agentCatalog";
import { translate } from "../base/i18n";
import { isPlainObject } from "../base/values";
import { runCommands } from "../orchestration/settingsRules";
import { esContrato, pendientesDelContrato, type Pendiente } from "./activation";
import { debajoDe, nivelDeTerminal, nombreDeMotor, usaEsfuerzo, type ConfigDeAgente } from "./config";
import { promptDelAgente } from "./teamImport";
import type { Eleccion } from "./engine";
import type { PromptAgente } from "./types";
import { listaConY, listaOVacia } from "./versions";

export type Herramienta = "archivos-leer" | "archivos-escribir" | "terminal" | "terminal-red";

/** The four tools, in the order of every list. */
export const HERRAMIENTAS: readonly Herramienta[] = ["archivos-leer", "archivos-escribir", "terminal", "terminal-red"];

const EFECTO: Record<Herramienta, "read" | "write"> = {
  "archivos-leer": "read",
  "archivos-escribir": "write",
  terminal: "write",
  "terminal-red": "write",
};

const CLAVE: Record<Herramienta, string> = {
  "archivos-leer": "Leer",
  "archivos-escribir": "Editar",
  terminal: "Terminal",
  "terminal-red": "TerminalRed",
};

export const nombreDeHerramienta = (h: Herramienta) => translate(`lanzamientoEquipo.nombre${CLAVE[h]}`);
export const fraseDeHerramienta = (h: Herramienta) => translate(`lanzamientoEquipo.frase${CLAVE[h]}`);

const esHerramienta = (v: unknown): v is Herramienta => (HERRAMIENTAS as readonly unknown[]).includes(v);

/** The tool of a terminal level: none for "none". */
const herramientaDeNivel = (level: TerminalLevel): Herramienta | null =>
  level === "project" ? "terminal" : level === "network" ? "terminal-red" : null;

/** The level a terminal tool stands for. */
const nivelDeHerramienta = (h: Herramienta): TerminalLevel | null =>
  h === "terminal" ? "project" : h === "terminal-red" ? "network" : null;

export type PorHerramienta = Record<Herramienta, string[]>;

export interface Conector {
  capacidad: string;
  handler: string;
  razon: Razon;
}

export interface Clasificacion {
  fuentes: PorHerramienta;
  sinPolitica: PorHerramienta;
  conRevision: PorHerramienta;
  efectoRaro: Array<{ capacidad: string; handler: Herramienta }>;
  conectores: Conector[];
  politica: string | null;
}

export interface Razon {
  codigo: string;
  texto: string;
}

export type Aviso = Razon;

export interface Permisos {
  R: boolean;
  W: boolean;
  Tc: TerminalLevel;
  T: TerminalLevel;
}

export type EstadoDeHerramienta = "permitida" | "negada" | "no-se-puede-quitar";

export interface FilaDeHerramienta {
  handler: Herramienta;
  nombre: string;
  estado: EstadoDeHerramienta;
  origenes: string[];
  razon: Razon | null;
  avisos: Aviso[];
}

export interface SkillPropia {
  id: string;
  scope?: unknown;
  org?: unknown;
}

export interface Choque {
  slug: string;
  scope: unknown;
  org: unknown;
}

export interface SkillDeLanzamiento {
  id: string;
  path: string | null;
  content: string | null;
  estado: "resuelta" | "no-encontrada";
  choques: Choque[];
}

export interface SolicitudDeEquipo {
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

export interface VistaDeLanzamiento {
  agente: Record<string, unknown>;
  motor: string;
  prompt: PromptAgente | null;
  skills: SkillDeLanzamiento[];
  avisoSkills: Aviso | null;
  avisoConectores: Aviso | null;
  avisoSkillsPorNombre: Aviso | null;
  herramientas: FilaDeHerramienta[];
  conectores: Conector[];
  terminal: TerminalLevel;
  avisos: number;
  bloqueos: Pendiente[];
  bloqueoMotor: string | null;
  solicitud: SolicitudDeEquipo | null;
}

const razon = (codigo: string, key: string, params: Record<string, string> = {}): Razon => ({
  codigo,
  texto: translate(`lanzamientoEquipo.${key}`, params),
});

const vacias = (): PorHerramienta => ({ "archivos-leer": [], "archivos-escribir": [], terminal: [], "terminal-red": [] });

const idDe = (v: unknown): string | null => (isPlainObject(v) && typeof v.id === "string" ? v.id : null);

function agenteDe(contrato: unknown, agente: string): Record<string, unknown> | null {
  if (!esContrato(contrato)) return null;
  const found = contrato.agents.find((a) => idDe(a) === agente);
  return isPlainObject(found) ? found : null;
}

const distintos = (v: unknown): string[] => [...new Set(listaOVacia(v).filter((x): x is string => typeof x === "string"))];

/** Sorts an agent's capabilities by the tool they carry and whether its policy lets them act alone. */
export function clasificarCapacidades(contrato: unknown, agente: string): Clasificacion {
  const cls: Clasificacion = {
    fuentes: vacias(),
    sinPolitica: vacias(),
    conRevision: vacias(),
    efectoRaro: [],
    conectores: [],
    politica: null,
  };
  const agent = agenteDe(contrato, agente);
  if (!agent || !esContrato(contrato)) return cls;
  cls.politica = typeof agent.policy === "string" ? agent.policy : null;
  const policy = listaOVacia(contrato.policies).find((p) => idDe(p) === cls.politica);
  const allowed = isPlainObject(policy) ? listaOVacia(policy.allowed_capabilities) : [];
  const caps = listaOVacia(contrato.capabilities).filter(isPlainObject);
  for (const capacidad of distintos(agent.capabilities)) {
    const cap = caps.find((c) => c.id === capacidad);
    if (!cap) continue;
    const handler = cap.handler;
    if (!esHerramienta(handler)) {
      cls.conectores.push({ capacidad, handler: String(handler), razon: razon("N8", "razonConector") });
    } else if (!allowed.includes(capacidad)) {
      cls.sinPolitica[handler].push(capacidad);
    } else if (cap.approval !== "none") {
      cls.conRevision[handler].push(capacidad);
    } else if (cap.effect === EFECTO[handler]) {
      cls.fuentes[handler].push(capacidad);
    } else {
      cls.fuentes["archivos-leer"].push(capacidad);
      cls.efectoRaro.push({ capacidad, handler });
    }
  }
  return cls;
}

const menor = (a: TerminalLevel, b: TerminalLevel): TerminalLevel => (debajoDe(b, a) ? b : a);

/** What the agent is granted on an engine: read, edit, the contract's terminal and the terminal it gets. */
export function permisosDelMotor(cls: Clasificacion, config: Pick<ConfigDeAgente, "terminal">, motor: string): Permisos {
  const R = cls.fuentes["archivos-leer"].length > 0;
  const W = cls.fuentes["archivos-escribir"].length > 0;
  const Tc: TerminalLevel =
    cls.fuentes["terminal-red"].length > 0 ? "network" : cls.fuentes.terminal.length > 0 ? "project" : "none";
  if (motor === "ollama") return { R: false, W: false, Tc, T: "none" };
  let T = menor(Tc, config.terminal);
  if (motor === "codex" && !W && T === "network") T = "project";
  if (motor === "antigravity" && !W) T = "none";
  if (motor === "claude" && (!W || !R)) T = "none";
  return { R, W, Tc, T };
}

/** A tool's capabilities of one list; the terminal also counts those of the terminal with network. */
const deLaFila = (lists: PorHerramienta, h: Herramienta): string[] =>
  h === "terminal" ? [...new Set([...lists.terminal, ...lists["terminal-red"]])] : lists[h];

function estadoDe(h: Herramienta, motor: string, p: Permisos): EstadoDeHerramienta {
  if (motor === "ollama") return "negada";
  switch (h) {
    case "archivos-leer":
      return p.R ? "permitida" : motor === "codex" || motor === "antigravity" ? "no-se-puede-quitar" : "negada";
    case "archivos-escribir":
      return p.W ? "permitida" : "negada";
    case "terminal":
      return p.T !== "none" ? "permitida" : motor === "codex" ? "no-se-puede-quitar" : "negada";
    case "terminal-red":
      return p.T === "network" ? "permitida" : "negada";
  }
}

export interface ContextoDeFila {
  motor: string;
  p: Permisos;
  cls: Clasificacion;
  config: Pick<ConfigDeAgente, "terminal">;
  /** Whether the front end runs on Windows (Codex's sandbox there does not cut the network). */
  windows?: boolean;
}

function razonDe(h: Herramienta, { motor, p, cls, config }: ContextoDeFila): Razon | null {
  if (motor === "ollama") return razon("N7", "razonOllama");
  const level = nivelDeHerramienta(h);
  if (level !== null && !debajoDe(p.Tc, level)) {
    if (debajoDe(config.terminal, level)) return razon("N4", "razonConfiguracion", { nivel: nivelDeTerminal(config.terminal) });
    if (motor === "claude") {
      if (!p.W) return razon("N9", "razonClaudeEscritura");
      if (!p.R) return razon("N10", "razonClaudeLectura");
    } else if (!p.W) {
      if (motor === "codex" && h === "terminal-red") return razon("N5", "razonCodexRed");
      if (motor === "antigravity") return razon("N6", "razonAntigravityTerminal");
    }
  }
  if (cls.efectoRaro.some((e) => e.handler === h)) return null;
  const review = deLaFila(cls.conRevision, h)[0];
  if (review !== undefined) return razon("N3", "razonAprobacion", { capacidad: review });
  const outside = deLaFila(cls.sinPolitica, h)[0];
  if (outside !== undefined) return razon("N2", "razonPolitica", { capacidad: outside, politica: cls.politica ?? "" });
  return razon("N1", "razonSinContrato");
}

function avisosDe(h: Herramienta, estado: EstadoDeHerramienta, { motor, p, cls, config, windows }: ContextoDeFila): Aviso[] {
  const out: Aviso[] = [];
  if (motor !== "ollama" && herramientaDeNivel(config.terminal) === h && debajoDe(p.Tc, config.terminal) && p.T === p.Tc) {
    out.push(
      razon("A1", "avisoConfiguracionMayor", { pedido: nivelDeTerminal(config.terminal), contrato: nivelDeTerminal(p.Tc) }),
    );
  }
  if (h === "archivos-leer" && estado === "no-se-puede-quitar") {
    out.push(razon("A2", "avisoLecturaSiempre", { motor: nombreDeMotor(motor) }));
  }
  for (const e of cls.efectoRaro) {
    if (e.handler !== h) continue;
    out.push(
      h === "archivos-leer"
        ? razon("A10", "avisoEfectoEscritura", { capacidad: e.capacidad })
        : razon("A6", "avisoEfectoLectura", { capacidad: e.capacidad, handler: e.handler }),
    );
  }
  if (h === "terminal" && motor === "codex" && estado === "no-se-puede-quitar") {
    out.push(p.W ? razon("A9", windows ? "avisoCodexLeerEditarWindows" : "avisoCodexLeerEditar") : razon("A8", "avisoCodexLeer"));
  }
  if (herramientaDeNivel(p.T) === h) {
    if (motor === "claude") {
      if (p.T === "project") out.push(razon("A11", "avisoClaudeSandbox"));
      out.push(razon("A3", "avisoClaudePermisos"));
    } else if (motor === "codex" && p.T === "network") {
      out.push(razon("A4", "avisoCodexRed"));
    } else if (motor === "antigravity") {
      out.push(razon("A5", "avisoAntigravityComandos"));
    }
  }
  return out;
}

/** One tool's row: its state, where a granted tool comes from, why a denied one is denied, and its warnings. */
export function filaDeHerramienta(handler: Herramienta, nombre: string, ctx: ContextoDeFila): FilaDeHerramienta {
  const estado = estadoDe(handler, ctx.motor, ctx.p);
  return {
    handler,
    nombre,
    estado,
    origenes: estado === "permitida" ? deLaFila(ctx.cls.fuentes, handler) : [],
    razon: estado === "negada" ? razonDe(handler, ctx) : null,
    avisos: avisosDe(handler, estado, ctx),
  };
}

/** "Viene de «a» y «b»." */
export const textoDeOrigen = (fila: Pick<FilaDeHerramienta, "origenes">): string =>
  translate("lanzamientoEquipo.origen", { origenes: listaConY(fila.origenes.map((o) => `«${o}»`)) });

const slugDe = (id: string) => id.slice(id.lastIndexOf(":") + 1);

/** The agent's skills as the contract shares them, each with the own skills of the same name. */
export function resolverSkills(contrato: unknown, agente: string, skillsSavrun?: readonly SkillPropia[] | null): SkillDeLanzamiento[] {
  const agent = agenteDe(contrato, agente);
  if (!agent || !esContrato(contrato)) return [];
  const shared = listaOVacia(contrato.skills).filter(isPlainObject);
  const own = (skillsSavrun ?? []).filter((s) => typeof s?.id === "string").map((s) => ({ slug: slugDe(s.id), scope: s.scope, org: s.org }));
  return distintos(agent.skills).map((id) => {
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
export const SKILLS_EN_INSTRUCCIONES = 20_000;

const puntosDeCodigo = (text: string) => {
  let n = 0;
  for (const _ of text) n += 1;
  return n;
};

export interface EntradaDeLanzamiento {
  contrato: unknown;
  agente: string;
  config: ConfigDeAgente;
  /** The engine chosen for now; without it, the configured engine. */
  seleccion?: Eleccion | null;
  /** An engine to show instead of the configured one (the fallback's view). */
  motor?: string | null;
  /** The allowed-command settings. */
  comandos: { project?: unknown; network?: unknown };
  /** The own skills visible in the project; absent while they load. */
  skillsSavrun?: readonly SkillPropia[] | null;
  windows?: boolean;
}

/** What the agent receives on its engine, or null when the contract has no such agent. */
export function vistaDeLanzamiento(entrada: EntradaDeLanzamiento): VistaDeLanzamiento | null {
  const { contrato, agente, seleccion, comandos, skillsSavrun, windows = false } = entrada;
  const agent = agenteDe(contrato, agente);
  if (!agent) return null;
  const chosen = seleccion && seleccion.engine !== null ? seleccion : null;
  const motor: string = chosen ? chosen.engine! : entrada.motor ?? entrada.config.engine;
  const config: ConfigDeAgente = chosen
    ? { ...entrada.config, engine: chosen.engine!, model: chosen.model, effort: chosen.effort, terminal: chosen.terminal }
    : entrada.config;
  const model = motor === config.engine ? config.model : null;
  const bloqueoMotor =
    seleccion && seleccion.engine === null
      ? translate("lanzamientoEquipo.sinMotorParaLanzar", { motivo: seleccion.why })
      : motor === "ollama" && (model ?? "").trim() === ""
        ? translate("lanzamientoEquipo.ollamaNecesitaModelo")
        : null;

  const cls = clasificarCapacidades(contrato, agente);
  const p = permisosDelMotor(cls, config, motor);
  const ctx: ContextoDeFila = { motor, p, cls, config, windows };
  const herramientas = HERRAMIENTAS.map((h) => filaDeHerramienta(h, nombreDeHerramienta(h), ctx));

  const skills = resolverSkills(contrato, agente, skillsSavrun);
  const resolved = skills.filter((s) => s.estado === "resuelta");
  const skillChars = resolved.reduce((n, s) => n + puntosDeCodigo(s.content ?? ""), 0);
  const recorta = motor === "antigravity" || (motor === "claude" && !p.R);
  const avisoSkills =
    recorta && skillChars > SKILLS_EN_INSTRUCCIONES ? razon("A12", "avisoSkillsRecortadas", { motor: nombreDeMotor(motor) }) : null;
  const avisoConectores = motor === "antigravity" ? razon("A13", "avisoAntigravityConfiguracion") : null;
  const avisoSkillsPorNombre = motor === "codex" ? razon("A14", "avisoCodexSkillsPorNombre") : null;

  const prompt = promptDelAgente(contrato, agente);
  const bloqueos = pendientesDelContrato(contrato);
  const avisos =
    herramientas.reduce((n, f) => n + f.avisos.length, 0) +
    skills.reduce((n, s) => n + s.choques.length, 0) +
    [avisoSkills, avisoConectores, avisoSkillsPorNombre].filter((a) => a !== null).length;

  const solicitud: SolicitudDeEquipo | null =
    bloqueos.length > 0 || prompt === null || bloqueoMotor !== null
      ? null
      : {
          agent: motor,
          prompt: prompt.text,
          model,
          effort: usaEsfuerzo(motor) ? config.effort : null,
          allowEdits: p.W,
          terminal: p.T,
          allowedCommands: runCommands({ agents: {} as never, projectTerminal: {}, commands: { ...comandos } }, p.T),
          graph: null,
          mcpServers: [],
          privateSkills: [],
          team: {
            read: p.R,
            skills: motor === "ollama" ? [] : resolved.map((s) => ({ id: s.id, content: s.content ?? "" })),
          },
        };

  return {
    agente: agent,
    motor,
    prompt,
    skills,
    avisoSkills,
    avisoConectores,
    avisoSkillsPorNombre,
    herramientas,
    conectores: cls.conectores,
    terminal: p.T,
    avisos,
    bloqueos,
    bloqueoMotor,
    solicitud,
  };
}

/** The one line of what the agent can do on its engine. */
export function resumenDeHerramientas(view: Pick<VistaDeLanzamiento, "motor" | "herramientas">): string {
  if (view.motor === "ollama") return translate("lanzamientoEquipo.resumenOllama");
  const frases = view.herramientas
    .filter((f) => f.estado === "permitida" || (f.handler === "archivos-leer" && f.estado === "no-se-puede-quitar"))
    .map((f) => fraseDeHerramienta(f.handler));
  const motor = nombreDeMotor(view.motor);
  return frases.length > 0
    ? translate("lanzamientoEquipo.resumenPuede", { motor, frases: listaConY(frases) })
    : translate("lanzamientoEquipo.resumenNada", { motor });
}

