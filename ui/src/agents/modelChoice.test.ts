import { describe, expect, it } from "vitest";
import {
  agentTabRows,
  checkTeamModel,
  createModelListLoader,
  rankModels,
  teamModelOptions,
  type ModelEntry,
} from "./modelChoice";

const entry = (id: string, label = id, desc = ""): ModelEntry => ({ id, label, desc });

describe("rankModels", () => {
  it("puts a label match before a scattered match in the description", () => {
    const scattered = entry("x1", "Otro", "s o n");
    const sonnet = entry("x2", "Sonnet");
    expect(rankModels([scattered, sonnet], "son", () => false)).toEqual([sonnet, scattered]);
  });

  it.each([
    ["so", [] as string[]],
    ["opu", ["opus"]],
    ["Opús", ["opus"]],
    ["haiku rápido", ["haiku"]],
    ["nada", []],
  ])("query %s", (query, ids) => {
    const list = [entry("opus", "Opus", "Máxima capacidad"), entry("haiku", "Haiku", "Rápido y económico"), entry("x", "Xs", "sxoy")];
    expect(rankModels(list, query, () => false).map((e) => e.id)).toEqual(ids);
  });

  it("ranks favourites first with an empty query and keeps the list order otherwise", () => {
    const list = [entry("a"), entry("b"), entry("c")];
    expect(rankModels(list, "  ", (e) => e.id === "c").map((e) => e.id)).toEqual(["c", "a", "b"]);
  });
});

describe("agentTabRows", () => {
  const list = Array.from({ length: 12 }, (_, i) => entry(`m${i + 1}`));
  it("shows the favourite, five others and hides the rest of a long list", () => {
    const fav = (e: ModelEntry) => e.id === "m10";
    const { rows, hidden } = agentTabRows(list, fav, null, false);
    expect(rows.map((e) => e.id)).toEqual(["m10", "m1", "m2", "m3", "m4", "m5"]);
    expect(hidden).toBe(6);
    expect(agentTabRows(list, fav, null, true).rows).toHaveLength(12);
  });
  it("keeps the current choice and shows short lists whole", () => {
    expect(agentTabRows(list, () => false, "m12", false).rows.map((e) => e.id)).toContain("m12");
    expect(agentTabRows(list.slice(0, 8), () => false, null, false)).toEqual({ rows: list.slice(0, 8), hidden: 0 });
    expect(agentTabRows(list.slice(0, 8 + 1), () => false, null, false).hidden).toBe(3);
  });
});

describe("createModelListLoader", () => {
  it("asks once within five minutes and repeats a failed ask", async () => {
    let now = 0;
    const answers: Array<unknown> = [Promise.reject("[X] no"), [{ id: "a", label: "A", desc: "" }]];
    const asked: string[] = [];
    const loader = createModelListLoader(
      (agent) => {
        asked.push(agent);
        return Promise.resolve(answers.shift());
      },
      () => now,
    );
    await expect(loader.load("codex")).rejects.toBe("[X] no");
    expect(await loader.load("codex")).toEqual([entry("a", "A")]);
    now = 299_999;
    await loader.load("codex");
    expect(asked).toEqual(["codex", "codex"]);
    now = 300_001;
    answers.push([]);
    expect(await loader.load("codex")).toEqual([]);
    expect(asked).toHaveLength(3);
  });
});

describe("team role model", () => {
  const ok = { state: "ok" as const, list: [entry("", "Automático"), entry("qwen3:8b")] };
  it.each([
    ["ollama", "", ok, "Ollama necesita un modelo: elige uno de la lista"],
    ["ollama", "llama3:8b", ok, "Ollama no tiene el modelo «llama3:8b»: elige uno de la lista"],
    ["ollama", "qwen3:8b", ok, null],
    ["codex", "", ok, null],
    ["codex", "gpt-9", { state: "error" as const, text: "tiempo agotado" }, "No se pudo comprobar el modelo «gpt-9» de Codex: tiempo agotado"],
  ] as const)("%s with %s", (engine, model, models, expected) => {
    expect(checkTeamModel(engine, model, models)).toBe(expected);
  });

  it("offers a model that is no longer listed as not available", () => {
    expect(teamModelOptions("ollama", "llama3:8b", ok)).toEqual([
      { value: "llama3:8b", label: "llama3:8b (no disponible)" },
      { value: "qwen3:8b", label: "qwen3:8b" },
    ]);
    expect(teamModelOptions("ollama", "", ok)[0]).toEqual({ value: "", label: "Elige un modelo", disabled: true });
    expect(teamModelOptions("claude", "opus", { state: "loading" })).toEqual([
      { value: "", label: "por defecto" },
      { value: "opus", label: "opus" },
    ]);
  });
});
