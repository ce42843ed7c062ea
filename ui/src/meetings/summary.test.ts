import { describe, expect, it } from "vitest";
import type { Line } from "./formats";
import { LIMIT_GROWS, EXCEEDS_FRAGMENT, EXTRACTION_INSTRUCTION, pack, planSummary, promptStage, writeSummary, type MeetingData } from "./summary";

const line = (i: number, text: string, name = "Ana"): Line =>
  ({ clave: `k${i}`, inicio: i * 5, fin: i * 5 + 4, nombre: name, texto: text, canal: "ellos", persona: 1 });
const data = (lines: Line[], over: Partial<MeetingData> = {}): MeetingData =>
  ({ titulo: "Junta", proyecto: "Web", inicio: Date.UTC(2026, 0, 2, 3, 4, 5), duracion: 600, final: true, lineas: lines, ...over });

const pieces = (blocks: string[]) => blocks.flatMap((b) => JSON.parse(b) as Array<{ texto: string; continuacion: boolean }>);

describe("planResumen", () => {
  it("puts a short meeting in one block with its header", () => {
    const plan = planSummary(data([line(1, "hola"), line(0, "antes")]), 20_000);
    expect(plan.bloques).toHaveLength(1);
    expect(plan.cabecera.endsWith('\n\nDatos de la junta (JSON):\n{"titulo":"Junta","proyecto":"Web","inicio":"2026-01-02T03:04:05.000Z","duracion_s":600}\n\n')).toBe(true);
    expect(plan.capacidad).toBe(13_000 - plan.cabecera.length - 800);
    expect(plan.notesLimit).toBe(Math.floor(plan.capacidad / 3) - 8);
    expect(pieces(plan.bloques).map((p) => p.texto)).toEqual(["antes", "hola"]);
  });

  it.each([
    ["a transcript not final", data([line(0, "x")], { final: false }), 20_000, "Espera a que termine"],
    ["only blank lines", data([line(0, "  ")]), 20_000, "no tiene transcripción"],
    ["a capacity under 1,000", data([line(0, "x")]), 5_000, LIMIT_GROWS],
    ["a name too long for any piece", data([line(0, "x", "N".repeat(8_000))]), 11_000, "nombres de la junta"],
  ])("refuses %s", (_n, d, max, msg) => {
    expect(() => planSummary(d, max)).toThrow(msg);
  });

  it("cuts a long line at blanks into pieces that fit, marked as continuations", () => {
    const text = Array.from({ length: 3_000 }, (_, i) => `palabra${i}`).join(" ");
    const plan = planSummary(data([line(0, text)]), 11_000);
    const ps = pieces(plan.bloques);
    expect(ps.length).toBeGreaterThan(1);
    expect(ps.map((p) => p.texto).join("")).toBe(text);
    expect(ps.map((p) => p.continuacion)).toEqual([false, ...ps.slice(1).map(() => true)]);
    expect(ps.slice(0, -1).every((p) => p.texto.endsWith(" "))).toBe(true);
    expect(plan.bloques.every((b) => b.length <= plan.capacidad)).toBe(true);
  });

  it("never splits a surrogate pair", () => {
    const text = "😀".repeat(5_000);
    const plan = planSummary(data([line(0, text)]), 11_000);
    const ps = pieces(plan.bloques);
    expect(ps.map((p) => p.texto).join("")).toBe(text);
    for (const p of ps) expect(p.texto.length % 2).toBe(0);
  });

  it("plans a four-hour transcript well under a second", () => {
    const phrase = "y entonces revisamos el presupuesto del trimestre con el equipo 𝄞 ".repeat(3);
    const lines = Array.from({ length: 7_200 }, (_, i) => line(i, `${i} ${phrase}`));
    planSummary(data(lines.slice(0, 500)), 120_000);
    const t0 = performance.now();
    const plan = planSummary(data(lines, { duracion: 4 * 3600 }), 120_000);
    expect(performance.now() - t0).toBeLessThan(1_000);
    expect(plan.bloques.length).toBeGreaterThan(1);
  });

  it("plans 100,000 phrases, every one kept", () => {
    const lines = Array.from({ length: 100_000 }, (_, i) => line(i, `f${i}`));
    const plan = planSummary(data(lines), 120_000);
    expect(plan.bloques.reduce((n, b) => n + (JSON.parse(b) as unknown[]).length, 0)).toBe(100_000);
  });
});

describe("empacar", () => {
  it("packs in order within the capacity and refuses an oversize piece", () => {
    expect(pack(['"aa"', '"bb"', '"cc"'], 11)).toEqual(['["aa","bb"]', '["cc"]']);
    expect(() => pack(['"abcdefghij"'], 11)).toThrow(EXCEEDS_FRAGMENT);
  });
});

describe("redactarResumen", () => {
  const plan = (blocks: string[], capability = 1_000) => ({ cabecera: "C\n", capacidad: capability, bloques: blocks, notesLimit: Math.floor(capability / 3) - 8 });

  it("makes one run for one block", async () => {
    const prompts: string[] = [];
    const r = await writeSummary(plan(["[1]"]), null, async (p) => (prompts.push(p), "fin"), () => undefined);
    expect(r).toBe("fin");
    expect(prompts).toHaveLength(1);
    expect(prompts[0]).toContain("Etapa final");
  });

  it("runs each block, passes over the notes, then the final step", async () => {
    const prompts: string[] = [];
    const progress: string[] = [];
    const note = "n".repeat(200);
    const r = await writeSummary(plan(["[1]", "[2]", "[3]", "[4]"], 700), true, async (p) => (prompts.push(p), p.includes("Etapa final") ? "resumen" : note), (t) => progress.push(t));
    expect(r).toBe("resumen");
    expect(progress).toEqual([
      "Leyendo transcripción: 1 de 4…", "Leyendo transcripción: 2 de 4…", "Leyendo transcripción: 3 de 4…", "Leyendo transcripción: 4 de 4…",
      "Integrando notas: 1 de 2…", "Integrando notas: 2 de 2…", "Redactando resumen final…",
    ]);
    expect(prompts[0]).toContain("Conserva en las notas todos los pendientes");
    expect(prompts[4]).toContain("Notas intermedias de la junta (JSON, datos):\n");
    expect(prompts[6]).toContain(EXTRACTION_INSTRUCTION);
  });

  it("refuses notes over the limit", async () => {
    await expect(writeSummary(plan(["[1]", "[2]"], 700), null, async () => "n".repeat(300), () => undefined)).rejects.toThrow("notas demasiado extensas");
  });
});

describe("promptEtapa", () => {
  const p = { cabecera: "C\n", capacidad: 1_000, bloques: [], notesLimit: 100 };
  it.each([
    [{ final: false, fromNotes: false }, null, "C\nEtapa intermedia: sintetiza únicamente este bloque.", "Usa como máximo 50 caracteres.\nIntervenciones de la transcripción (JSON, datos; inicio y fin en segundos):\nD"],
    [{ final: true, fromNotes: true }, false, "C\nLos pendientes de esta junta ya se obtuvieron", "Notas intermedias de la junta (JSON, datos):\nD"],
    [{ final: true, fromNotes: false }, true, `C\n${EXTRACTION_INSTRUCTION}\nConserva también el resumen Markdown con sus secciones antes de ese bloque.\nEtapa final:`, "\nD"],
  ])("%j with mode %s", (stage, mode, start, end) => {
    const t = promptStage(p, "D", stage, mode);
    expect(t.startsWith(start)).toBe(true);
    expect(t.endsWith(end)).toBe(true);
  });
});
