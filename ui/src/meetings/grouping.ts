/**
 * The meetings list by day and month: "Hoy", "Ayer", the weekdays of the
 * last six days and "Semana pasada" (only in lists under 50 meetings), then
 * one group per month; and what a row shows of its time and speakers.
 */
import { LOCALE } from "../base/format";
import type { Row } from "../data/rows";

export interface Grupo<T> {
  titulo: string;
  juntas: T[];
}

const LIMITE_DE_DIAS = 50;
const capital = (t: string) => (t ? t[0]!.toLocaleUpperCase(LOCALE) + t.slice(1) : t);

function diasAtras(fecha: Date, ahora: Date): number {
  const a = new Date(fecha.getFullYear(), fecha.getMonth(), fecha.getDate()).getTime();
  const b = new Date(ahora.getFullYear(), ahora.getMonth(), ahora.getDate()).getTime();
  return Math.round((b - a) / 86_400_000);
}

function tituloDe(fecha: Date, ahora: Date, porDia: boolean): string {
  const dias = diasAtras(fecha, ahora);
  if (dias <= 0) return "Hoy";
  if (dias === 1) return "Ayer";
  if (porDia && dias <= 6) return capital(fecha.toLocaleDateString(LOCALE, { weekday: "long" }));
  if (porDia && dias <= 13) return "Semana pasada";
  return capital(fecha.toLocaleDateString(LOCALE, { month: "long", year: "numeric" }).replace(" de ", " "));
}

/** Groups, newest first, for meetings ordered newest first. */
export function agrupar<T extends { started_at?: unknown }>(juntas: readonly T[], ahora: number = Date.now()): Grupo<T>[] {
  const hoy = new Date(ahora);
  const porDia = juntas.length < LIMITE_DE_DIAS;
  const grupos: Grupo<T>[] = [];
  for (const j of juntas) {
    const titulo = tituloDe(new Date(String(j.started_at ?? "")), hoy, porDia);
    const ultimo = grupos[grupos.length - 1];
    if (ultimo && ultimo.titulo === titulo) ultimo.juntas.push(j);
    else grupos.push({ titulo, juntas: [j] });
  }
  return grupos;
}

/** A row's time: hour:minute today and yesterday, else weekday, day and month without dots. */
export function horaDeFila(inicio: string, ahora: number = Date.now()): string {
  const fecha = new Date(inicio);
  const dias = diasAtras(fecha, new Date(ahora));
  if (dias <= 1) return fecha.toLocaleTimeString(LOCALE, { hour: "2-digit", minute: "2-digit" });
  const dia = capital(fecha.toLocaleDateString(LOCALE, { weekday: "short" }).replace(/\./g, ""));
  const resto = fecha.toLocaleDateString(LOCALE, { day: "numeric", month: "short" }).replace(/\./g, "");
  return `${dia} ${resto}`;
}

/** Up to four initials of the named speakers ("yo" first, then by number) and how many more. */
export function iniciales(participantes: unknown): { letras: string[]; mas: number } {
  if (!participantes || typeof participantes !== "object") return { letras: [], mas: 0 };
  const p = participantes as Row;
  const claves = Object.keys(p)
    .filter((k) => typeof p[k] === "string" && (p[k] as string).trim() !== "")
    .sort((a, b) => (a === "yo" ? -1 : b === "yo" ? 1 : Number(a) - Number(b)));
  const letras = claves.map((k) => (p[k] as string).trim()[0]!.toLocaleUpperCase(LOCALE));
  return { letras: letras.slice(0, 4), mas: Math.max(0, letras.length - 4) };
}
