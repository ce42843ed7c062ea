import { describe, expect, it } from "vitest";
import type { Linea } from "./formats";
import {
  BLOQUE_NO_JSON, CAMPOS_INVALIDOS, FALTA_BLOQUE, LISTA_INVALIDA, TARJETA_INVALIDA, AJENOS_A_LA_JUNTA, AJENOS_AL_HILO,
  citasDeTarjeta, leerBloquePendientes, leerRegistroPendientes, pendientesDeTabla, quitarBloquesPendientes,
  unirExtraidos, validarPendientes, validarTarjetas,
} from "./pendingItems";

const item = (over: Record<string, unknown> = {}) => ({
  title: "Revisar contrato", summary: "Leer la cláusula 4", responsible: "Ana", due: "viernes", times: [12], ...over,
});
const bloque = (json: string) => "```savrun-pendientes\n" + json + "\n```";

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
    ["title of 141", [item(), item({ title: "a".repeat(141) })], CAMPOS_INVALIDOS],
    ["blank summary", [item({ summary: " " })], CAMPOS_INVALIDOS],
    ["summary of 601", [item({ summary: "s".repeat(601) })], CAMPOS_INVALIDOS],
    ["negative time", [item({ times: [-1] })], CAMPOS_INVALIDOS],
    ["NaN time", [item({ times: [NaN] })], CAMPOS_INVALIDOS],
    ["text time", [item({ times: ["5"] })], CAMPOS_INVALIDOS],
    ["31 times", [item({ times: Array.from({ length: 31 }, (_, i) => i) })], CAMPOS_INVALIDOS],
    ["responsible of 201", [item({ responsible: "r".repeat(201) })], CAMPOS_INVALIDOS],
    ["item not an object", ["x"], CAMPOS_INVALIDOS],
    ["10,000 items", Array.from({ length: 10_000 }, () => item()), LISTA_INVALIDA],
  ])("refuses the whole list: %s", (_n, lista, msg) => {
    expect(() => validarPendientes({ pendientes: lista })).toThrow(msg);
  });

  it.each([[null], [[]], [{ pendientes: {} }], [{}]])("refuses a value without a list: %j", (v) => {
    expect(() => validarPendientes(v)).toThrow(LISTA_INVALIDA);
  });
});

describe("leerBloquePendientes", () => {
  it("takes the one block out of the text", () => {
    const r = leerBloquePendientes(`## Resumen\nHola\n\n${bloque(JSON.stringify({ pendientes: [item()] }))}\n`);
    expect(r.texto).toBe("## Resumen\nHola");
    expect(r.pendientes).toHaveLength(1);
  });

  it("accepts blanks after the tag and CRLF line ends", () => {
    const r = leerBloquePendientes('x\r\n```savrun-pendientes  \r\n{"pendientes":[]}\r\n```\r\n');
    expect(r.pendientes).toEqual([]);
  });

  it.each([
    ["no block", "## Resumen", FALTA_BLOQUE],
    ["two blocks", `${bloque('{"pendientes":[]}')}\n${bloque('{"pendientes":[]}')}`, FALTA_BLOQUE],
    ["unclosed block", '```savrun-pendientes\n{"pendientes":[]}', FALTA_BLOQUE],
    ["another tag", '```json\n{"pendientes":[]}\n```', FALTA_BLOQUE],
    ["not JSON", bloque("pendientes: ninguno"), BLOQUE_NO_JSON],
    ["141-character title", bloque(JSON.stringify({ pendientes: [item({ title: "t".repeat(141) })] })), CAMPOS_INVALIDOS],
  ])("refuses %s", (_n, texto, msg) => {
    expect(() => leerBloquePendientes(texto)).toThrow(msg);
  });

  it("removes every block when the summary is kept without its list", () => {
    const texto = `Uno\n${bloque("{}")}\nDos\n${bloque("[")}`;
    expect(quitarBloquesPendientes(texto)).toBe("Uno\nDos");
  });
});

describe("unirExtraidos", () => {
  it("keeps one card for an item found in two blocks, in its first place with its last content", () => {
    const a = item({ title: "Uno", times: [1] });
    const b = item({ title: "Dos" });
    const a2 = item({ title: "UNO", summary: "leer la CLÁUSULA 4", times: [100] });
    const r = unirExtraidos([[a], [b], [a2]].map((l) => validarPendientes({ pendientes: l })), 200);
    expect(r.map((p) => p.title)).toEqual(["UNO", "Dos"]);
    expect(r[0]?.times).toEqual([100]);
  });

  it.each([
    ["a time past the end", [validarPendientes({ pendientes: [item({ times: [103] })] })], "fuera de la duración"],
    ["more than 200", [Array.from({ length: 201 }, (_, i) => validarPendientes({ pendientes: [item({ title: `t${i}` })] })[0]!)], "más de 200"],
  ])("refuses %s", (_n, listas, msg) => {
    expect(() => unirExtraidos(listas, 100)).toThrow(msg);
  });
});

describe("pendientesDeTabla", () => {
  const resumen = (tabla: string) => `## Resumen ejecutivo\n- algo\n\n## Pendientes y próximos pasos\n${tabla}\n\n## Dudas y puntos abiertos\n| Acción | x |\n|---|---|\n| otra | y |`;

  it("reads the rows of the section's table", () => {
    const r = pendientesDeTabla(resumen(
      "| Acción | Responsable | Fecha | Referencia |\n|:--|---|---|--:|\n| Enviar a\\|b | Ana | lunes | [01:05], [1:00:00] |\n| — | | | |\n| Ninguno identificado | | | |\n| Revisar | | | [02:00] [02:00] |",
    ));
    expect(r).toEqual([
      { title: "Enviar a|b", summary: "Enviar a|b", responsible: "Ana", due: "lunes", times: [65, 3600] },
      { title: "Revisar", summary: "Revisar", responsible: "No especificado", due: "No especificado", times: [120] },
    ]);
  });

  it("cuts a long action to 140 characters for the title", () => {
    const accion = "x".repeat(139) + "😀y";
    const r = pendientesDeTabla(resumen(`| Tarea |\n|---|\n| ${accion} |`));
    expect(r?.[0]?.title).toBe("x".repeat(139));
    expect(r?.[0]?.summary).toBe(accion);
  });

  it.each([
    ["no pending items said", "No hay pendientes en esta junta.", []],
    ["none identified said", "No se identificaron en la transcripción.", []],
    ["no table and nothing said", "Hablar con Ana.", null],
    ["no action column", "| Quién | Cuándo |\n|---|---|\n| a | b |", null],
    ["no separator row", "| Acción |\n| a |\n| b |", null],
    ["a summary over 600", `| Acción |\n|---|\n| ${"z".repeat(601)} |`, null],
    ["only a dash row", "| Acción | Responsable |\n|---|---|\n| - | Ana |", []],
  ])("%s", (_n, tabla, esperado) => {
    expect(pendientesDeTabla(resumen(tabla))).toEqual(esperado);
  });

  it("gives nothing without a pending section", () => {
    expect(pendientesDeTabla("## Resumen\ntexto")).toBeNull();
  });
});

describe("stored cards", () => {
  const id = (n: number) => `0000000${n}-0000-4000-8000-000000000000`;
  const tarjeta = (over: Record<string, unknown> = {}) => ({ ...item(), id: id(1), details: "", ...over });
  const analisis = (agent: string) => ({ agent, at: "2026-01-01T00:00:00.000Z", basedOn: '["a","b"]' });
  const destino = { cloudId: "c", projectKey: "PROY" };

  it.each([
    ["a plain card", tarjeta()],
    ["analysed with qwen", tarjeta({ analysis: analisis("qwen") })],
    ["analysed with opencode", tarjeta({ analysis: analisis("opencode") })],
    ["ticketed", tarjeta({ ticket: { key: "PROY_2-12", target: destino, synced: "[]" } })],
    ["an uncertain delivery", tarjeta({ delivery: { target: destino, state: "uncertain" } })],
  ])("loads %s", (_n, t) => {
    expect(validarTarjetas([t])[0]).toMatchObject(t);
  });

  it.each([
    ["an analysis by gpt", [tarjeta({ analysis: analisis("gpt") })]],
    ["a basedOn that is not a pair", [tarjeta({ analysis: { ...analisis("claude"), basedOn: "[1]" } })]],
    ["a repeated id", [tarjeta(), tarjeta()]],
    ["an id of another shape", [tarjeta({ id: "X".repeat(36) })]],
    ["details over 20,000", [tarjeta({ details: "d".repeat(20_001) })]],
    ["a lower-case ticket key", [tarjeta({ ticket: { key: "proy-1", target: destino, synced: "" } })]],
    ["an unknown delivery state", [tarjeta({ delivery: { target: destino, state: "sent" } })]],
    ["a bad pending field", [tarjeta({ title: "" })]],
  ])("refuses the list for %s", (_n, tasks) => {
    expect(() => validarTarjetas(tasks)).toThrow(TARJETA_INVALIDA);
  });

  const msg = (meta: unknown, over: Record<string, unknown> = {}) => ({ thread_id: "h", kind: "system", meta, ...over });
  const L = (over: Record<string, unknown> = {}) => ({ juntaPendientes: { key: "k", revision: 4, obtained: true, tasks: [tarjeta()], ...over } });

  it("reads a stored record, or an empty list without one", () => {
    expect(leerRegistroPendientes(msg(L()), "h", "k")).toMatchObject({ revision: 4, obtained: true });
    expect(leerRegistroPendientes(null, "h", "k")).toEqual({ key: "k", revision: 0, obtained: false, tasks: [] });
  });

  it.each([
    ["another thread", msg(L(), { thread_id: "otro" }), AJENOS_AL_HILO],
    ["a user message", msg(L(), { kind: "user" }), AJENOS_AL_HILO],
    ["another key", msg(L({ key: "x" })), AJENOS_A_LA_JUNTA],
    ["a fractional revision", msg(L({ revision: 1.5 })), AJENOS_A_LA_JUNTA],
    ["obtained as text", msg(L({ obtained: "true" })), AJENOS_A_LA_JUNTA],
    ["a bad card", msg(L({ tasks: [tarjeta({ details: 3 })] })), TARJETA_INVALIDA],
  ])("refuses %s", (_n, m, error) => {
    expect(() => leerRegistroPendientes(m, "h", "k")).toThrow(error);
  });
});

describe("citasDeTarjeta", () => {
  const linea = (inicio: number, fin: number, texto: string): Linea =>
    ({ clave: `${inicio}`, inicio, fin, nombre: "Ana", texto, canal: "yo", persona: null });
  const lineas = [linea(0, 4, "a"), linea(10, 20, "b"), linea(30, 31, "c"), linea(62, 63, "d")];

  it("quotes the lines a time falls in or near", () => {
    expect(citasDeTarjeta(lineas, [15, 60], 12, 12_000)).toBe("[00:10] Ana: b\n\n[01:02] Ana: d");
    expect(citasDeTarjeta(lineas, [15, 60], 1, 12_000)).toBe("[00:10] Ana: b");
    expect(citasDeTarjeta(lineas, [100], 12, 12_000)).toBe("");
  });
});
