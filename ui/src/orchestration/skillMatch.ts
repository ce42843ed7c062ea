/**
 * How a skill draft compares with what the user already has: the skill it
 * resembles, whether it repeats a pending draft, and the folder name a skill
 * of that name gets.
 */
import { nameSlug, similarity } from "./text";

/** The agents a skill made by the user (written, imported or an approved draft) is given. */
export const NEW_SKILL_AGENTS = ["claude", "codex", "antigravity"];

/** A skill as `skills_list` lists it, as far as the comparison reads it. */
export interface SkillLike {
  id?: unknown;
  name?: unknown;
  description?: unknown;
  scope?: unknown;
}

export interface DraftLike {
  name?: unknown;
  description?: unknown;
}

const str = (v: unknown) => (typeof v === "string" ? v : "");

/** Without accents, lower case, runs of other characters than a-z and 0-9 as one "-", trimmed of "-". */
export const artifactSlug = nameSlug;

/**
 * The first personal skill with the draft's name slug, else the personal
 * skill scoring highest (the first on ties) when it scores at least 0.5:
 * the larger similarity of the names, or of name and description.
 */
export function findSimilarSkill<S extends SkillLike>(draft: DraftLike, skills: readonly S[]): S | null {
  const mine = skills.filter((s) => s.scope === "me");
  const slug = artifactSlug(str(draft.name));
  const same = mine.find((s) => artifactSlug(str(s.name)) === slug);
  if (same) return same;
  const both = `${str(draft.name)} ${str(draft.description)}`;
  let best: S | null = null;
  let bestScore = 0;
  for (const s of mine) {
    const name = str(s.name);
    const score = Math.max(similarity(name, str(draft.name)), similarity(`${name} ${str(s.description)}`, both));
    if (best === null || score > bestScore) {
      best = s;
      bestScore = score;
    }
  }
  return best !== null && bestScore >= 0.5 ? best : null;
}

/** A stored draft with the same name slug, or a name similar by at least 0.6. */
export function isDuplicateDraft(draft: DraftLike, stored: readonly DraftLike[]): boolean {
  const name = str(draft.name);
  const slug = artifactSlug(name);
  return stored.some((d) => artifactSlug(str(d.name)) === slug || similarity(str(d.name), name) >= 0.6);
}

const FOLDED: Record<string, string> = {
  à: "a", á: "a", ä: "a", è: "e", é: "e", ë: "e", ì: "i", í: "i", ï: "i",
  ñ: "n", ò: "o", ó: "o", ö: "o", ù: "u", ú: "u", ü: "u",
};

/** The lower case of a character as far as a slug can keep it. */
function lowerForSlug(c: string): string {
  const cp = c.codePointAt(0)!;
  if (cp >= 0x41 && cp <= 0x5a) return String.fromCodePoint(cp + 32);
  if (cp >= 0xc0 && cp <= 0xde && cp !== 0xd7) return String.fromCodePoint(cp + 32);
  if (cp === 0x212a) return "k";
  if (cp === 0x0130) return "i\u0307";
  return c;
}

/**
 * The folder name the native side gives a skill of this name: lower case,
 * the Spanish accented letters folded, every run of anything else one "-",
 * trimmed of "-", at most 80 characters and never ending with "-".
 */
export function skillSlug(name: string): string {
  let out = "";
  for (const raw of name) {
    for (const lower of lowerForSlug(raw)) {
      const c = FOLDED[lower] ?? lower;
      if (/^[a-z0-9]$/.test(c)) out += c;
      else if (!out.endsWith("-")) out += "-";
    }
  }
  out = out.replace(/^-+|-+$/g, "");
  if (out.length > 80) out = out.slice(0, 80).replace(/-+$/, "");
  return out;
}

/** The text after a skill id's last ":" (the whole id without one): the skill's folder, whatever its scope. */
export const slugFromId = (id: string): string => id.slice(id.lastIndexOf(":") + 1);

const scopeRank = (scope: unknown) => (scope === "team" ? 0 : scope === "me" ? 1 : 2);

/**
 * One skill per folder name, in the order received: a project skill hides
 * a personal and an organization skill of the same name, a personal skill
 * an organization skill. The agents get the same list the Skills section shows.
 */
export function oneSkillPerSlug<S extends { id: string; scope?: unknown }>(skills: readonly S[]): S[] {
  const kept = new Map<string, number>();
  const out: Array<S | null> = [];
  for (const s of skills) {
    const slug = slugFromId(s.id);
    const at = kept.get(slug);
    if (at === undefined) {
      kept.set(slug, out.length);
      out.push(s);
    } else if (scopeRank(s.scope) < scopeRank(out[at]!.scope)) {
      // The kept entry gives way; the winner takes its own place in the order.
      out[at] = null;
      kept.set(slug, out.length);
      out.push(s);
    }
  }
  return out.filter((s): s is S => s !== null);
}

/** The SKILL.md text without its front matter, leading blank lines and trailing white space. */
export function stripFrontMatter(text: string): string {
  let rest = text;
  const front = /^---\r?\n[\s\S]*?(?:^|\n)---(?:\r?\n|$)/.exec(rest);
  if (front) rest = rest.slice(front[0].length);
  rest = rest.replace(/^\s*\n/, "");
  return rest.replace(/\s+$/, "");
}
