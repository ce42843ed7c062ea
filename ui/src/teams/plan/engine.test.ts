// @vitest-environment node
import { describe, expect, it } from "vitest";
import { configPorDefecto, type AgentConfig } from "../versions/config";
import {
  cuotaParaConfig,
  elegirMotor,
  estadoDeMotor,
  fraseDeMotor,
  impedimento,
  motoresLocales,
  terminalEfectiva,
  type EngineEnvironment,
} from "./engine";

const cfg = (over: Partial<AgentConfig> = {}): AgentConfig => ({ ...configPorDefecto("dev"), ...over });

const environment = (over: Partial<EngineEnvironment> = {}): EngineEnvironment => ({
  installed: { claude: true, codex: true, antigravity: true, ollama: true },
  quota: {},
  local: {
    claude: { model: "opus", terminal: "network" },
    codex: { model: null, terminal: "network" },
    antigravity: { model: "gemini-pro", terminal: "none" },
    ollama: { model: "qwen3:8b", terminal: "none" },
  },
  failed: [],
  ...over,
});

const q = (pct: number, label = "5 h") => ({ pct, label });

describe("elegirMotor", () => {
  it.each<[string, Partial<AgentConfig>, Partial<EngineEnvironment>, Record<string, unknown>]>([
    [
      "below 90 % the engine runs with the configured model",
      { engine: "claude", model: "sonnet", effort: "high", terminal: "project", fallback_engine: "codex" },
      { quota: { claude: q(89.6) } },
      { engine: "claude", model: "sonnet", effort: "high", terminal: "project", reason: "principal", why: "" },
    ],
    [
      "without a configured model, the settings' one",
      { engine: "claude" },
      {},
      { engine: "claude", model: "opus", reason: "principal" },
    ],
    [
      "90 % on the engine and 89 % on a usable fallback: the fallback, for quota",
      { engine: "claude", model: "sonnet", effort: "high", terminal: "project", fallback_engine: "codex" },
      { quota: { claude: q(90), codex: q(89) } },
      { engine: "codex", model: null, effort: "high", terminal: "project", reason: "cuota", why: "Claude va al 90% de su cuota" },
    ],
    [
      "90 % on both: the engine stays and says so",
      { engine: "claude", terminal: "project", fallback_engine: "codex" },
      { quota: { claude: q(90), codex: q(90) } },
      {
        engine: "claude",
        reason: "principal",
        why: "Claude va al 90% de su cuota; su respaldo Codex también va al 90%",
      },
    ],
    [
      "over 100 % is shown as 100, without fallback",
      { engine: "claude" },
      { quota: { claude: q(130) } },
      { engine: "claude", why: "Claude va al 100% de su cuota; no tiene respaldo" },
    ],
    [
      "codex with terminal none is impeded and its fallback takes over",
      { engine: "codex", terminal: "none", fallback_engine: "antigravity", effort: "low" },
      {},
      {
        engine: "antigravity",
        model: "gemini-pro",
        effort: "low",
        terminal: "none",
        reason: "terminal",
        why: "Codex necesita al menos «En el proyecto»",
      },
    ],
    [
      "codex with terminal none and no fallback runs nowhere",
      { engine: "codex", terminal: "none" },
      {},
      { engine: null, terminal: "none", reason: "sin-motor", why: "Codex necesita al menos «En el proyecto» y no tiene respaldo" },
    ],
    [
      "the settings give less terminal than the configuration: the settings' level",
      { engine: "codex", terminal: "network" },
      { local: { codex: { model: null, terminal: "project" } } },
      { engine: "codex", terminal: "project" },
    ],
    [
      "both failed in this run",
      { engine: "claude", fallback_engine: "ollama" },
      { failed: ["claude", "ollama"] },
      { engine: null, why: "Claude falló en esta corrida y su respaldo Ollama tampoco" },
    ],
    [
      "a fallback impeded otherwise",
      { engine: "claude", fallback_engine: "antigravity" },
      { failed: ["claude"], installed: { claude: true } },
      { engine: null, why: "Claude falló en esta corrida y su respaldo Antigravity no está instalado en esta computadora" },
    ],
    [
      "a retired engine",
      { engine: "gemini-cli" },
      {},
      { engine: null, why: "Motor retirado ya no está disponible como motor de equipo y no tiene respaldo" },
    ],
    [
      "refused by the capabilities and session",
      { engine: "antigravity", fallback_engine: "claude" },
      { canUse: (e) => e !== "antigravity" },
      { engine: "claude", reason: "no-disponible", why: "Antigravity no está disponible con las capacidades y la sesión vigentes" },
    ],
    [
      "the account changed",
      { engine: "claude" },
      { current: () => false },
      { engine: null, model: null, effort: null, terminal: "none", reason: "sin-motor", why: "La cuenta cambió; operación invalidada" },
    ],
    [
      "ollama takes no effort",
      { engine: "ollama", model: "llama3", effort: "high" },
      {},
      { engine: "ollama", model: "llama3", effort: null, terminal: "none" },
    ],
  ])("%s", (_n, config, env, expected) => {
    expect(elegirMotor(cfg(config), environment(env))).toMatchObject(expected);
  });

  it("terminalEfectiva is none for engines without a terminal setting, and impedimento null when an engine can run", () => {
    expect(terminalEfectiva("antigravity", cfg({ terminal: "network" }), environment())).toBe("none");
    expect(terminalEfectiva("claude", cfg({ terminal: "network" }), environment())).toBe("network");
    expect(impedimento("claude", cfg(), environment())).toBeNull();
  });
});

describe("the sentences", () => {
  it.each<[string, Partial<AgentConfig>, Partial<EngineEnvironment>, Record<string, unknown>]>([
    [
      "the engine with its quota",
      { engine: "claude" },
      { quota: { claude: q(41.2, "Semana") } },
      { lead: "Ahora correría en ", engine: "Claude", rest: " · 41% de su cuota (Semana)", danger: false },
    ],
    ["ollama is local", { engine: "ollama" }, {}, { engine: "Ollama", rest: " · local" }],
    ["without quota data", { engine: "codex", terminal: "project" }, {}, { rest: " · sin dato de cuota" }],
    [
      "the engine over 90 % with its fallback at 95 %",
      { engine: "claude", fallback_engine: "codex", terminal: "project" },
      { quota: { claude: q(92, "5 h"), codex: q(95) } },
      { engine: "Claude", rest: " · 92% de su cuota (5 h); su respaldo Codex también va al 95%" },
    ],
    [
      "the fallback runs",
      { engine: "claude", fallback_engine: "codex", terminal: "project" },
      { quota: { claude: q(95) } },
      { lead: "Ahora correría en ", engine: "Codex", rest: ", su respaldo, porque Claude va al 95% de su cuota", danger: false },
    ],
    [
      "nothing runs",
      { engine: "codex", terminal: "none" },
      {},
      { lead: "Ahora no correría: ", engine: null, rest: "Codex necesita al menos «En el proyecto» y no tiene respaldo", danger: true },
    ],
  ])("fraseDeMotor: %s", (_n, config, env, expected) => {
    expect(fraseDeMotor(cfg(config), environment(env))).toMatchObject(expected);
  });

  it.each<[string, Parameters<typeof estadoDeMotor>[1], boolean, string]>([
    ["vibe", { state: "ok", installed: {} }, true, "Motor retirado"],
    ["claude", { state: "loading" }, true, "Detectando…"],
    ["claude", { state: "error", error: "x" }, true, "No se pudo comprobar si Claude está instalado"],
    ["claude", { state: "error", error: "x" }, false, ""],
    ["codex", { state: "ok", installed: {} }, true, "No instalado"],
    ["codex", { state: "ok", installed: {} }, false, ""],
    ["ollama", { state: "ok", installed: { ollama: true } }, true, "Instalado · local"],
    ["claude", { state: "ok", installed: { claude: true } }, true, "Instalado · 73% · 5 h"],
    ["codex", { state: "ok", installed: { codex: true } }, true, "Instalado · sin dato de cuota"],
  ])("estadoDeMotor %s %j (showMissing %s)", (engine, detection, showMissing, text) => {
    expect(estadoDeMotor(engine, detection, { claude: q(72.6) }, showMissing)).toBe(text);
  });
});

describe("local facts and quota for the chosen models", () => {
  it("motoresLocales trims models and gives each engine its project terminal", () => {
    const settings = {
      agents: { claude: { model: "  opus " }, codex: { model: "", terminal: "network" }, antigravity: {}, ollama: { model: "x" } } as never,
      projectTerminal: { p1: { codex: "project", claude: "network" } },
      commands: {},
    };
    const local = motoresLocales(settings, "p1");
    expect(local.claude).toEqual({ model: "opus", terminal: "network" });
    expect(local.codex).toEqual({ model: null, terminal: "project" });
    expect(local.antigravity.terminal).toBe("none");
  });

  it("cuotaParaConfig asks for the engine's and the fallback's models and drops what is unknown", () => {
    const asked: Array<[string, string | null]> = [];
    const env = environment({
      quota: { claude: q(10), codex: q(99), ollama: q(5) },
      quotaFor: (engine, model) => {
        asked.push([engine, model]);
        return engine === "claude" ? q(91) : null;
      },
    });
    const out = cuotaParaConfig(env, cfg({ engine: "claude", model: "sonnet", fallback_engine: "codex" }));
    expect(asked).toEqual([
      ["claude", "sonnet"],
      ["codex", null],
    ]);
    expect(out.quota).toEqual({ claude: q(91), ollama: q(5) });
    expect(cuotaParaConfig(environment(), cfg())).toEqual(environment());
  });
});
