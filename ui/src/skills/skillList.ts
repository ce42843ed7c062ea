/**
 * The skills as the Skills section shows them: the listing read, one per
 * folder name, sorted and grouped by where they live, and what the
 * organizations say of each (shared where, new to the user).
 */
import { translate } from "../base/i18n";
import type { ListedSkill } from "../ipc/readers";
import { oneSkillPerSlug, slugFromId } from "../orchestration/skillMatch";

export { oneSkillPerSlug, slugFromId };

/** A skill as `skills_list` lists it. */
export interface SkillEntry {
  id: string;
  name: string;
  description: string;
  agents: string[];
  scope: string;
  org?: string;
  files: Array<[string, number]>;
}

/** An organization as the section needs it. */
export interface OrgRef {
  id: string;
  name: string;
  isAdmin: boolean;
}

/** A row an organization shares; the skills' carry their folder name. */
export interface SharedRow {
  id: string;
  orgId: string;
  kind: string;
  slug?: string;
}

/** The listed skills as the section shows them: a name for each, empty texts for what they lack. */
export function readSkillEntries(listed: readonly ListedSkill[]): SkillEntry[] {
  return listed.map((s) => ({
    id: s.id,
    name: s.name || s.id,
    description: s.description ?? "",
    agents: s.agents ?? [],
    scope: s.scope ?? "",
    ...(s.org !== null ? { org: s.org } : {}),
    files: s.files,
  }));
}

export const skillGroupKey = (s: SkillEntry) => (s.scope === "team" ? "team" : s.scope === "org" ? `org:${s.org ?? ""}` : "me");

export function nameInitial(name: string): string {
  const first = [...name.trim()][0];
  return first ? first.toUpperCase() : "?";
}

const listRank = (scope: string) => (scope === "me" ? 0 : scope === "team" ? 1 : 2);

export interface SkillGroup {
  key: string;
  title: string;
  skills: SkillEntry[];
}

/** The kept skills sorted (stably) by scope, grouped in order of first appearance. */
export function groupSkills(kept: readonly SkillEntry[], projectName: string | null, orgs: readonly OrgRef[]): SkillGroup[] {
  const sorted = [...kept].sort((a, b) => listRank(a.scope) - listRank(b.scope));
  const groups: SkillGroup[] = [];
  for (const s of sorted) {
    const key = skillGroupKey(s);
    let group = groups.find((g) => g.key === key);
    if (!group) {
      const title =
        key === "me"
          ? translate("skills.grupoMias")
          : key === "team"
            ? translate("skills.grupoProyecto", { proyecto: projectName ?? "" })
            : translate("skills.grupoOrg", { org: orgName(orgs, s.org) });
      group = { key, title, skills: [] };
      groups.push(group);
    }
    group.skills.push(s);
  }
  return groups;
}

/** An organization's name, or "tu organización" when it is not known. */
export const orgName = (orgs: readonly OrgRef[], id: string | undefined) =>
  orgs.find((o) => o.id === id)?.name ?? translate("skills.tuOrganizacion");

/** The organizations holding a shared skill row with this skill's folder name. */
export function sharedIn(skill: SkillEntry, orgs: readonly OrgRef[], shared: readonly SharedRow[]): OrgRef[] {
  const slug = slugFromId(skill.id);
  return orgs.filter((o) => shared.some((r) => r.kind === "skill" && r.orgId === o.id && r.slug === slug));
}

/** The shared row of one organization for this folder name. */
export const sharedRow = (shared: readonly SharedRow[], orgId: string | undefined, slug: string) =>
  shared.find((r) => r.kind === "skill" && r.orgId === orgId && r.slug === slug);

/** An organization skill the user has not seen in its current version. */
export const isNewSkill = (skill: SkillEntry, fresh: readonly SharedRow[]) =>
  skill.scope === "org" && sharedRow(fresh, skill.org, slugFromId(skill.id)) !== undefined;
