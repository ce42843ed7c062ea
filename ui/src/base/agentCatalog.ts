/**
 * The closed list of agents, in the native side's order and numbering
 * (0 claude … 10 grok). kimi and grok are candidates not enabled yet. Pure
 * data that every feature may read.
 */
export const AGENT_IDS = [
  "claude",
  "codex",
  "antigravity",
  "ollama",
  "qwen",
  "deepagents",
  "vibe",
  "opencode",
  "muse",
  "kimi",
  "grok",
] as const;

export type AgentId = (typeof AGENT_IDS)[number];

export const AGENT_NAMES: Record<AgentId, string> = {
  claude: "Claude Code",
  codex: "Codex",
  antigravity: "Antigravity",
  ollama: "Ollama",
  qwen: "Qwen",
  deepagents: "DeepAgents",
  vibe: "Vibe",
  opencode: "OpenCode",
  muse: "Muse Code",
  kimi: "Kimi Code",
  grok: "Grok Build",
};

export function isAgentId(value: unknown): value is AgentId {
  return typeof value === "string" && (AGENT_IDS as readonly string[]).includes(value);
}

/** What `detect_agents` says about one agent. */
export interface AgentInfo {
  id: AgentId;
  installed: boolean;
  path?: string | null;
  version?: string | null;
  enabled?: boolean;
  unavailableReason?: string | null;
  capabilities?: Record<string, boolean>;
}

/** Keeps the known agents of a `detect_agents` answer, keyed by id. */
export function agentsById(answer: unknown): Partial<Record<AgentId, AgentInfo>> {
  const out: Partial<Record<AgentId, AgentInfo>> = {};
  if (!Array.isArray(answer)) return out;
  for (const item of answer) {
    if (typeof item !== "object" || item === null) continue;
    const id = (item as { id?: unknown }).id;
    if (!isAgentId(id)) continue;
    out[id] = { ...(item as object), id, installed: (item as { installed?: unknown }).installed === true } as AgentInfo;
  }
  return out;
}
