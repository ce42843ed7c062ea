// @vitest-environment node
import { describe, expect, it } from "vitest";
import { deferred } from "../../test/fakeIpc";
import { configPorDefecto, type AgentConfig } from "./config";
import {
  INITIALS_NOTICES,
  anotarResultado,
  configsAlDia,
  guardarConfigs,
  leerConfigs,
  mostrarVersion,
  suscribirGuardados,
  versionesGuardando,
  type Inventory,
  type SaveOperations,
} from "./saving";

const tick = () => new Promise((r) => setTimeout(r, 0));

const installed = (...ids: string[]): Inventory =>
  Object.fromEntries(ids.map((id) => [id, { id, installed: true }])) as Inventory;

/** Operations whose every call waits for the test; `account` decides current(). */
function operations() {
  const state = { account: "a", startedFor: "a" };
  const detect = deferred<Inventory>();
  const models = new Map<string, ReturnType<typeof deferred<unknown>>>();
  const writes: AgentConfig[][] = [];
  const write = deferred<void>();
  const ops: SaveOperations = {
    detect: () => detect.promise,
    readModels: (engine) => {
      const d = deferred<unknown>();
      models.set(engine, d);
      return d.promise;
    },
    write: (configs) => {
      writes.push(configs);
      return write.promise;
    },
    current: () => state.account === state.startedFor,
  };
  return { state, detect, models, writes, write, ops };
}

const cfg = (over: Partial<AgentConfig>): AgentConfig => ({ ...configPorDefecto("dev"), ...over });

describe("guardarConfigs", () => {
  it("saves after detection and the model reads, one save per version; reads during it wait", async () => {
    const o = operations();
    const heard: string[][] = [];
    const stop = suscribirGuardados((set) => heard.push([...set]));
    const configs = [cfg({ agent_id: "a", engine: "codex", model: "gpt-5", terminal: "project" }), cfg({ agent_id: "b", engine: "ollama", model: "qwen3:8b" })];
    const saving = guardarConfigs("v-save", configs, { claude: { state: "ok", list: [] } }, o.ops);
    expect(versionesGuardando().has("v-save")).toBe(true);

    expect(await guardarConfigs("v-save", configs, {}, o.ops)).toEqual({ state: "busy" });
    expect(await leerConfigs("v-save", async () => "nunca")).toEqual({ state: "wait" });

    o.detect.resolve(installed("claude", "codex", "ollama"));
    await tick();
    expect([...o.models.keys()]).toEqual(["codex", "ollama"]);
    o.models.get("codex")!.resolve([{ id: "gpt-5", label: "GPT-5" }]);
    o.models.get("ollama")!.resolve([{ id: "qwen3:8b", label: "Qwen" }]);
    await tick();
    expect(o.writes).toEqual([configs]);
    o.write.resolve();
    const outcome = await saving;
    expect(outcome).toMatchObject({ state: "saved", detection: { state: "ok", installed: { claude: true, codex: true, ollama: true } } });
    expect(outcome.state === "saved" && outcome.models.codex).toEqual({ state: "ok", list: [{ id: "gpt-5", label: "GPT-5", desc: "" }] });
    expect(versionesGuardando().has("v-save")).toBe(false);
    expect(heard).toEqual([["v-save"], []]);
    stop();

    const read = await leerConfigs("v-save", async () => ({ configs }));
    expect(read).toEqual({ state: "read", value: { configs }, generation: 1 });
    expect(configsAlDia({ id: "v-save", generation: 1 }, "v-save", 1)).toBe(true);
    expect(configsAlDia({ id: "v-save", generation: 0 }, "v-save", 1)).toBe(false);
  });

  it.each([
    ["after detection", "detect"],
    ["after the model reads", "models"],
    ["after the write", "write"],
  ])("an account change %s ends stale", async (_n, when) => {
    const o = operations();
    const version = `v-stale-${when}`;
    const saving = guardarConfigs(version, [cfg({ engine: "claude", model: "opus" })], {}, o.ops);
    if (when === "detect") o.state.account = "b";
    o.detect.resolve(installed("claude"));
    await tick();
    if (when === "models") o.state.account = "b";
    // After a stale detection no model list is asked for.
    expect(o.models.has("claude")).toBe(when !== "detect");
    o.models.get("claude")?.resolve([{ id: "opus", label: "Opus" }]);
    await tick();
    if (when === "write") o.state.account = "b";
    o.write.resolve();
    expect(await saving).toEqual({ state: "stale" });
    expect(o.writes).toHaveLength(when === "write" ? 1 : 0);
    expect(versionesGuardando().has(version)).toBe(false);
    // Only a save that was written and still current moves the generation.
    expect(await leerConfigs(version, async () => 1)).toEqual({ state: "read", value: 1, generation: 0 });
  });

  it("an account already changed writes nothing and asks nothing", async () => {
    const o = operations();
    o.state.account = "b";
    let detected = false;
    const ops = { ...o.ops, detect: () => ((detected = true), o.detect.promise) };
    expect(await guardarConfigs("v-before", [cfg({})], {}, ops)).toEqual({ state: "stale" });
    expect(detected).toBe(false);
  });

  it("problems reject the save with the number of agents and write nothing; a failed detection is a problem", async () => {
    const o = operations();
    const saving = guardarConfigs(
      "v-rejected",
      [cfg({ agent_id: "a", engine: "codex", terminal: "none" }), cfg({ agent_id: "a", fallback_engine: "claude" }), cfg({ agent_id: "b" })],
      {},
      o.ops,
    );
    o.detect.reject(new Error("sin respuesta"));
    const outcome = await saving;
    expect(outcome).toMatchObject({ state: "rejected", agents: 2, detection: { state: "error" } });
    expect(o.models.size).toBe(0);
    expect(o.writes).toEqual([]);
  });

  it.each<[string, Partial<AgentConfig>]>([
    ["an engine outside the catalogue", { engine: "gemini-cli" }],
    ["a fallback naming its engine", { fallback_engine: "claude" }],
    ["a model with a control character", { model: "opus\u0000" }],
    ["a model of 65 characters", { model: "m".repeat(65) }],
    ["a pasted value", { env_keys: ["TOKEN=sk-secreto"] }],
  ])("%s is refused before any write", async (_n, over) => {
    const o = operations();
    const saving = guardarConfigs(`v-hostil-${_n}`, [cfg(over)], {}, o.ops);
    o.detect.resolve(installed("claude"));
    await tick();
    o.models.get("claude")?.resolve([{ id: "opus", label: "Opus" }]);
    expect(await saving).toMatchObject({ state: "rejected", agents: 1 });
    expect(o.writes).toEqual([]);
  });

  it("a failed model read is kept as the list's error and refuses the model", async () => {
    const o = operations();
    const saving = guardarConfigs("v-models", [cfg({ engine: "claude", model: "opus" })], {}, o.ops);
    o.detect.resolve(installed("claude"));
    await tick();
    o.models.get("claude")!.reject("sin red");
    expect(await saving).toMatchObject({ state: "rejected", agents: 1, models: { claude: { state: "error", text: "sin red" } } });
  });

  it("a failed write reaches the caller after the version leaves the save set", async () => {
    const o = operations();
    const saving = guardarConfigs("v-write", [cfg({})], {}, o.ops);
    o.detect.resolve(installed("claude"));
    await tick();
    o.write.reject(new Error("Solo cambia la configuración de un borrador"));
    await expect(saving).rejects.toThrow("Solo cambia la configuración de un borrador");
    expect(versionesGuardando().has("v-write")).toBe(false);
  });

  it("a read that a save overlaps is discarded, and a failed read gives its text", async () => {
    const o = operations();
    const slow = deferred<string>();
    const reading = leerConfigs("v-overlap", () => slow.promise);
    const saving = guardarConfigs("v-overlap", [cfg({})], {}, o.ops);
    o.detect.resolve(installed("claude"));
    await tick();
    o.write.resolve();
    await saving;
    slow.resolve("viejo");
    expect(await reading).toEqual({ state: "wait" });
    expect(await leerConfigs("v-overlap", () => Promise.reject(new Error("sin red")))).toEqual({ state: "failed", error: "sin red" });
    expect(await leerConfigs("v-overlap", () => Promise.reject("Error:   caído"))).toEqual({ state: "failed", error: "caído" });
  });
});

describe("save notices", () => {
  const visible = mostrarVersion(INITIALS_NOTICES, "v1");

  it.each<[string, Parameters<typeof anotarResultado>[1]["outcome"], Partial<typeof INITIALS_NOTICES>]>([
    ["saved elsewhere", { ok: "listo" }, { notices: [{ versionId: "v2", text: "La configuración de la versión 2 se guardó.", failed: false }] }],
    [
      "failed elsewhere",
      { error: "sin red" },
      { notices: [{ versionId: "v2", text: "No se guardó la configuración de la versión 2: sin red", failed: true }] },
    ],
    [
      "refused for 2 agents, no longer shown",
      { rejected: 2, shown: false },
      { notices: [{ versionId: "v2", text: "No se guardó la configuración de la versión 2: hay errores en 2 agentes", failed: true }] },
    ],
    [
      "refused for 1 agent, no longer shown",
      { rejected: 1, shown: false },
      { notices: [{ versionId: "v2", text: "No se guardó la configuración de la versión 2: hay errores en 1 agente", failed: true }] },
    ],
    ["refused while shown", { rejected: 3, shown: true }, { notices: [] }],
    ["a save started", null, { notices: [] }],
  ])("%s", (_n, outcome, expected) => {
    const before = anotarResultado(visible, { versionId: "v2", number: 2, outcome: { error: "antes" } });
    const after = anotarResultado(before, { versionId: "v2", number: 2, outcome });
    expect(after).toEqual({ ...visible, ...expected });
  });

  it("the visible version's outcome goes to the editor, and showing a version drops its notices", () => {
    let n = anotarResultado(visible, { versionId: "v1", number: 1, outcome: { ok: "Guardado" } });
    expect(n).toEqual({ visible: "v1", ok: "Guardado", err: null, notices: [] });
    n = anotarResultado(n, { versionId: "v1", number: 1, outcome: { error: "sin red" } });
    expect([n.ok, n.err]).toEqual([null, "sin red"]);
    n = anotarResultado(n, { versionId: "v3", number: 3, outcome: { ok: "x" } });
    n = mostrarVersion(n, "v3");
    expect(n).toEqual({ visible: "v3", ok: null, err: null, notices: [] });
  });
});
