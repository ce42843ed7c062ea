import { describe, expect, it } from "vitest";
import type { Line } from "./formats";
import {
  BLOCK_NOT_JSON, INVALID_FIELDS, BLOCK_MISSING, INVALID_LIST, INVALID_CARD, FOREIGN_TO_MEETING, FOREIGN_TO_THREAD,
  cardQuotes, leerBloquePendientes, readPendingItemsRecord, pendientesDeTabla, removePendingItemsBlocks,
  joinExtracted, validarPendientes, validateCards,
} from "./pendingItems";

const item = (over: Record<string, unknown> = {}) => ({
  title: "Revisar contrato", summary: "Leer la cláusula 4", responsible: "Ana", due: "viernes", times: [12], ...over,
});
const block = (json: string) => "```savrun-pendientes\n" + json + "\n```";

describe("validarPendientes", () => {
  it.each([
    ["times sorted without duplicates", item({ times: [5, 5, 2] }), { times: [2, 5] }],
    ["blank responsible and missing due", item({ responsible: "  ", due: undefined }), { responsible: "No especificado", due: "No especificado" }],
    ["trimmed title", item({ title: "  <b>x</b>  " }), { title: "<b>x</b>" }],
    ["title of 140", item({ title: "a".repeat(140) }), { title: "a".repeat(140) }],
  ])("%s", (_n, it0, esperado) => {
    expect(validarPendientes({ pendientes: [it0] })[0]).toMatchObject(esperado);
  });

  it.each([
    ["title of 141", [item(), item({ title: "a".repeat(141) })], INVALID_FIELDS],
    ["blank summary", [item({ summary: " " })], INVALID_FIELDS],
    ["summary of 601", [item({ summary: "s".repeat(601) })], INVALID_FIELDS],
    ["negative time", [item({ times: [-1] })], INVALID_FIELDS],
    ["NaN time", [item({ times: [NaN] })], INVALID_FIELDS],
    ["text time", [item({ times: ["5"] })], INVALID_FIELDS],
    ["31 times", [item({ times: Array.from({ length: 31 }, (_, i) => i) })], INVALID_FIELDS],
    ["responsible of 201", [item({ responsible: "r".repeat(201) })], INVALID_FIELDS],
    ["item not an object", ["x"], INVALID_FIELDS],
    ["10,000 items", Array.from({ length: 10_000 }, () => item()), INVALID_LIST],
  ])("refuses the whole list: %s", (_n, list, msg) => {
    expect(() => validarPendientes({ pendientes: list })).toThrow(msg);
  });

  it.each([[null], [[]], [{ pendientes: {} }], [{}]])("refuses a value without a list: %j", (v) => {
    expect(() => validarPendientes(v)).toThrow(INVALID_LIST);
  });
});

describe("leerBloquePendientes", () => {
  it("takes the one block out of the text", () => {
    const r = leerBloquePendientes(`## Resumen\nHola\n\n${block(JSON.stringify({ pendientes: [item()] }))}\n`);
    expect(r.texto).toBe("## Resumen\nHola");
    expect(r.pendientes).toHaveLength(1);
  });

  it("accepts blanks after the tag and CRLF line ends", () => {
    const r = leerBloquePendientes('x\r\n```savrun-pendientes  \r\n{"pendientes":[]}\r\n```\r\n');
    expect(r.pendientes).toEqual([]);
  });

  it.each([
    ["no block", "## Resumen", BLOCK_MISSING],
    ["two blocks", `${block('{"pendientes":[]}')}\n${block('{"pendientes":[]}')}`, BLOCK_MISSING],
    ["unclosed block", '```savrun-pendientes\n{"pendientes":[]}', BLOCK_MISSING],
    ["another tag", '```json\n{"pendientes":[]}\n```', BLOCK_MISSING],
    ["not JSON", block("pendientes: ninguno"), BLOCK_NOT_JSON],
    ["141-character title", block(JSON.stringify({ pendientes: [item({ title: "t".repeat(141) })] })), INVALID_FIELDS],
  ])("refuses %s", (_n, text, msg) => {
    expect(() => leerBloquePendientes(text)).toThrow(msg);
  });

  it("removes every block when the summary is kept without its list", () => {
    const text = `Uno\n${block("{}")}\nDos\n${block("[")}`;
    expect(removePendingItemsBlocks(text)).toBe("Uno\nDos");
  });
});

describe("unirExtraidos", () => {
  it("keeps one card for an item found in two blocks, in its first place with its last content", () => {
    const a = item({ title: "Uno", times: [1] });
    const b = item({ title: "Dos" });
    const a2 = item({ title: "UNO", summary: "leer la CLÁUSULA 4", times: [100] });
    const r = joinExtracted([[a], [b], [a2]].map((l) => validarPendientes({ pendientes: l })), 200);
    expect(r.map((p) => p.title)).toEqual(["UNO", "Dos"]);
    expect(r[0]?.times).toEqual([100]);
  });

  it.each([
    ["a time past the end", [validarPendientes({ pendientes: [item({ times: [103] })] })], "fuera de la duración"],
    ["more than 200", [Array.from({ length: 201 }, (_, i) => validarPendientes({ pendientes: [item({ title: `t${i}` })] })[0]!)], "más de 200"],
  ])("refuses %s", (_n, lists, msg) => {
    expect(() => joinExtracted(lists, 100)).toThrow(msg);
  });
});

describe("pendientesDeTabla", () => {
  const summary = (table: string) => `## Resumen ejecutivo\n- algo\n\n## Pendientes y próximos pasos\n${table}\n\n## Dudas y puntos abiertos\n| Acción | x |\n|---|---|\n| otra | y |`;

  it("reads the rows of the section's table", () => {
    const r = pendientesDeTabla(summary(
      "| Acción | Responsable | Fecha | Referencia |\n|:--|---|---|--:|\n| Enviar a\\|b | Ana | lunes | [01:05], [1:00:00] |\n| — | | | |\n| Ninguno identificado | | | |\n| Revisar | | | [02:00] [02:00] |",
    ));
    expect(r).toEqual([
      { title: "Enviar a|b", summary: "Enviar a|b", responsible: "Ana", due: "lunes", times: [65, 3600] },
      { title: "Revisar", summary: "Revisar", responsible: "No especificado", due: "No especificado", times: [120] },
    ]);
  });

  it("cuts a long action to 140 characters for the title", () => {
    const action = "x".repeat(139) + "😀y";
    const r = pendientesDeTabla(summary(`| Tarea |\n|---|\n| ${action} |`));
    expect(r?.[0]?.title).toBe("x".repeat(139));
    expect(r?.[0]?.summary).toBe(action);
  });

  it.each([
    ["no pending items said", "No hay pendientes en esta junta.", []],
    ["none identified said", "No se identificaron en la transcripción.", []],
    ["no table and nothing said", "Hablar con Ana.", null],
    ["no action column", "| Quién | Cuándo |\n|---|---|\n| a | b |", null],
    ["no separator row", "| Acción |\n| a |\n| b |", null],
    ["a summary over 600", `| Acción |\n|---|\n| ${"z".repeat(601)} |`, null],
    ["only a dash row", "| Acción | Responsable |\n|---|---|\n| - | Ana |", []],
  ])("%s", (_n, table, esperado) => {
    expect(pendientesDeTabla(summary(table))).toEqual(esperado);
  });

  it("gives nothing without a pending section", () => {
    expect(pendientesDeTabla("## Resumen\ntexto")).toBeNull();
  });
});

describe("stored cards", () => {
  const id = (n: number) => `0000000${n}-0000-4000-8000-000000000000`;
  const card = (over: Record<string, unknown> = {}) => ({ ...item(), id: id(1), details: "", ...over });
  const analysis = (agent: string) => ({ agent, at: "2026-01-01T00:00:00.000Z", basedOn: '["a","b"]' });
  const target = { cloudId: "c", projectKey: "PROY" };

  it.each([
    ["a plain card", card()],
    ["analysed with qwen", card({ analysis: analysis("qwen") })],
    ["analysed with opencode", card({ analysis: analysis("opencode") })],
    ["ticketed", card({ ticket: { key: "PROY_2-12", target, synced: "[]" } })],
    ["an uncertain delivery", card({ delivery: { target, state: "uncertain" } })],
  ])("loads %s", (_n, t) => {
    expect(validateCards([t])[0]).toMatchObject(t);
  });

  it.each([
    ["an analysis by gpt", [card({ analysis: analysis("gpt") })]],
    ["a basedOn that is not a pair", [card({ analysis: { ...analysis("claude"), basedOn: "[1]" } })]],
    ["a repeated id", [card(), card()]],
    ["an id of another shape", [card({ id: "X".repeat(36) })]],
    ["details over 20,000", [card({ details: "d".repeat(20_001) })]],
    ["a lower-case ticket key", [card({ ticket: { key: "proy-1", target, synced: "" } })]],
    ["an unknown delivery state", [card({ delivery: { target, state: "sent" } })]],
    ["a bad pending field", [card({ title: "" })]],
  ])("refuses the list for %s", (_n, tasks) => {
    expect(() => validateCards(tasks)).toThrow(INVALID_CARD);
  });

  const msg = (meta: unknown, over: Record<string, unknown> = {}) => ({ thread_id: "h", kind: "system", meta, ...over });
  const L = (over: Record<string, unknown> = {}) => ({ juntaPendientes: { key: "k", revision: 4, obtained: true, tasks: [card()], ...over } });

  it("reads a stored record, or an empty list without one", () => {
    expect(readPendingItemsRecord(msg(L()), "h", "k")).toMatchObject({ revision: 4, obtained: true });
    expect(readPendingItemsRecord(null, "h", "k")).toEqual({ key: "k", revision: 0, obtained: false, tasks: [] });
  });

  it.each([
    ["another thread", msg(L(), { thread_id: "otro" }), FOREIGN_TO_THREAD],
    ["a user message", msg(L(), { kind: "user" }), FOREIGN_TO_THREAD],
    ["another key", msg(L({ key: "x" })), FOREIGN_TO_MEETING],
    ["a fractional revision", msg(L({ revision: 1.5 })), FOREIGN_TO_MEETING],
    ["obtained as text", msg(L({ obtained: "true" })), FOREIGN_TO_MEETING],
    ["a bad card", msg(L({ tasks: [card({ details: 3 })] })), INVALID_CARD],
  ])("refuses %s", (_n, m, error) => {
    expect(() => readPendingItemsRecord(m, "h", "k")).toThrow(error);
  });
});

describe("citasDeTarjeta", () => {
  const line = (start: number, end: number, text: string): Line =>
    ({ clave: `${start}`, inicio: start, fin: end, nombre: "Ana", texto: text, canal: "yo", persona: null });
  const lines = [line(0, 4, "a"), line(10, 20, "b"), line(30, 31, "c"), line(62, 63, "d")];

  it("quotes the lines a time falls in or near", () => {
    expect(cardQuotes(lines, [15, 60], 12, 12_000)).toBe("[00:10] Ana: b\n\n[01:02] Ana: d");
    expect(cardQuotes(lines, [15, 60], 1, 12_000)).toBe("[00:10] Ana: b");
    expect(cardQuotes(lines, [100], 12, 12_000)).toBe("");
  });
});
