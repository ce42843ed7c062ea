/**
 * The engine a team agent would run on right now: its configured engine
 * unless that one cannot run or has used 90 % of its quota, in which case
 * its one fallback takes over when the fallback can. Also the sentences
 * that say so under an agent and beside an engine picker.
 */
import type { AgentId, EffortLevel, TerminalLevel } from "../../base/agentCatalog";
import { quotaPct, type QuotaBrief } from "../../base/usage";
import { terminalLevel, type TerminalSettings } from "../../orchestration/settingsRules";
import { TEAM_ENGINES, isTeamEngine, type TeamEngine } from "../../orchestration/teamModels";
import {
  belowOf,
  nivelDeTerminal,
  engineDisplayName,
  minimumTerminal,
  terminalHas,
  effortUses,
  type AgentConfig,
} from "../versions/config";
import type { Detection } from "../versions/saving";

export type EngineQuota = Partial<Record<string, QuotaBrief>>;

export interface LocalEngine {
  model: string | null;
  terminal: TerminalLevel;
}

/** What the choice of an engine reads of this computer, the settings and the current run. */
export interface EngineEnvironment {
  installed: Partial<Record<string, boolean>>;
  quota: EngineQuota;
  local: Partial<Record<TeamEngine, LocalEngine>>;
  /** Engines that already failed in the current run. */
  failed: readonly string[];
  /** Whether an engine may be used with the current capabilities and session. */
  canUse?: (engine: TeamEngine) => boolean;
  /** Whether the account is still the current one. */
  current?: () => boolean;
  /** The quota of an engine for the model it would use, when the caller can tell. */
  quotaFor?: (engine: TeamEngine, model: string | null) => QuotaBrief | null;
}

export type BlockerReason = "no-instalado" | "no-disponible" | "falla" | "terminal";

export interface Blocker {
  reason: BlockerReason;
  text: string;
}

export type ChoiceReason = "principal" | "cuota" | "sin-motor" | BlockerReason;

export interface Choice {
  engine: TeamEngine | null;
  model: string | null;
  effort: EffortLevel | null;
  terminal: TerminalLevel;
  reason: ChoiceReason;
  why: string;
}

/** The settings members the local engine facts are read from. */
export interface LocalSettings extends TerminalSettings {
  agents: Record<AgentId, { model?: unknown; terminal?: TerminalLevel | string }>;
}

/** Per team engine: the model the settings give it (trimmed; null when empty) and its terminal in the project. */
export function motoresLocales(settings: LocalSettings, projectId: string | null | undefined): Record<TeamEngine, LocalEngine> {
  const out = {} as Record<TeamEngine, LocalEngine>;
  for (const engine of TEAM_ENGINES) {
    const model = settings.agents[engine]?.model;
    const trimmed = typeof model === "string" ? model.trim() : "";
    out[engine] = { model: trimmed === "" ? null : trimmed, terminal: terminalLevel(settings, engine, projectId) };
  }
  return out;
}

const lower = (a: TerminalLevel, b: TerminalLevel): TerminalLevel => (belowOf(b, a) ? b : a);

/** The terminal an engine gets: for Claude and Codex the lower of the configuration's and the settings'; none otherwise. */
export function terminalEfectiva(engine: string, config: Pick<AgentConfig, "terminal">, env: Pick<EngineEnvironment, "local">): TerminalLevel {
  if (!terminalHas(engine)) return "none";
  const local = env.local[engine as TeamEngine]?.terminal;
  return local === undefined ? config.terminal : lower(config.terminal, local);
}

/** Why an engine cannot run now, or null when it can. */
export function impedimento(engine: string | null, config: Pick<AgentConfig, "terminal">, env: EngineEnvironment): Blocker | null {
  if (engine === null || !isTeamEngine(engine)) return { reason: "no-instalado", text: "ya no está disponible como motor de equipo" };
  if (env.canUse && !env.canUse(engine)) {
    return { reason: "no-disponible", text: "no está disponible con las capacidades y la sesión vigentes" };
  }
  if (env.failed.includes(engine)) return { reason: "falla", text: "falló en esta corrida" };
  if (env.installed[engine] === true) {
    const min = minimumTerminal(engine);
    if (belowOf(terminalEfectiva(engine, config, env), min)) {
      return { reason: "terminal", text: `necesita al menos «${nivelDeTerminal(min)}»` };
    }
    return null;
  }
  return { reason: "no-instalado", text: "no está instalado en esta computadora" };
}

/** A share of quota as people read it: a whole number, at most 100. */
const pctVisible = (pct: number) => Math.min(100, Math.round(pct));

/** What the fallback would do about it: "no tiene respaldo", or its impediment, or its own share. */
export function textoDeRespaldo(config: Pick<AgentConfig, "fallback_engine" | "terminal">, env: EngineEnvironment): string {
  const fallback = config.fallback_engine;
  if (fallback === null) return "no tiene respaldo";
  const blocked = impedimento(fallback, config, env);
  const rest = blocked ? blocked.text : `también va al ${pctVisible(quotaPct(env.quota, fallback))}%`;
  return `su respaldo ${engineDisplayName(fallback)} ${rest}`;
}

function runs(engine: TeamEngine, model: string | null, config: AgentConfig, env: EngineEnvironment, reason: ChoiceReason, why: string): Choice {
  return {
    engine,
    model,
    effort: effortUses(engine) ? config.effort : null,
    terminal: terminalEfectiva(engine, config, env),
    reason,
    why,
  };
}

const none = (why: string): Choice => ({ engine: null, model: null, effort: null, terminal: "none", reason: "sin-motor", why });

const localModel = (env: EngineEnvironment, engine: TeamEngine) => env.local[engine]?.model ?? null;

/** The engine the agent would run on now, with its model, effort and terminal, and why. */
export function elegirMotor(config: AgentConfig, env: EngineEnvironment): Choice {
  if (env.current && !env.current()) return none("La cuenta cambió; operación invalidada");
  const name = engineDisplayName(config.engine);
  const fallback = config.fallback_engine;
  const fallbackBlocked = fallback === null ? null : impedimento(fallback, config, env);
  const blocked = impedimento(config.engine, config, env);
  if (blocked) {
    if (fallback !== null && fallbackBlocked === null) {
      const fb = fallback as TeamEngine;
      return runs(fb, localModel(env, fb), config, env, blocked.reason, `${name} ${blocked.text}`);
    }
    const tail =
      fallback === null
        ? "no tiene respaldo"
        : fallbackBlocked!.text === blocked.text
          ? `su respaldo ${engineDisplayName(fallback)} tampoco`
          : `su respaldo ${engineDisplayName(fallback)} ${fallbackBlocked!.text}`;
    return none(`${name} ${blocked.text} y ${tail}`);
  }
  const engine = config.engine as TeamEngine;
  const own = runs(engine, config.model ?? localModel(env, engine), config, env, "principal", "");
  const pct = quotaPct(env.quota, engine);
  if (pct < 90) return own;
  const c = `${name} va al ${pctVisible(pct)}% de su cuota`;
  if (fallback !== null && fallbackBlocked === null && quotaPct(env.quota, fallback) < 90) {
    const fb = fallback as TeamEngine;
    return runs(fb, localModel(env, fb), config, env, "cuota", c);
  }
  return { ...own, why: `${c}; ${textoDeRespaldo(config, env)}` };
}

export interface EnginePhrase {
  lead: string;
  engine: string | null;
  rest: string;
  danger: boolean;
}

/** The sentence under an agent: where it would run now, and why. */
export function fraseDeMotor(config: AgentConfig, env: EngineEnvironment): EnginePhrase {
  const choice = elegirMotor(config, env);
  if (choice.engine === null) return { lead: "Ahora no correría: ", engine: null, rest: choice.why, danger: true };
  const engine = engineDisplayName(choice.engine);
  if (choice.engine !== config.engine) {
    return { lead: "Ahora correría en ", engine, rest: `, su respaldo, porque ${choice.why}`, danger: false };
  }
  const quota = env.quota[choice.engine];
  const state =
    choice.engine === "ollama" ? "local" : quota ? `${pctVisible(quota.pct)}% de su cuota (${quota.label})` : "sin dato de cuota";
  const fallbackText = choice.why === "" ? "" : `; ${textoDeRespaldo(config, env)}`;
  return { lead: "Ahora correría en ", engine, rest: ` · ${state}${fallbackText}`, danger: false };
}

/** The status line beside an engine picker. */
export function estadoDeMotor(
  engine: string,
  detection: Detection | { state: "loading" },
  quota: EngineQuota,
  showMissing: boolean,
): string {
  if (!isTeamEngine(engine)) return "Motor retirado";
  if (detection.state === "loading") return "Detectando…";
  if (detection.state === "error") return showMissing ? `No se pudo comprobar si ${engineDisplayName(engine)} está instalado` : "";
  if (detection.installed[engine] !== true) return showMissing ? "No instalado" : "";
  if (engine === "ollama") return "Instalado · local";
  const q = quota[engine];
  return q ? `Instalado · ${pctVisible(q.pct)}% · ${q.label}` : "Instalado · sin dato de cuota";
}

/** The environment with the quota of the configuration's engine and fallback taken for the models they would use. */
export function cuotaParaConfig(env: EngineEnvironment, config: AgentConfig): EngineEnvironment {
  const quotaFor = env.quotaFor;
  if (!quotaFor) return env;
  const quota: EngineQuota = { ...env.quota };
  const put = (engine: TeamEngine, model: string | null) => {
    const q = quotaFor(engine, model);
    if (q) quota[engine] = q;
    else delete quota[engine];
  };
  if (isTeamEngine(config.engine)) put(config.engine, config.model ?? localModel(env, config.engine));
  const fallback = config.fallback_engine;
  if (fallback !== null && isTeamEngine(fallback)) put(fallback, localModel(env, fallback));
  return { ...env, quota };
}
