/**
 * Which agent's newer version the window announces: the first, in catalogue
 * order, whose published version is newer than its installed one, that is
 * installed and not removed, and whose notice was not dismissed for exactly
 * that version.
 */
import { AGENT_CATALOG, agentName, type AgentId, type AgentInfo } from "../base/agentCatalog";

/** The installed version as shown: the first run of digits with at least one dot. */
export function displayedVersion(text: string | null | undefined): string | null {
  return typeof text === "string" ? (/\d+(?:\.\d+)+/.exec(text)?.[0] ?? null) : null;
}

/** Part by part as numbers, a missing part counting as 0; null when either is not digits and dots. */
export function compareVersions(a: string, b: string): number | null {
  const valid = /^\d+(?:\.\d+)*$/;
  if (!valid.test(a) || !valid.test(b)) return null;
  const x = a.split(".").map(Number);
  const y = b.split(".").map(Number);
  for (let i = 0; i < Math.max(x.length, y.length); i++) {
    const d = (x[i] ?? 0) - (y[i] ?? 0);
    if (d !== 0) return Math.sign(d);
  }
  return 0;
}

export function isNewer(latest: string, installed: string | null): boolean {
  if (installed === null) return false;
  return compareVersions(installed, latest) === -1;
}

export interface UpdateNotice {
  agent: AgentId;
  version: string;
  text: string;
}

export function updateNotice(facts: {
  latest: Partial<Record<string, string>>;
  agents: Partial<Record<AgentId, AgentInfo>>;
  removed: (agent: AgentId) => boolean;
  dismissed: Record<string, string>;
}): UpdateNotice | null {
  for (const { id } of AGENT_CATALOG) {
    const latest = facts.latest[id];
    const info = facts.agents[id];
    if (!latest || !info?.installed || facts.removed(id)) continue;
    if (!isNewer(latest, displayedVersion(info.version))) continue;
    if (facts.dismissed[id] === latest) continue;
    return { agent: id, version: latest, text: `Hay una versión nueva de ${agentName(id)}: ${latest}.` };
  }
  return null;
}
