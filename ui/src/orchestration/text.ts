/** Small text helpers shared by the prompts and the reading of answers. */

export const withoutAccents = (t: string) => t.normalize("NFD").replace(/\p{M}/gu, "");

/** Tokens of a text as the orchestrator estimates them: characters / 4, rounded up. */
export const estimateTokens = (text: string) => Math.ceil(text.length / 4);

/** The first `max` characters and "…" when longer. */
export const cut = (text: string, max: number) => (text.length > max ? `${text.slice(0, max)}…` : text);

/** At most `max` characters in all: the first max − 1 and "…" when longer. */
export const clip = (text: string, max: number) => (text.length > max ? `${text.slice(0, max - 1)}…` : text);

/**
 * "<título> — <razón>": splits at the first em or en dash between blanks,
 * else at the first hyphen between blanks; without one the reason is empty.
 */
export function splitReason(text: string): { head: string; reason: string } {
  const dash = /(?:^|\s)[—–]\s/.exec(text) ?? /(?:^|\s)-\s/.exec(text);
  if (!dash) return { head: text, reason: "" };
  return { head: text.slice(0, dash.index), reason: text.slice(dash.index + dash[0].length) };
}

/** Without accents, lower case, runs of other characters than a-z and 0-9 as one "-", trimmed of "-". */
export const nameSlug = (name: string) =>
  withoutAccents(name)
    .toLowerCase()
    .replace(/[^a-z0-9]+/g, "-")
    .replace(/^-+|-+$/g, "");

const STOP_WORDS = new Set("de la el los las un una y o en con para por del al que se su a".split(" "));

function words(text: string): Set<string> {
  return new Set(
    withoutAccents(text)
      .toLowerCase()
      .split(/[^a-z0-9]+/)
      .filter((w) => w.length > 2 && !STOP_WORDS.has(w)),
  );
}

/** The Jaccard index of the two texts' word sets (0 when either is empty). */
export function similarity(a: string, b: string): number {
  const wa = words(a);
  const wb = words(b);
  if (wa.size === 0 || wb.size === 0) return 0;
  let both = 0;
  for (const w of wa) if (wb.has(w)) both++;
  return both / (wa.size + wb.size - both);
}
