/**
 * How meetings read on screen: durations and clocks, sizes, default titles,
 * date labels, level words, the accepted recording formats, the transcript's
 * lines with their speakers, copying, and search that ignores accents.
 */
import { LOCALE } from "../base/format";

export const ENGINE = "parakeet-tdt-0.6b-v3 + pyannote-community-1";

const two = (n: number) => String(Math.floor(n)).padStart(2, "0");

/** mm:ss, or h:mm:ss from one hour on; "--:--" when missing or negative. */
export function duracion(seconds: number | null | undefined): string {
  if (seconds === null || seconds === undefined || !Number.isFinite(seconds) || seconds < 0) return "--:--";
  const total = Math.floor(seconds);
  const h = Math.floor(total / 3600);
  const m = Math.floor((total % 3600) / 60);
  const s = total % 60;
  return h > 0 ? `${h}:${two(m)}:${two(s)}` : `${two(m)}:${two(s)}`;
}

/** The recording clock: HH:MM:SS. */
export function clock(seconds: number): string {
  const total = Math.max(0, Math.floor(seconds));
  return `${two(total / 3600)}:${two((total % 3600) / 60)}:${two(total % 60)}`;
}

export const megas = (bytes: number): string => `${Math.round(bytes / 1_000_000)} MB`;

/** The word under a level meter. */
export function levelWord(level: number): "silencio" | "bajo" | "bien" | "alto" {
  if (level <= 0.004) return "silencio";
  if (level < 0.04) return "bajo";
  if (level >= 0.85) return "alto";
  return "bien";
}

/** The file name of a path (either slash). */
export function fileName(path: string): string {
  const parts = path.split(/[\\/]/);
  return parts[parts.length - 1] ?? path;
}

function withoutExtension(name: string): string {
  const point = name.lastIndexOf(".");
  return point > 0 ? name.slice(0, point) : name;
}

/** The default title of a meeting. */
export function tituloJunta(mode: string, source: string | null | undefined, start: number | string): string {
  if (mode === "archivo" && source) return withoutExtension(source);
  const date = new Date(start);
  const day = date.toLocaleDateString(LOCALE, { day: "numeric", month: "short" });
  const time = date.toLocaleTimeString(LOCALE, { hour: "2-digit", minute: "2-digit" });
  return `Junta del ${day}, ${time}`;
}

const sameDay = (a: Date, b: Date) =>
  a.getFullYear() === b.getFullYear() && a.getMonth() === b.getMonth() && a.getDate() === b.getDate();

/** "Hoy", "Ayer", else day, short month and year without dots. */
export function dateLabel(start: number | string, now: number = Date.now()): string {
  const date = new Date(start);
  const today = new Date(now);
  if (sameDay(date, today)) return "Hoy";
  const yesterday = new Date(today.getFullYear(), today.getMonth(), today.getDate() - 1);
  if (sameDay(date, yesterday)) return "Ayer";
  return date.toLocaleDateString(LOCALE, { day: "numeric", month: "short", year: "numeric" }).replace(/\./g, "");
}

export const hourMinute = (start: number | string): string =>
  new Date(start).toLocaleTimeString(LOCALE, { hour: "2-digit", minute: "2-digit" });

// ---- Recordings -------------------------------------------------------------

export const EXTENSIONS = ["m4a", "mp3", "wav", "aac", "flac", "ogg", "mp4", "mov", "mkv", "caf", "aiff", "aif"] as const;

export type Format = { ok: true } | { ok: false; titulo: string; mensaje: string };

export const FORMAT_TITLE = "Este formato todavía no se puede transcribir";

/** Whether the recording's extension is one the engine reads, and what to say when not. */
export function revisarFormato(path: string): Format {
  const name = fileName(path);
  const point = name.lastIndexOf(".");
  const ext = point >= 0 ? name.slice(point + 1).toLowerCase() : "";
  if ((EXTENSIONS as readonly string[]).includes(ext)) return { ok: true };
  const list = EXTENSIONS.join(", ");
  if (ext === "opus")
    return {
      ok: false,
      titulo: FORMAT_TITLE,
      mensaje: "Las notas de voz de WhatsApp (Opus) aún no son compatibles. Conviértelo a m4a o mp3 y súbelo de nuevo.",
    };
  if (point < 0 || ext === "")
    return { ok: false, titulo: FORMAT_TITLE, mensaje: `Un archivo sin extensión no se puede transcribir. Usa uno de estos: ${list}.` };
  return { ok: false, titulo: FORMAT_TITLE, mensaje: `El formato «.${ext}» no se puede transcribir. Usa uno de estos: ${list}.` };
}

// ---- Phrases, lines and speakers -------------------------------------------

export interface Part {
  persona: number | null;
  inicio: number;
  fin: number;
  texto: string;
}

export interface Phrase {
  id: number;
  canal: "yo" | "ellos";
  inicio: number;
  fin: number;
  partes: Part[];
}

export interface Turn {
  persona: number;
  inicio: number;
  fin: number;
}

export interface Line {
  clave: string;
  inicio: number;
  fin: number;
  nombre: string;
  texto: string;
  canal: "yo" | "ellos";
  persona: number | null;
}

/** The speakers by number: first appearance in the parts, then in the turns by start. */
export function numberPeople(phrases: readonly Phrase[], turns: readonly Turn[]): Map<number, number> {
  const numbers = new Map<number, number>();
  const note = (p: number | null) => {
    if (p !== null && !numbers.has(p)) numbers.set(p, numbers.size + 1);
  };
  for (const f of phrases) for (const p of f.partes) note(p.persona);
  for (const t of [...turns].sort((a, b) => a.inicio - b.inicio)) note(t.persona);
  return numbers;
}

/** The speaker key of a line: "yo", "?" without a person, else the person. */
export const speakerKey = (channel: string, person: number | null): string =>
  channel === "yo" ? "yo" : person === null ? "?" : String(person);

export function speakerName(
  channel: string,
  person: number | null,
  names: Readonly<Record<string, string>>,
  numbers: Map<number, number>,
  user: string | null,
): string {
  if (channel === "yo") return names.yo?.trim() || user?.trim() || "Yo";
  if (person === null) return "Ellos";
  return names[String(person)]?.trim() || `Persona ${numbers.get(person) ?? person}`;
}

export const PALETTE = ["#2563eb", "#d97706", "#059669", "#db2777", "#7c3aed", "#0891b2", "#65a30d", "#dc2626"];
export const COLOR_ME = "#6b7280";

export function speakerColor(channel: string, person: number | null, numbers: Map<number, number>): string {
  if (channel === "yo" || person === null) return COLOR_ME;
  const n = numbers.get(person) ?? 1;
  return PALETTE[(n - 1) % PALETTE.length]!;
}

/** One line per non-blank part, ordered by start. */
export function lines(
  phrases: readonly Phrase[],
  turns: readonly Turn[],
  names: Readonly<Record<string, string>>,
  user: string | null,
): Line[] {
  const numbers = numberPeople(phrases, turns);
  const out: Line[] = [];
  for (const f of phrases) {
    f.partes.forEach((p, i) => {
      if (p.texto.trim() === "") return;
      out.push({
        clave: `${f.id}:${p.inicio}:${i}`,
        inicio: p.inicio,
        fin: p.fin,
        nombre: speakerName(f.canal, p.persona, names, numbers, user),
        texto: p.texto.trim(),
        canal: f.canal,
        persona: f.canal === "yo" ? null : p.persona,
      });
    });
  }
  return out.sort((a, b) => a.inicio - b.inicio);
}

/** "MM:SS" with minutes not wrapped at 60. */
export const minutes = (s: number) => `${two(Math.floor(Math.max(0, s) / 60))}:${two(Math.max(0, s) % 60)}`;

/** Chosen lines: "[MM:SS] name: text", minutes not wrapped, blank line between. */
export function copyLines(chosen: readonly Line[]): string {
  return [...chosen]
    .sort((a, b) => a.inicio - b.inicio)
    .map((l) => `[${minutes(l.inicio)}] ${l.nombre}: ${l.texto}`)
    .join("\n\n");
}

/** The whole transcript, consecutive parts of one speaker merged within 120 s. */
export function copyTranscript(title: string, all: readonly Line[]): string {
  const meetings: Line[] = [];
  for (const l of all) {
    const previous = meetings[meetings.length - 1];
    if (previous && previous.canal === l.canal && previous.persona === l.persona && l.inicio - previous.inicio < 120) {
      meetings[meetings.length - 1] = { ...previous, texto: `${previous.texto} ${l.texto}`, fin: l.fin };
    } else meetings.push({ ...l });
  }
  const body = meetings.map((l) => `[${duracion(l.inicio)}] ${l.nombre}: ${l.texto}`).join("\n\n");
  return `# ${title}\n\n${body}\n`;
}

// ---- Search -------------------------------------------------------------

/** The text without accents, lower-cased, and where each of its characters came from. */
export function normalize(text: string): { plano: string; origen: number[] } {
  let flat = "";
  const origin: number[] = [];
  let i = 0;
  for (const ch of text) {
    const base = ch.normalize("NFD").replace(/\p{M}/gu, "").toLowerCase();
    for (const c of base) {
      flat += c;
      origin.push(i);
    }
    i += ch.length;
  }
  origin.push(text.length);
  return { plano: flat, origen: origin };
}

/** Where the query occurs in the text, as [start, end) of the displayed text. */
export function matches(text: string, query: string): Array<[number, number]> {
  const q = normalize(query.trim()).plano;
  if (q === "") return [];
  const { plano: flat, origen: origin } = normalize(text);
  const out: Array<[number, number]> = [];
  for (let at = flat.indexOf(q); at >= 0; at = flat.indexOf(q, at + q.length)) {
    out.push([origin[at]!, origin[at + q.length] ?? text.length]);
  }
  return out;
}
