/**
 * Which agent's newer version the window announces: the first, in catalogue
 * order, whose published version is newer than its installed one, that is
 * installed and not removed, and whose notice was not dismissed for exactly
 * that version.
 */
import { AGENT_CATALOG, agentName, type AgentId, type AgentInfo } from "../base/agentCatalog";
import { displayedVersion, isNewer } from "../base/versions";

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
