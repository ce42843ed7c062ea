/** The texts of skill drafts: the body a draft becomes, and line comparisons with a skill. */
import { describeFailure } from "../base/errors";
import type { SkillDraftFields } from "../orchestration/answers";
import { stripFrontMatter } from "../orchestration/skillMatch";

/** What the review edits of a draft: the fields an agent's answer gives, but the count of corrections. */
export type DraftFields = Omit<SkillDraftFields, "corrections">;

export interface DiffLine {
  k: "ctx" | "add" | "del";
  t: string;
}

export const draftFields = (d: DraftFields): DraftFields => ({
  name: d.name,
  description: d.description,
  when: d.when,
  steps: d.steps,
  mistakes: d.mistakes,
  verify: d.verify,
});

const SECTIONS: ReadonlyArray<[string, keyof DraftFields]> = [
  ["Cuándo usarla", "when"],
  ["Procedimiento", "steps"],
  ["Errores comunes", "mistakes"],
  ["Verificación", "verify"],
];

/** The sections with text, in order. */
export function draftSections(f: DraftFields): Array<{ h: string; body: string }> {
  return SECTIONS.filter(([, key]) => f[key].trim() !== "").map(([h, key]) => ({ h, body: f[key] }));
}

/** "# <name>" and each section with text as "## <heading>" and its text. */
export function composeSkillBody(f: DraftFields): string {
  let out = `# ${f.name.trim()}\n\n`;
  for (const { h, body } of draftSections(f)) out += `## ${h}\n${body.trim()}\n\n`;
  return out.trim();
}

export { stripFrontMatter };

/** Each side's lines, marked where the other side has no line of the same trimmed text. */
export function sideBySideDiff(oldText: string, newText: string): { left: DiffLine[]; right: DiffLine[] } {
  const o = oldText.split("\n");
  const n = newText.split("\n");
  const oSet = new Set(o.map((l) => l.trim()));
  const nSet = new Set(n.map((l) => l.trim()));
  return {
    left: o.map((t) => ({ k: t.trim() !== "" && !nSet.has(t.trim()) ? "del" : "ctx", t })),
    right: n.map((t) => ({ k: t.trim() !== "" && !oSet.has(t.trim()) ? "add" : "ctx", t })),
  };
}

/** One column of changes with at most one unchanged line around each. */
export function lineDiff(oldText: string, newText: string): DiffLine[] {
  const o = oldText.split("\n");
  const n = newText.split("\n");
  const so = new Set(o);
  const sn = new Set(n);
  const all: DiffLine[] = [];
  let i = 0;
  let j = 0;
  while (i < o.length || j < n.length) {
    if (i < o.length && j < n.length && o[i] === n[j]) {
      all.push({ k: "ctx", t: o[i]! });
      i++;
      j++;
    } else if (i < o.length && !sn.has(o[i]!)) {
      all.push({ k: "del", t: o[i++]! });
    } else if (j < n.length && !so.has(n[j]!)) {
      all.push({ k: "add", t: n[j++]! });
    } else if (i < o.length) {
      all.push({ k: "del", t: o[i++]! });
    } else {
      all.push({ k: "add", t: n[j++]! });
    }
  }
  const changed = (x: DiffLine | undefined) => x !== undefined && x.k !== "ctx";
  return all.filter((l, at) => l.k !== "ctx" || ((changed(all[at - 1]) || changed(all[at + 1])) && l.t.trim() !== ""));
}

export const NAME_TAKEN = "Ya tienes una skill con ese nombre. Cámbialo o aplícala como parche.";

/** A failed save or patch as the user reads it. */
export function saveErrorText(error: unknown): string {
  const text = describeFailure(error);
  if (/exist|already|File exists|os error 183|os error 17/i.test(text)) return NAME_TAKEN;
  return `No se pudo guardar. ${text.replace(/^Error:\s*/, "")}`;
}
