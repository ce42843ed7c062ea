import { describe, expect, it } from "vitest";
import { group, rowTime, initials } from "./grouping";
import {
  matches,
  copyLines,
  copyTranscript,
  duracion,
  lines,
  megas,
  levelWord,
  clock,
  revisarFormato,
  tituloJunta,
  type Phrase,
} from "./formats";

describe("formats", () => {
  it.each([
    [null, "--:--"],
    [-1, "--:--"],
    [Number.NaN, "--:--"],
    [0, "00:00"],
    [307, "05:07"],
    [3599.9, "59:59"],
    [3723, "1:02:03"],
    [36000, "10:00:00"],
  ])("duration %s reads %s", (s, text) => {
    expect(duracion(s)).toBe(text);
  });

  it("the recording clock always has two-digit hours", () => {
    expect(clock(3723)).toBe("01:02:03");
    expect(clock(-5)).toBe("00:00:00");
  });

  it.each([
    [0, "silencio"],
    [0.004, "silencio"],
    [0.039, "bajo"],
    [0.04, "bien"],
    [0.5, "bien"],
    [0.85, "alto"],
    [1.3, "alto"],
  ])("level %s reads %s", (level, word) => {
    expect(levelWord(level)).toBe(word);
  });

  it("megabytes round to whole ones", () => {
    expect(megas(1_499_999)).toBe("1 MB");
    expect(megas(745_000_000)).toBe("745 MB");
  });

  it("an uploaded file's title is its name without the last extension", () => {
    expect(tituloJunta("archivo", "Junta de ventas.v2.m4a", 0)).toBe("Junta de ventas.v2");
    expect(tituloJunta("vivo", null, Date.UTC(2026, 0, 5, 15, 4))).toMatch(/^Junta del 5 ene\.?, \d\d:\d\d/);
  });
});

describe("recording formats", () => {
  it.each([
    ["/a/junta.M4A", null],
    ["C:\\grab\\x.aif", null],
    ["/a/NOTA.OPUS", "Las notas de voz de WhatsApp (Opus) aún no son compatibles. Conviértelo a m4a o mp3 y súbelo de nuevo."],
    ["/a/sin_extension", "Un archivo sin extensión no se puede transcribir. Usa uno de estos: m4a, mp3, wav, aac, flac, ogg, mp4, mov, mkv, caf, aiff, aif."],
    ["/a/x.wma", "El formato «.wma» no se puede transcribir. Usa uno de estos: m4a, mp3, wav, aac, flac, ogg, mp4, mov, mkv, caf, aiff, aif."],
  ])("%s", (path, message) => {
    const f = revisarFormato(path);
    if (message === null) expect(f.ok).toBe(true);
    else expect(f).toEqual({ ok: false, titulo: "Este formato todavía no se puede transcribir", mensaje: message });
  });
});

const frase = (id: number, channel: "yo" | "ellos", parts: Array<[number | null, number, number, string]>): Phrase => ({
  id,
  canal: channel,
  inicio: parts[0]![1],
  fin: parts[parts.length - 1]![2],
  partes: parts.map(([person, start, end, text]) => ({ persona: person, inicio: start, fin: end, texto: text })),
});

describe("transcript lines", () => {
  const phrases = [
    frase(1, "ellos", [[7, 10, 12, "Buenos días"], [3, 12, 14, "  "], [3, 14, 20, "¿Empezamos la reunión?"]]),
    frase(0, "yo", [[null, 2, 4, "Hola"]]),
    frase(2, "ellos", [[null, 200, 201, "<b>x</b>"]]),
  ];

  it("speakers are numbered by first appearance, blank parts left out, names filled in", () => {
    const ls = lines(phrases, [{ persona: 9, inicio: 0, fin: 1 }], { "3": "Ana" }, "Rosa");
    expect(ls.map((l) => [l.inicio, l.nombre, l.texto])).toEqual([
      [2, "Rosa", "Hola"],
      [10, "Persona 1", "Buenos días"],
      [14, "Ana", "¿Empezamos la reunión?"],
      [200, "Ellos", "<b>x</b>"],
    ]);
    expect(ls[1]!.clave).toBe("1:10:0");
  });

  it("copies lines and the merged transcript", () => {
    const ls = lines(phrases, [], {}, null);
    expect(copyLines([ls[2]!, ls[0]!])).toBe("[00:02] Yo: Hola\n\n[00:14] Persona 2: ¿Empezamos la reunión?");
    const other = lines([frase(5, "ellos", [[3, 10, 11, "uno"]]), frase(6, "ellos", [[3, 100, 101, "dos"]]), frase(7, "ellos", [[3, 300, 301, "tres"]])], [], {}, null);
    expect(copyTranscript("Junta", other)).toBe("# Junta\n\n[00:10] Persona 1: uno dos\n\n[05:00] Persona 1: tres\n");
  });
});

describe("search without accents", () => {
  it("finds 'reunion' in 'reunión' at the displayed positions", () => {
    const text = "La Reunión de hoy y otra REUNION";
    const spans = matches(text, "reunion");
    expect(spans.map(([a, b]) => text.slice(a, b))).toEqual(["Reunión", "REUNION"]);
    expect(matches(text, "   ")).toEqual([]);
    expect(matches("Ñandú", "nandu")).toEqual([[0, 5]]);
  });
});

describe("the meetings list", () => {
  const now = new Date(2026, 11, 18, 12, 0).getTime();
  const days = (n: number) => ({ started_at: new Date(2026, 11, 18 - n, 9, 30).toISOString() });

  it("groups by today, yesterday, weekday, last week and month in a short list", () => {
    const g = group([days(0), days(1), days(3), days(9), days(40)], now).map((x) => x.titulo);
    expect(g[0]).toBe("Hoy");
    expect(g[1]).toBe("Ayer");
    expect(g[2]).toMatch(/^[A-ZÁÉÍÓÚ][a-záéíóú]+$/);
    expect(g[3]).toBe("Semana pasada");
    expect(g[4]).toMatch(/^Noviembre/);
  });

  it("60 meetings show only today, yesterday and months", () => {
    const many = Array.from({ length: 60 }, (_, i) => days(i));
    const titles = group(many, now).map((x) => x.titulo);
    expect(titles.slice(0, 2)).toEqual(["Hoy", "Ayer"]);
    for (const t of titles.slice(2)) expect(t).toMatch(/^(Diciembre|Noviembre|Octubre) /);
    expect(titles).not.toContain("Semana pasada");
  });

  it("rows show the hour today, the weekday and date before", () => {
    expect(rowTime(days(0).started_at, now)).toMatch(/^\d\d:\d\d/);
    expect(rowTime(days(5).started_at, now)).not.toContain(".");
  });

  it("initials: yo first, then by number, four at most", () => {
    expect(initials({ "2": "beto", yo: "Rosa", "1": "ana", "3": " ", "4": "Dan", "5": "Eva" })).toEqual({ letras: ["R", "A", "B", "D"], mas: 1 });
    expect(initials(null)).toEqual({ letras: [], mas: 0 });
  });
});
