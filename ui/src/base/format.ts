/** Locale helpers: every count, size, date and relative time is written for "es-MX". */
export const LOCALE = "es-MX";

// Made on first use: building a locale's rules costs tens of milliseconds on
// the first script's path, which formats nothing.
let pluralRules: Intl.PluralRules | null = null;

/** The singular when "es-MX" puts `count` in the category "one", else the plural. */
export function plural(count: number, singular: string, pluralForm: string): string {
  pluralRules ??= new Intl.PluralRules(LOCALE);
  return pluralRules.select(count) === "one" ? singular : pluralForm;
}

/** 1500 → "1.5k"; with `millions`, 2_500_000 → "2.5M"; below 1000 the number as written. */
export function formatCount(n: number, millions = false, thousandDecimals = 1, separator = ""): string {
  if (millions && n >= 1_000_000) return `${(n / 1_000_000).toFixed(1)}${separator}M`;
  if (n >= 1_000) {
    const k = thousandDecimals === 0 ? String(Math.round(n / 1_000)) : (n / 1_000).toFixed(1);
    return `${k}${separator}k`;
  }
  return String(n);
}

/** 1023 → "1023 B", 1536 → "1.5 KB", 3 MiB → "3.0 MB". */
export function formatBytes(n: number): string {
  if (n >= 1_048_576) return `${(n / 1_048_576).toFixed(1)} MB`;
  if (n >= 1_024) return `${(n / 1_024).toFixed(1)} KB`;
  return `${n} B`;
}

export type DateInput = Date | number | string;

function toMs(d: DateInput): number {
  return d instanceof Date ? d.getTime() : typeof d === "number" ? d : new Date(d).getTime();
}

export function formatDateTime(
  date: DateInput,
  options: Intl.DateTimeFormatOptions = { dateStyle: "medium", timeStyle: "short" },
): string {
  return new Intl.DateTimeFormat(LOCALE, options).format(toMs(date));
}

/**
 * How long ago `date` was, seen from `now`.
 * - "days": "hoy", "ayer", "hace N días", then the short date;
 * - "pending": never in the future, days written "hace N d";
 * - "drafts": "hace un momento" for the first two minutes;
 * - anything else: "ahora", "hace N min", "hace N h", "ayer", "hace N días".
 */
export function formatRelative(date: DateInput, now: DateInput = Date.now(), style = "default", timeZone?: string): string {
  const diff = toMs(now) - toMs(date);
  if (style === "days") {
    const days = Math.floor(diff / 86_400_000);
    if (days <= 0) return "hoy";
    if (days === 1) return "ayer";
    if (days < 30) return `hace ${days} ${plural(days, "día", "días")}`;
    const opts: Intl.DateTimeFormatOptions = { day: "numeric", month: "short" };
    if (timeZone) opts.timeZone = timeZone;
    return new Intl.DateTimeFormat(LOCALE, opts).format(toMs(date));
  }
  let minutes = Math.round(diff / 60_000);
  if (style === "pending") minutes = Math.max(0, minutes);
  if (style === "drafts" ? minutes < 2 : minutes < 1) return style === "drafts" ? "hace un momento" : "ahora";
  if (minutes < 60) return `hace ${minutes} min`;
  const hours = Math.round(minutes / 60);
  if (hours < 24) return `hace ${hours} h`;
  const days = Math.round(hours / 24);
  if (days === 1) return "ayer";
  if (style === "pending") return `hace ${days} d`;
  return `hace ${days} ${plural(days, "día", "días")}`;
}

let grouped: Intl.NumberFormat | null = null;

/** A whole number with the locale's digit grouping: 5000000 → "5,000,000". */
export const formatInteger = (n: number): string =>
  (grouped ??= new Intl.NumberFormat(LOCALE, { maximumFractionDigits: 0 })).format(n);

/** The time of day in the one form the window shows: 24-hour, unpadded hour ("9:05", "23:43"). */
export function clockTime(time: DateInput): string {
  const t = new Date(toMs(time));
  return Number.isNaN(t.getTime()) ? "" : `${t.getHours()}:${String(t.getMinutes()).padStart(2, "0")}`;
}

/**
 * A moment shown briefly: the time alone when it is today, "ayer" with the
 * time when it was yesterday, else the day, the short month and the time.
 */
export function shortDateTime(iso: DateInput, now: DateInput = Date.now()): string {
  const at = new Date(toMs(iso));
  if (Number.isNaN(at.getTime())) return "";
  const time = clockTime(at);
  const day = (d: Date) => new Date(d.getFullYear(), d.getMonth(), d.getDate()).getTime();
  const today = day(new Date(toMs(now)));
  if (day(at) === today) return time;
  // An hour before midnight is always yesterday, whatever the daylight-saving change.
  if (day(at) === day(new Date(today - 3_600_000))) return `ayer, ${time}`;
  return `${new Intl.DateTimeFormat(LOCALE, { day: "numeric", month: "short" }).format(at)}, ${time}`;
}

/** The first letters of the first two words, or the first two letters of a single word; "TÚ" for no name. */
export function initials(name: string): string {
  const words = name.trim().split(/\s+/).filter(Boolean);
  if (words.length === 0) return "TÚ";
  const letters = words.length === 1 ? Array.from(words[0]!).slice(0, 2) : words.slice(0, 2).map((w) => Array.from(w)[0]!);
  return letters.join("").toUpperCase();
}

const dayStart = (d: Date) => new Date(d.getFullYear(), d.getMonth(), d.getDate()).getTime();

/**
 * A thread row's time, by calendar days in local time: today "9:05",
 * yesterday "Ayer", within the week the capitalised short weekday ("Lun"),
 * older the day and short month ("3 ene"), without full stops.
 */
export function threadTimeLabel(time: DateInput, now: DateInput = Date.now(), locale = LOCALE): string {
  const t = new Date(toMs(time));
  const n = new Date(toMs(now));
  if (Number.isNaN(t.getTime()) || Number.isNaN(n.getTime())) return "";
  // Rounded: a day across a daylight-saving change is 23 or 25 hours long.
  const days = Math.round((dayStart(n) - dayStart(t)) / 86_400_000);
  if (days <= 0) return clockTime(t);
  if (days === 1) return "Ayer";
  if (days <= 6) {
    const weekday = new Intl.DateTimeFormat(locale, { weekday: "short" }).format(t).replace(/\.$/, "");
    return weekday.charAt(0).toUpperCase() + weekday.slice(1);
  }
  return new Intl.DateTimeFormat(locale, { day: "numeric", month: "short" }).format(t).replace(/\./g, "");
}
