// @vitest-environment node
import { describe, expect, it } from "vitest";
import {
  cambiarMotor,
  conTiempoLimite,
  configPorDefecto,
  llavesDeProveedor,
  opcionesDeModelo,
  revisarConfig,
  revisarEntorno,
  revisarFormato,
  type AgentConfig,
  type EngineModels,
  type RevisionEnvironment,
  type TeamEngine,
} from "./config";

const cfg = (over: Partial<AgentConfig> = {}): AgentConfig => ({ ...configPorDefecto("dev"), ...over });
const all: RevisionEnvironment = { installed: { claude: true, codex: true, antigravity: true, ollama: true }, models: {} };
const messages = (problems: Array<{ message: string }>) => problems.map((p) => p.message);
const nombres = (n: number) => Array.from({ length: n }, (_, i) => `VAR_${i}`);

describe("revisarFormato", () => {
  it("reports fallback, model length and count together, one problem each", () => {
    const problems = revisarFormato([
      cfg({ engine: "codex", fallback_engine: "codex", terminal: "project", model: "m".repeat(65), env_keys: nombres(51) }),
    ]);
    expect(problems).toEqual([
      { agent: "dev", field: "fallback_engine", message: "El respaldo no puede ser igual al motor principal" },
      { agent: "dev", field: "model", message: "El modelo tiene más de 64 caracteres: elige otro" },
      { agent: "dev", field: "env_keys", message: "Máximo 50 variables" },
    ]);
  });

  it.each([
    ["FOO=valor secreto", "«FOO…» no es un nombre de variable válido (nunca valores)"],
    ["MI VAR", "«MI…» no es un nombre de variable válido (nunca valores)"],
    ["1TOKEN", "«1TOKEN» no es un nombre de variable válido (nunca valores)"],
    ["=sk-abcdef", "«…» no es un nombre de variable válido (nunca valores)"],
    ["A".repeat(10_240), `«${"A".repeat(20)}…» no es un nombre de variable válido (nunca valores)`],
    ["", "«» no es un nombre de variable válido (nunca valores)"],
  ])("the name %j is refused without its value", (name, message) => {
    const problems = revisarFormato([cfg({ env_keys: [name] })]);
    expect(messages(problems)).toEqual([message]);
    const secret = name.includes("=") ? name.slice(name.indexOf("=") + 1) : null;
    if (secret) expect(problems[0]!.message).not.toContain(secret);
  });

  it.each([
    ["gpt-5.1", []],
    ["org/model:tag_1", []],
    ["a\u0007b", ["Modelo con caracteres no válidos"]],
    ["mod elo", ["Modelo con caracteres no válidos"]],
    ["", ["Modelo con caracteres no válidos"]],
    ["m".repeat(64), []],
  ])("model %j", (model, expected) => {
    expect(messages(revisarFormato([cfg({ model })]))).toEqual(expected);
  });

  it("ten thousand valid names give one count problem; a name of 80 characters passes and of 81 does not", () => {
    expect(messages(revisarFormato([cfg({ env_keys: nombres(10_000) })]))).toEqual(["Máximo 50 variables"]);
    expect(revisarFormato([cfg({ env_keys: ["A".repeat(80)] })])).toEqual([]);
    expect(revisarFormato([cfg({ env_keys: ["A".repeat(81)] })])).toHaveLength(1);
  });
});

describe("revisarEntorno", () => {
  it.each<[string, Partial<AgentConfig>, RevisionEnvironment, string[]]>([
    [
      "ollama without model, with effort and terminal",
      { engine: "ollama", effort: "high", terminal: "project" },
      all,
      [
        "Ollama necesita un modelo: elige uno de la lista",
        "Ollama no usa esfuerzo: deja «por defecto»",
        "Ollama no ejecuta comandos: elige «Sin terminal»",
      ],
    ],
    ["codex without terminal", { engine: "codex", terminal: "none" }, all, ["Codex necesita al menos «En el proyecto»"]],
    [
      "antigravity with codex as fallback and no terminal",
      { engine: "antigravity", fallback_engine: "codex" },
      all,
      ["Su respaldo, Codex, necesita al menos «En el proyecto»"],
    ],
    [
      "ollama with codex as fallback",
      { engine: "ollama", model: "qwen3:8b", fallback_engine: "codex" },
      { ...all, models: { ollama: { state: "ok", list: [{ id: "qwen3:8b", label: "Qwen", desc: "" }] } } },
      ["Codex no puede ser respaldo de Ollama: necesita al menos «En el proyecto» y un agente de Ollama corre sin terminal"],
    ],
    [
      "a failed detection, with a model that would fail its list",
      { engine: "claude", model: "nada", fallback_engine: "ollama" },
      { installed: null, models: { claude: { state: "ok", list: [] } } },
      ["No se pudo comprobar si Claude está instalado", "No se pudo comprobar si Ollama está instalado"],
    ],
    [
      "engines not installed, and a retired one",
      { engine: "gemini-cli", fallback_engine: "codex", terminal: "project" },
      { installed: { claude: true }, models: {} },
      ["Motor retirado no está instalado en esta computadora", "Codex no está instalado en esta computadora"],
    ],
    [
      "a model missing from the list",
      { engine: "codex", terminal: "project", model: "gpt-9" },
      { ...all, models: { codex: { state: "ok", list: [{ id: "gpt-5", label: "GPT-5", desc: "" }] } } },
      ["Codex no tiene el modelo «gpt-9»: elige uno de la lista"],
    ],
    [
      "a list that failed",
      { engine: "claude", model: "opus" },
      { ...all, models: { claude: { state: "error", text: "sin red" } } },
      ["No se pudo comprobar el modelo «opus» de Claude: sin red"],
    ],
    ["a list still loading", { engine: "claude", model: "opus" }, { ...all, models: { claude: { state: "loading" } } }, []],
    [
      "provider keys in any case, each once",
      { env_keys: ["openai_api_key", "GITHUB_TOKEN", "OpenAI_Api_Key", "Gemini_API_KEY"] },
      all,
      [
        "«OPENAI_API_KEY» es una llave de un proveedor de modelos: los CLIs de IA corren solo con la suscripción",
        "«GEMINI_API_KEY» es una llave de un proveedor de modelos: los CLIs de IA corren solo con la suscripción",
      ],
    ],
  ])("%s", (_name, over, env, expected) => {
    expect(messages(revisarEntorno([cfg(over)], env))).toEqual(expected);
  });

  it("names the field of each problem, and a failed detection gives every configuration its engine problem", () => {
    const problems = revisarConfig(
      [cfg({ agent_id: "a", engine: "codex", terminal: "project", model: "x y" }), cfg({ agent_id: "b", engine: "ollama" })],
      { installed: null, models: {} },
    );
    expect(problems.map((p) => [p.agent, p.field])).toEqual([
      ["a", "model"],
      ["a", "engine"],
      ["b", "engine"],
    ]);
  });
});

describe("configuration helpers", () => {
  it("llavesDeProveedor keeps first appearances in upper case", () => {
    expect(llavesDeProveedor(["xai_api_key", "FOO", "XAI_API_KEY", "anthropic_auth_token", 7])).toEqual([
      "XAI_API_KEY",
      "ANTHROPIC_AUTH_TOKEN",
    ]);
  });

  it("cambiarMotor clears the model, and for Ollama the effort and the terminal", () => {
    const c = cfg({ engine: "codex", model: "gpt-5", effort: "high", terminal: "network" });
    expect(cambiarMotor(c, "claude")).toEqual({ ...c, engine: "claude", model: null });
    expect(cambiarMotor(c, "ollama")).toEqual({ ...c, engine: "ollama", model: null, effort: null, terminal: "none" });
  });

  it.each<[TeamEngine, EngineModels | undefined, string | null, unknown[]]>([
    ["ollama", undefined, null, [{ value: "", label: "Elige un modelo", disabled: true }]],
    ["ollama", undefined, "qwen3:8b", [{ value: "qwen3:8b", label: "qwen3:8b" }]],
    [
      "claude",
      { state: "ok", list: [{ id: "", label: "x", desc: "" }, { id: "opus", label: "Opus", desc: "" }] },
      "viejo",
      [
        { value: "", label: "por defecto" },
        { value: "viejo", label: "viejo (no disponible)" },
        { value: "opus", label: "Opus" },
      ],
    ],
    ["codex", { state: "loading" }, null, [{ value: "", label: "por defecto" }]],
  ])("opcionesDeModelo %s %j %j", (engine, list, model, expected) => {
    expect(opcionesDeModelo(engine, list, model)).toEqual(expected);
  });

  it("conTiempoLimite fails with its message when the operation does not settle", async () => {
    await expect(conTiempoLimite(new Promise(() => {}), 5, "tardó más de 15 s")).rejects.toThrow("tardó más de 15 s");
    await expect(conTiempoLimite(() => Promise.resolve(3), 1000, "x")).resolves.toBe(3);
  });
});
