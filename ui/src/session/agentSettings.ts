/**
 * Each agent's own part of the user's settings ("agents" in the settings
 * object): its defaults and the repair of a stored entry.
 */
import { isPlainObject } from "../base/values";
import { AGENT_CATALOG, CANDIDATE_AGENTS, DEFAULT_ENABLED_AGENTS, defaultTerminalLevel, isTerminalLevel, type AgentId, type TerminalLevel } from "../base/agentCatalog";

export type { TerminalLevel } from "../base/agentCatalog";

export interface AgentSettings {
  enabled: boolean;
  paused: boolean;
  model: string;
  effort: string;
  terminal: TerminalLevel;
  removed?: boolean;
  apiSince?: string;
  apiLimit?: number;
}

export function defaultAgentSettings(id: AgentId): AgentSettings {
  return {
    enabled: DEFAULT_ENABLED_AGENTS.includes(id),
    paused: false,
    model: AGENT_CATALOG.find((e) => e.id === id)!.defaultModel,
    effort: "auto",
    terminal: defaultTerminalLevel(id),
  };
}

/** A stored entry over the agent's defaults, member by member; a member of the wrong kind keeps its default. */
export function repairAgent(id: AgentId, stored: unknown): AgentSettings {
  const base = defaultAgentSettings(id);
  if (!isPlainObject(stored)) return base;
  const out: AgentSettings = {
    enabled:
      CANDIDATE_AGENTS.includes(id)
        ? stored.enabled === true
        : typeof stored.enabled === "boolean"
          ? stored.enabled
          : base.enabled,
    paused: typeof stored.paused === "boolean" ? stored.paused : base.paused,
    model: typeof stored.model === "string" ? stored.model : base.model,
    effort: typeof stored.effort === "string" ? stored.effort : base.effort,
    terminal: isTerminalLevel(stored.terminal) ? stored.terminal : base.terminal,
  };
  if ("removed" in stored) out.removed = stored.removed === true;
  if (typeof stored.apiSince === "string") out.apiSince = stored.apiSince;
  if (typeof stored.apiLimit === "number" && Number.isFinite(stored.apiLimit)) out.apiLimit = stored.apiLimit;
  return out;
}
