import { describe, expect, it } from "vitest";
import { INSTRUCCION_CHAT, TURNO_LARGO, agregarCita, maxCharsJunta, mensajeConCitas, promptChat, type EntradaChat } from "./chat";
import type { Linea } from "./formats";

const linea = (clave: string, inicio: number, texto: string, nombre = "Ana"): Linea =>
  ({ clave, inicio, fin: inicio + 1, nombre, texto, canal: "ellos", persona: 1 });

const entrada = (over: Partial<EntradaChat> = {}): EntradaChat => ({
  proyecto: { name: "Web", brief: "Tienda" }, titulo: "Junta \"A\"", contexto: "Memoria del proyecto:\nnada",
  historial: [], borrador: "  ¿Qué se decidió?  ", citas: [], maxChars: 8_000, ...over,
});

describe("maxCharsJunta", () => {
  it.each([[0, 8_000], [10_000, 40_000], [50_000, 120_000]])("limit %i gives %i", (l, m) => expect(maxCharsJunta(l)).toBe(m));
});

describe("promptChat", () => {
  it("lays out instruction, project, history and turn", () => {
    const p = promptChat(entrada({
      citas: [linea("b", 70, "dos"), linea("a", 5, "uno")],
      historial: [{ kind: "user", agent: null, content: "hola" }, { kind: "system", content: "x" }, { kind: "agent", agent: "claude", content: "qué tal" }],
    }));
    expect(p.startsWith(`${INSTRUCCION_CHAT}\n\nProyecto: Web\nTienda\nMemoria del proyecto:\nnada\n\nHistorial reciente (JSON por mensaje):\n`)).toBe(true);
    expect(p).toContain('{"rol":"user","agente":null,"texto":"hola"}\n{"rol":"agent","agente":"claude","texto":"qué tal"}\n\nJunta: "Junta \\"A\\""');
    expect(p).not.toContain('"rol":"system"');
    expect(p.indexOf('"clave":"a"')).toBeLessThan(p.indexOf('"clave":"b"'));
    expect(p.endsWith("\n\nMensaje de la persona:\n¿Qué se decidió?")).toBe(true);
  });

  it("refuses a turn longer than half the budget", () => {
    const citas = Array.from({ length: 40 }, (_, i) => linea(`c${i}`, i, "x".repeat(60)));
    expect(() => promptChat(entrada({ citas }))).toThrow(TURNO_LARGO);
  });

  it("takes the newest history that fits and stops at the first that does not", () => {
    const historial = [
      { kind: "user", content: "viejo" },
      { kind: "agent", agent: "codex", content: "g".repeat(9_000) },
      { kind: "user", content: "nuevo" },
    ];
    const p = promptChat(entrada({ historial }));
    expect(p).toContain('"texto":"nuevo"');
    expect(p).not.toContain("viejo");
    expect(p).not.toContain("ggg");
  });

  it("cuts the project part to a quarter of the budget", () => {
    const p = promptChat(entrada({ contexto: "m".repeat(5_000) }));
    const parte = p.slice(INSTRUCCION_CHAT.length + 2, p.indexOf("\n\nHistorial"));
    expect(parte.length).toBe(2_000);
  });
});

describe("the stored user message", () => {
  it("quotes every line of the citations, separators included", () => {
    expect(mensajeConCitas("  ¿y? ", [linea("a", 5, "uno"), linea("b", 3605, "dos\ntres", "Luis")])).toBe(
      "> [00:05] Ana: uno\n> \n> [60:05] Luis: dos\n> tres\n\n¿y?",
    );
    expect(mensajeConCitas("  solo  ", [])).toBe("solo");
  });

  it("keeps citations unique by key and in time order", () => {
    const una = agregarCita([], linea("b", 9, "b"));
    const dos = agregarCita(una, linea("a", 2, "a"));
    expect(agregarCita(dos, linea("a", 2, "a")).map((c) => c.clave)).toEqual(["a", "b"]);
  });
});
