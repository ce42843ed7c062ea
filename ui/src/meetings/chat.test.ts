import { describe, expect, it } from "vitest";
import { CHAT_INSTRUCTION, LONG_TURN, addQuote, maxCharsMeeting, messageWithQuotes, promptChat, type ChatEntry } from "./chat";
import type { Line } from "./formats";

const line = (key: string, start: number, text: string, name = "Ana"): Line =>
  ({ clave: key, inicio: start, fin: start + 1, nombre: name, texto: text, canal: "ellos", persona: 1 });

const entry = (over: Partial<ChatEntry> = {}): ChatEntry => ({
  proyecto: { name: "Web", brief: "Tienda" }, titulo: "Junta \"A\"", contexto: "Memoria del proyecto:\nnada",
  historial: [], borrador: "  ¿Qué se decidió?  ", citas: [], maxChars: 8_000, ...over,
});

describe("maxCharsJunta", () => {
  it.each([[0, 8_000], [10_000, 40_000], [50_000, 120_000]])("limit %i gives %i", (l, m) => expect(maxCharsMeeting(l)).toBe(m));
});

describe("promptChat", () => {
  it("lays out instruction, project, history and turn", () => {
    const p = promptChat(entry({
      citas: [line("b", 70, "dos"), line("a", 5, "uno")],
      historial: [{ kind: "user", agent: null, content: "hola" }, { kind: "system", content: "x" }, { kind: "agent", agent: "claude", content: "qué tal" }],
    }));
    expect(p.startsWith(`${CHAT_INSTRUCTION}\n\nProyecto: Web\nTienda\nMemoria del proyecto:\nnada\n\nHistorial reciente (JSON por mensaje):\n`)).toBe(true);
    expect(p).toContain('{"rol":"user","agente":null,"texto":"hola"}\n{"rol":"agent","agente":"claude","texto":"qué tal"}\n\nJunta: "Junta \\"A\\""');
    expect(p).not.toContain('"rol":"system"');
    expect(p.indexOf('"clave":"a"')).toBeLessThan(p.indexOf('"clave":"b"'));
    expect(p.endsWith("\n\nMensaje de la persona:\n¿Qué se decidió?")).toBe(true);
  });

  it("refuses a turn longer than half the budget", () => {
    const quotes = Array.from({ length: 40 }, (_, i) => line(`c${i}`, i, "x".repeat(60)));
    expect(() => promptChat(entry({ citas: quotes }))).toThrow(LONG_TURN);
  });

  it("takes the newest history that fits and stops at the first that does not", () => {
    const history = [
      { kind: "user", content: "viejo" },
      { kind: "agent", agent: "codex", content: "g".repeat(9_000) },
      { kind: "user", content: "nuevo" },
    ];
    const p = promptChat(entry({ historial: history }));
    expect(p).toContain('"texto":"nuevo"');
    expect(p).not.toContain("viejo");
    expect(p).not.toContain("ggg");
  });

  it("cuts the project part to a quarter of the budget", () => {
    const p = promptChat(entry({ contexto: "m".repeat(5_000) }));
    const part = p.slice(CHAT_INSTRUCTION.length + 2, p.indexOf("\n\nHistorial"));
    expect(part.length).toBe(2_000);
  });
});

describe("the stored user message", () => {
  it("quotes every line of the citations, separators included", () => {
    expect(messageWithQuotes("  ¿y? ", [line("a", 5, "uno"), line("b", 3605, "dos\ntres", "Luis")])).toBe(
      "> [00:05] Ana: uno\n> \n> [60:05] Luis: dos\n> tres\n\n¿y?",
    );
    expect(messageWithQuotes("  solo  ", [])).toBe("solo");
  });

  it("keeps citations unique by key and in time order", () => {
    const one = addQuote([], line("b", 9, "b"));
    const two = addQuote(one, line("a", 2, "a"));
    expect(addQuote(two, line("a", 2, "a")).map((c) => c.clave)).toEqual(["a", "b"]);
  });
});
