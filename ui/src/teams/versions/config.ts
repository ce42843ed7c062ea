/**
 * The run configuration of a team agent (engine, model, effort, terminal,
 * fallback engine and the credential-store variables it receives) and the
 * checks it passes before it is saved: its form, then the installed
 * engines and their model lists.
 */
import { PROVIDER_KEYS } from "../../orchestration/envNames";
import {
  TERMINAL_LEVEL_TEXT,
  agentName,
  minimumTerminalLevel,
  takesEffort,
  takesTerminal,
  type EffortLevel,
  type TerminalLevel,
} from "../../base/agentCatalog";
import { levelRank } from "../../orchestration/settingsRules";
import { checkTeamModel, isTeamEngine, teamModelOptions, type EngineModels, type TeamEngine } from "../../orchestration/teamModels";
import { failure } from "../../base/errors";

export type { EngineModels, TeamEngine } from "../../orchestration/teamModels";

export interface AgentConfig {
  agent_id: string;
  /** A team engine; a row written long ago may hold a retired one. */
  engine: TeamEngine | string;
  model: string | null;
  effort: EffortLevel | null;
  terminal: TerminalLevel;
  fallback_engine: TeamEngine | string | null;
  env_keys: string[];
}

export type ConfigField = "engine" | "model" | "effort" | "terminal" | "fallback_engine" | "env_keys";

export interface Problema {
  agent: string;
  field: ConfigField;
  message: string;
}

/** What the machine checks read: installed engines (null when detection failed) and model lists. */
export interface RevisionEnvironment {
  installed: Partial<Record<string, true>> | null;
  models: Partial<Record<string, EngineModels>>;
}

export const MAX_ENV_KEYS = 50;
export const MODEL_PATTERN = /^[A-Za-z0-9._:/-]{1,64}$/;
export const ENV_KEY_PATTERN = /^[A-Za-z_][A-Za-z0-9_]{0,79}$/;

export { PROVIDER_KEYS };

export function configPorDefecto(agentId: string): AgentConfig {
  return { agent_id: agentId, engine: "claude", model: null, effort: null, terminal: "none", fallback_engine: null, env_keys: [] };
}

/** An engine's display name; anything that is not a team engine is a retired one. */
export const engineDisplayName = (engine: string): string => (isTeamEngine(engine) ? agentName(engine) : "Motor retirado");

export const nivelDeTerminal = (level: TerminalLevel): string => TERMINAL_LEVEL_TEXT[level];

/** The lowest terminal a team engine accepts. */
export const minimumTerminal = (engine: TeamEngine): TerminalLevel => minimumTerminalLevel(engine);

export const effortUses = (engine: string): boolean => isTeamEngine(engine) && takesEffort(engine);

export const terminalHas = (engine: string): boolean => isTeamEngine(engine) && takesTerminal(engine);

export const belowOf = (a: TerminalLevel, b: TerminalLevel): boolean => levelRank(a) < levelRank(b);

/** The provider keys that a list names, upper case, each once, in order of first appearance. */
export function llavesDeProveedor(names: readonly unknown[]): string[] {
  const found: string[] = [];
  for (const name of names) {
    if (typeof name !== "string") continue;
    const upper = name.toUpperCase();
    if (PROVIDER_KEYS.includes(upper) && !found.includes(upper)) found.push(upper);
  }
  return found;
}

const NAME_START = /^[A-Za-z0-9_]{0,20}/;

/** How a refused variable is named in a message: its leading name characters only, so a pasted value never shows. */
function visibleName(name: string): string {
  const head = NAME_START.exec(name)![0];
  return head.length < name.length ? `${head}…` : head;
}

/** The problems of form, configuration by configuration. */
export function revisarFormato(configs: readonly AgentConfig[]): Problema[] {
  const out: Problema[] = [];
  for (const c of configs) {
    const add = (field: ConfigField, message: string) => out.push({ agent: c.agent_id, field, message });
    if (c.fallback_engine !== null && c.fallback_engine === c.engine) {
      add("fallback_engine", "El respaldo no puede ser igual al motor principal");
    }
    if (c.model !== null) {
      if (c.model.length > 64) add("model", "El modelo tiene más de 64 caracteres: elige otro");
      else if (!MODEL_PATTERN.test(c.model)) add("model", "Modelo con caracteres no válidos");
    }
    const keys = Array.isArray(c.env_keys) ? c.env_keys : [];
    if (keys.length > MAX_ENV_KEYS) add("env_keys", "Máximo 50 variables");
    for (const name of keys) {
      if (typeof name === "string" && ENV_KEY_PATTERN.test(name)) continue;
      const shown = typeof name === "string" ? visibleName(name) : "…";
      add("env_keys", `«${shown}» no es un nombre de variable válido (nunca valores)`);
    }
  }
  return out;
}

/** The problems against the installed engines and their model lists. */
export function revisarEntorno(configs: readonly AgentConfig[], env: RevisionEnvironment): Problema[] {
  const out: Problema[] = [];
  const installed = (engine: string) => isTeamEngine(engine) && env.installed?.[engine] === true;
  const missing = (engine: string) =>
    env.installed === null
      ? `No se pudo comprobar si ${engineDisplayName(engine)} está instalado`
      : `${engineDisplayName(engine)} no está instalado en esta computadora`;
  for (const c of configs) {
    const add = (field: ConfigField, message: string) => out.push({ agent: c.agent_id, field, message });
    const engine = c.engine;
    if (!installed(engine)) add("engine", missing(engine));
    if (c.fallback_engine !== null && !installed(c.fallback_engine)) add("fallback_engine", missing(c.fallback_engine));

    if (installed(engine)) {
      const problem = checkTeamModel(engine as TeamEngine, c.model ?? "", env.models[engine]);
      if (problem !== null) add("model", problem);
    }

    if (engine === "ollama") {
      if (c.effort !== null) add("effort", "Ollama no usa esfuerzo: deja «por defecto»");
      if (c.terminal !== "none") add("terminal", "Ollama no ejecuta comandos: elige «Sin terminal»");
    } else if (terminalHas(engine)) {
      const min = minimumTerminal(engine as TeamEngine);
      if (belowOf(c.terminal, min)) add("terminal", `${engineDisplayName(engine)} necesita al menos «${nivelDeTerminal(min)}»`);
    }
    const fallback = c.fallback_engine;
    if (fallback !== null && terminalHas(fallback)) {
      const min = minimumTerminal(fallback as TeamEngine);
      const name = engineDisplayName(fallback);
      if (engine === "ollama") {
        if (belowOf("none", min)) {
          add(
            "fallback_engine",
            `${name} no puede ser respaldo de Ollama: necesita al menos «${nivelDeTerminal(min)}» y un agente de Ollama corre sin terminal`,
          );
        }
      } else if (belowOf(c.terminal, min)) {
        add("terminal", `Su respaldo, ${name}, necesita al menos «${nivelDeTerminal(min)}»`);
      }
    }

    for (const key of llavesDeProveedor(Array.isArray(c.env_keys) ? c.env_keys : [])) {
      add("env_keys", `«${key}» es una llave de un proveedor de modelos: los CLIs de IA corren solo con la suscripción`);
    }
  }
  return out;
}

export function revisarConfig(configs: readonly AgentConfig[], env: RevisionEnvironment): Problema[] {
  return [...revisarFormato(configs), ...revisarEntorno(configs, env)];
}

/** The options of the model picker for a configuration's engine and model. */
export function opcionesDeModelo(
  engine: TeamEngine,
  listState: EngineModels | undefined,
  model: string | null,
): Array<{ value: string; label: string; disabled?: boolean }> {
  return teamModelOptions(engine, model ?? "", listState);
}

/** The configuration on another engine: the model goes back to the default; Ollama takes no effort and no terminal. */
export function cambiarMotor(config: AgentConfig, engine: TeamEngine): AgentConfig {
  const next = { ...config, engine, model: null };
  return engine === "ollama" ? { ...next, effort: null, terminal: "none" } : next;
}

/** The operation's result, or a failure with `message` when it has not settled within `ms`. */
export function conTiempoLimite<T>(operation: Promise<T> | (() => Promise<T>), ms: number, message: string): Promise<T> {
  const running = typeof operation === "function" ? operation() : operation;
  let timer: ReturnType<typeof setTimeout> | undefined;
  const limit = new Promise<never>((_, reject) => {
    timer = setTimeout(() => reject(failure("TIMED_OUT", message)), ms);
  });
  return Promise.race([running, limit]).finally(() => clearTimeout(timer));
}
