/**
 * The meetings list by day and month: "Hoy", "Ayer", the weekdays of the
 * last six days and "Semana pasada" (only in lists under 50 meetings), then
 * one group per month; and what a row shows of its time and speakers.
 */
import { LOCALE } from "../base/format";
import type { Row } from "../data/rows";

export interface Group<T> {
  titulo: string;
  juntas: T[];
}

const DAYS_LIMIT = 50;
const capital = (t: string) => (t ? t[0]!.toLocaleUpperCase(LOCALE) + t.slice(1) : t);

function daysAgo(date: Date, now: Date): number {
  const a = new Date(date.getFullYear(), date.getMonth(), date.getDate()).getTime();
  const b = new Date(now.getFullYear(), now.getMonth(), now.getDate()).getTime();
  return Math.round((b - a) / 86_400_000);
}

function titleOf(date: Date, now: Date, byDay: boolean): string {
  const days = daysAgo(date, now);
  if (days <= 0) return "Hoy";
  if (days === 1) return "Ayer";
  if (byDay && days <= 6) return capital(date.toLocaleDateString(LOCALE, { weekday: "long" }));
  if (byDay && days <= 13) return "Semana pasada";
  return capital(date.toLocaleDateString(LOCALE, { month: "long", year: "numeric" }).replace(" de ", " "));
}

/** Groups, newest first, for meetings ordered newest first. */
export function group<T extends { started_at?: unknown }>(meetings: readonly T[], now: number = Date.now()): Group<T>[] {
  const today = new Date(now);
  const byDay = meetings.length < DAYS_LIMIT;
  const groups: Group<T>[] = [];
  for (const j of meetings) {
    const title = titleOf(new Date(String(j.started_at ?? "")), today, byDay);
    const last = groups[groups.length - 1];
    if (last && last.titulo === title) last.juntas.push(j);
    else groups.push({ titulo: title, juntas: [j] });
  }
  return groups;
}

/** A row's time: hour:minute today and yesterday, else weekday, day and month without dots. */
export function rowTime(start: string, now: number = Date.now()): string {
  const date = new Date(start);
  const days = daysAgo(date, new Date(now));
  if (days <= 1) return date.toLocaleTimeString(LOCALE, { hour: "2-digit", minute: "2-digit" });
  const day = capital(date.toLocaleDateString(LOCALE, { weekday: "short" }).replace(/\./g, ""));
  const rest = date.toLocaleDateString(LOCALE, { day: "numeric", month: "short" }).replace(/\./g, "");
  return `${day} ${rest}`;
}

/** Up to four initials of the named speakers ("yo" first, then by number) and how many more. */
export function initials(participants: unknown): { letras: string[]; mas: number } {
  if (!participants || typeof participants !== "object") return { letras: [], mas: 0 };
  const p = participants as Row;
  const keys = Object.keys(p)
    .filter((k) => typeof p[k] === "string" && (p[k] as string).trim() !== "")
    .sort((a, b) => (a === "yo" ? -1 : b === "yo" ? 1 : Number(a) - Number(b)));
  const letters = keys.map((k) => (p[k] as string).trim()[0]!.toLocaleUpperCase(LOCALE));
  return { letras: letters.slice(0, 4), mas: Math.max(0, letters.length - 4) };
}
