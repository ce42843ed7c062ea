import { describe, expect, it } from "vitest";
import type { Row } from "../data/dataLayer";
import { setupStateOf } from "./ContextCard";
import { filesText, greeting, handoffLine, messagePaths, splitRelay, suggestionsFor, workLabel, workRecordOf } from "./threadRules";

const agent = (meta: Row): Row => ({ id: "m1", kind: "agent", agent: "codex", content: "", meta });

describe("an agent message's record and foot", () => {
  it.each([
    ["full steps, says not counted", { work: { secs: 215, steps: [{ kind: "tool", text: "a" }, { kind: "say", text: "b" }, { kind: "command", text: "c" }] } }, "Trabajó 3 min 35 s · 2 pasos", 3],
    ["the light page's count", { work: { secs: 42, stepCount: 1, omitted: true } }, "Trabajó 42 s · 1 paso", null],
    ["a damaged record", { work: { secs: "x", steps: "no" } }, "Trabajó 0 s · 0 pasos", null],
  ])("%s", (_, meta, label, steps) => {
    const record = workRecordOf(agent(meta))!;
    expect(workLabel(record)).toBe(label);
    expect(record.steps?.length ?? null).toBe(steps);
  });

  it("has no record without work", () => {
    expect(workRecordOf(agent({}))).toBeNull();
  });

  it("lists each path once, leaves the program's folder out, and names the first three", () => {
    const paths = messagePaths(agent({ files: ["A  src/a.ts", "M  src/a.ts", ".savrun/x.md", "?? b.txt", "c.txt", "D  lib/d.ts", 7] }));
    expect(paths).toEqual(["src/a.ts", "b.txt", "c.txt", "lib/d.ts"]);
    expect(filesText(paths)).toBe("4 archivos: a.ts, b.txt, c.txt, …");
    expect(filesText(["uno.txt"])).toBe("1 archivo: uno.txt");
    expect(filesText([])).toBeNull();
  });
});

describe("the hand-off", () => {
  it.each([
    [{ from: "claude", to: "codex", auto: true, transferred: "plan · archivos" }, "Relevo automático de Claude a Codex", "Se transfirió: plan · archivos"],
    [{ from: "codex", to: "qwen", auto: false }, "Relevo de Codex a Qwen Code, confirmado por ti", null],
  ])("%j", (meta, head, transferred) => {
    expect(handoffLine({ kind: "handoff", meta })).toEqual({ head, transferred });
  });

  it("takes a worker's RELEVO section out of the answer, up to the next heading", () => {
    expect(splitRelay("Hecho.\n\n## RELEVO\n- saludo listo\n- falta el README\n\n## MEMORIA\n- [hecho] x")).toEqual({
      body: "Hecho.\n\n## MEMORIA\n- [hecho] x",
      relay: "saludo listo · falta el README",
    });
    expect(splitRelay("## Resumen\ntexto")).toEqual({ body: "## Resumen\ntexto", relay: null });
  });
});

describe("the composer's suggestions, by the first rule that applies", () => {
  const user = { id: "u", kind: "user", created_at: "2026-01-01T10:00:00Z" };
  const approved = (at: string) => ({ id: "r", kind: "system", meta: { request: { status: "aprobada", resolvedAt: at } } });
  const labels = (o: Parameters<typeof suggestionsFor>[0]) => suggestionsFor(o).map((s) => s.label);
  it.each([
    ["an empty chat", { chat: true, messages: [], hasMore: false, subtasks: [] }, ["Planear un sprint", "Crear tickets en Jira", "Resumir un documento", "Redactar un correo", "Analizar datos privados"]],
    ["approved after the last request", { chat: false, messages: [user, approved("2026-01-01T10:05:00Z")], hasMore: false, subtasks: [{ status: "failed" }] }, ["Continúen con lo que aprobé"]],
    ["approved before it", { chat: false, messages: [approved("2026-01-01T09:00:00Z"), user], hasMore: false, subtasks: [{ status: "stopped" }] }, ["Continúa con lo pendiente"]],
    ["a team step stopped", { chat: false, messages: [user], hasMore: false, subtasks: [{ status: "stopped", kind: "equipo" }] }, ["¿Qué falta por hacer?", "Resume el estado del proyecto"]],
    ["a chat with messages", { chat: true, messages: [user], hasMore: false, subtasks: [] }, []],
    ["an empty project thread", { chat: false, messages: [], hasMore: false, subtasks: [] }, []],
  ])("%s", (_, o, expected) => {
    expect(labels(o as Parameters<typeof suggestionsFor>[0])).toEqual(expected);
  });

  it.each([
    ["Ana María López", "¿En qué trabajamos hoy, Ana?"],
    ["Tú", "¿En qué trabajamos hoy?"],
    ["  ", "¿En qué trabajamos hoy?"],
  ])("greets %j", (name, text) => {
    expect(greeting(name)).toBe(text);
  });
});

describe("the project card's set-up state", () => {
  it.each([
    ["its own set-up", { aplicado: true, team: [] }, { aplicado: true }, "own"],
    ["the general one applied to it", { aplicado: true, general: true }, null, "general"],
    ["none of its own, a general one exists", undefined, { aplicado: true }, "general"],
    ["nothing applied", { aplicado: false }, { aplicado: false }, "none"],
    ["nothing at all", undefined, null, "none"],
  ])("%s", (_, own, general, state) => {
    expect(setupStateOf(own, general)).toBe(state);
  });
});
