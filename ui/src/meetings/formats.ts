/**
 * How meetings read on screen: durations and clocks, sizes, default titles,
 * date labels, level words, the accepted recording formats, the transcript's
 * lines with their speakers, copying, and search that ignores accents.
 */
import { LOCALE } from "../base/format";

export const MOTOR = "parakeet-tdt-0.6b-v3 + pyannote-community-1";

const dos = (n: number) => String(Math.floor(n)).padStart(2, "0");

/** mm:ss, or h:mm:ss from one hour on; "--:--" when missing or negative. */
export function duracion(segundos: number | null | undefined): string {
  if (segundos === null || segundos === undefined || !Number.isFinite(segundos) || segundos < 0) return "--:--";
  const total = Math.floor(segundos);
  const h = Math.floor(total / 3600);
  const m = Math.floor((total % 3600) / 60);
  const s = total % 60;
  return h > 0 ? `${h}:${dos(m)}:${dos(s)}` : `${dos(m)}:${dos(s)}`;
}

/** The recording clock: HH:MM:SS. */
export function reloj(segundos: number): string {
  const total = Math.max(0, Math.floor(segundos));
  return `${dos(total / 3600)}:${dos((total % 3600) / 60)}:${dos(total % 60)}`;
}

export const megas = (bytes: number): string => `${Math.round(bytes / 1_000_000)} MB`;

/** The word under a level meter. */
export function palabraNivel(nivel: number): "silencio" | "bajo" | "bien" | "alto" {
  if (nivel <= 0.004) return "silencio";
  if (nivel < 0.04) return "bajo";
  if (nivel >= 0.85) return "alto";
  return "bien";
}

/** The file name of a path (either slash). */
export function nombreArchivo(ruta: string): string {
  const partes = ruta.split(/[\\/]/);
  return partes[partes.length - 1] ?? ruta;
}

function sinExtension(nombre: string): string {
  const punto = nombre.lastIndexOf(".");
  return punto > 0 ? nombre.slice(0, punto) : nombre;
}

/** The default title of a meeting. */
export function tituloJunta(modo: string, fuente: string | null | undefined, inicio: number | string): string {
  if (modo === "archivo" && fuente) return sinExtension(fuente);
  const fecha = new Date(inicio);
  const dia = fecha.toLocaleDateString(LOCALE, { day: "numeric", month: "short" });
  const hora = fecha.toLocaleTimeString(LOCALE, { hour: "2-digit", minute: "2-digit" });
  return `Junta del ${dia}, ${hora}`;
}

const mismoDia = (a: Date, b: Date) =>
  a.getFullYear() === b.getFullYear() && a.getMonth() === b.getMonth() && a.getDate() === b.getDate();

/** "Hoy", "Ayer", else day, short month and year without dots. */
export function etiquetaFecha(inicio: number | string, ahora: number = Date.now()): string {
  const fecha = new Date(inicio);
  const hoy = new Date(ahora);
  if (mismoDia(fecha, hoy)) return "Hoy";
  const ayer = new Date(hoy.getFullYear(), hoy.getMonth(), hoy.getDate() - 1);
  if (mismoDia(fecha, ayer)) return "Ayer";
  return fecha.toLocaleDateString(LOCALE, { day: "numeric", month: "short", year: "numeric" }).replace(/\./g, "");
}

export const horaMinuto = (inicio: number | string): string =>
  new Date(inicio).toLocaleTimeString(LOCALE, { hour: "2-digit", minute: "2-digit" });

// ---- Recordings -------------------------------------------------------------

export const EXTENSIONES = ["m4a", "mp3", "wav", "aac", "flac", "ogg", "mp4", "mov", "mkv", "caf", "aiff", "aif"] as const;

export type Formato = { ok: true } | { ok: false; titulo: string; mensaje: string };

export const TITULO_FORMATO = "Este formato todavía no se puede transcribir";

/** Whether the recording's extension is one the engine reads, and what to say when not. */
export function revisarFormato(ruta: string): Formato {
  const nombre = nombreArchivo(ruta);
  const punto = nombre.lastIndexOf(".");
  const ext = punto >= 0 ? nombre.slice(punto + 1).toLowerCase() : "";
  if ((EXTENSIONES as readonly string[]).includes(ext)) return { ok: true };
  const lista = EXTENSIONES.join(", ");
  if (ext === "opus")
    return {
      ok: false,
      titulo: TITULO_FORMATO,
      mensaje: "Las notas de voz de WhatsApp (Opus) aún no son compatibles. Conviértelo a m4a o mp3 y súbelo de nuevo.",
    };
  if (punto < 0 || ext === "")
    return { ok: false, titulo: TITULO_FORMATO, mensaje: `Un archivo sin extensión no se puede transcribir. Usa uno de estos: ${lista}.` };
  return { ok: false, titulo: TITULO_FORMATO, mensaje: `El formato «.${ext}» no se puede transcribir. Usa uno de estos: ${lista}.` };
}

// ---- Phrases, lines and speakers -------------------------------------------

export interface Parte {
  persona: number | null;
  inicio: number;
  fin: number;
  texto: string;
}

export interface Frase {
  id: number;
  canal: "yo" | "ellos";
  inicio: number;
  fin: number;
  partes: Parte[];
}

export interface Turno {
  persona: number;
  inicio: number;
  fin: number;
}

export interface Linea {
  clave: string;
  inicio: number;
  fin: number;
  nombre: string;
  texto: string;
  canal: "yo" | "ellos";
  persona: number | null;
}

/** The speakers by number: first appearance in the parts, then in the turns by start. */
export function numerarPersonas(frases: readonly Frase[], turnos: readonly Turno[]): Map<number, number> {
  const numeros = new Map<number, number>();
  const anotar = (p: number | null) => {
    if (p !== null && !numeros.has(p)) numeros.set(p, numeros.size + 1);
  };
  for (const f of frases) for (const p of f.partes) anotar(p.persona);
  for (const t of [...turnos].sort((a, b) => a.inicio - b.inicio)) anotar(t.persona);
  return numeros;
}

/** The speaker key of a line: "yo", "?" without a person, else the person. */
export const claveHablante = (canal: string, persona: number | null): string =>
  canal === "yo" ? "yo" : persona === null ? "?" : String(persona);

export function nombreHablante(
  canal: string,
  persona: number | null,
  nombres: Readonly<Record<string, string>>,
  numeros: Map<number, number>,
  usuario: string | null,
): string {
  if (canal === "yo") return nombres.yo?.trim() || usuario?.trim() || "Yo";
  if (persona === null) return "Ellos";
  return nombres[String(persona)]?.trim() || `Persona ${numeros.get(persona) ?? persona}`;
}

export const PALETA = ["#2563eb", "#d97706", "#059669", "#db2777", "#7c3aed", "#0891b2", "#65a30d", "#dc2626"];
export const COLOR_YO = "#6b7280";

export function colorHablante(canal: string, persona: number | null, numeros: Map<number, number>): string {
  if (canal === "yo" || persona === null) return COLOR_YO;
  const n = numeros.get(persona) ?? 1;
  return PALETA[(n - 1) % PALETA.length]!;
}

/** One line per non-blank part, ordered by start. */
export function lineas(
  frases: readonly Frase[],
  turnos: readonly Turno[],
  nombres: Readonly<Record<string, string>>,
  usuario: string | null,
): Linea[] {
  const numeros = numerarPersonas(frases, turnos);
  const out: Linea[] = [];
  for (const f of frases) {
    f.partes.forEach((p, i) => {
      if (p.texto.trim() === "") return;
      out.push({
        clave: `${f.id}:${p.inicio}:${i}`,
        inicio: p.inicio,
        fin: p.fin,
        nombre: nombreHablante(f.canal, p.persona, nombres, numeros, usuario),
        texto: p.texto.trim(),
        canal: f.canal,
        persona: f.canal === "yo" ? null : p.persona,
      });
    });
  }
  return out.sort((a, b) => a.inicio - b.inicio);
}

/** "MM:SS" with minutes not wrapped at 60. */
export const minutos = (s: number) => `${dos(Math.floor(Math.max(0, s) / 60))}:${dos(Math.max(0, s) % 60)}`;

/** Chosen lines: "[MM:SS] name: text", minutes not wrapped, blank line between. */
export function copiarLineas(elegidas: readonly Linea[]): string {
  return [...elegidas]
    .sort((a, b) => a.inicio - b.inicio)
    .map((l) => `[${minutos(l.inicio)}] ${l.nombre}: ${l.texto}`)
    .join("\n\n");
}

/** The whole transcript, consecutive parts of one speaker merged within 120 s. */
export function copiarTranscripcion(titulo: string, todas: readonly Linea[]): string {
  const juntas: Linea[] = [];
  for (const l of todas) {
    const previa = juntas[juntas.length - 1];
    if (previa && previa.canal === l.canal && previa.persona === l.persona && l.inicio - previa.inicio < 120) {
      juntas[juntas.length - 1] = { ...previa, texto: `${previa.texto} ${l.texto}`, fin: l.fin };
    } else juntas.push({ ...l });
  }
  const cuerpo = juntas.map((l) => `[${duracion(l.inicio)}] ${l.nombre}: ${l.texto}`).join("\n\n");
  return `# ${titulo}\n\n${cuerpo}\n`;
}

// ---- Search -------------------------------------------------------------

/** The text without accents, lower-cased, and where each of its characters came from. */
export function normalizar(texto: string): { plano: string; origen: number[] } {
  let plano = "";
  const origen: number[] = [];
  let i = 0;
  for (const ch of texto) {
    const base = ch.normalize("NFD").replace(/\p{M}/gu, "").toLowerCase();
    for (const c of base) {
      plano += c;
      origen.push(i);
    }
    i += ch.length;
  }
  origen.push(texto.length);
  return { plano, origen };
}

/** Where the query occurs in the text, as [start, end) of the displayed text. */
export function coincidencias(texto: string, consulta: string): Array<[number, number]> {
  const q = normalizar(consulta.trim()).plano;
  if (q === "") return [];
  const { plano, origen } = normalizar(texto);
  const out: Array<[number, number]> = [];
  for (let at = plano.indexOf(q); at >= 0; at = plano.indexOf(q, at + q.length)) {
    out.push([origen[at]!, origen[at + q.length] ?? texto.length]);
  }
  return out;
}
