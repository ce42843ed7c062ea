/**
 * The agents screen's rules: which agents it lists and in which group, each
 * row's status, the not-installed card's text, and the version row.
 */
import {
  AGENT_CATALOG,
  CANDIDATE_AGENTS,
  NPX_ADAPTER_AGENTS,
  agentEntry,
  availabilityText,
  type AgentId,
  type AgentInfo,
} from "../base/agentCatalog";
import { agentStatusLine } from "../base/agentStatus";
import type { AutoJobState } from "../base/autoJobState";
import { isExhausted, type UsageReport } from "../base/usage";
import { isConnected, type AuthAnswer } from "../base/usageViews";
import { displayedVersion, isNewer } from "../base/versions";
import type { AgentSettings } from "../session/agentSettings";

export const NODE_DOWNLOAD_URL = "https://nodejs.org/es/download";
export const OLLAMA_DOWNLOAD_URL = "https://ollama.com/download";

/** The agents that install and update themselves in the background. */
export const AUTOMATIC_AGENTS: readonly AgentId[] = ["claude", "codex", "antigravity"];
const ALWAYS_LISTED: readonly AgentId[] = AUTOMATIC_AGENTS;

/** Not removed, and enabled or holding a stored API key. */
export const isAdded = (settings: AgentSettings | undefined, ownKey: boolean): boolean =>
  settings?.removed !== true && (settings?.enabled === true || ownKey);

export interface ListFacts {
  settings: Partial<Record<AgentId, AgentSettings>>;
  ownKeys: Partial<Record<AgentId, boolean>>;
  /** Candidate agents are listed (their programs were found on this machine). */
  candidatesShown: boolean;
}

/** The listed agents in catalogue order. */
export function listedAgents(f: ListFacts): AgentId[] {
  return AGENT_CATALOG.map((e) => e.id).filter((id) => {
    const s = f.settings[id];
    if (s?.removed === true) return false;
    if (ALWAYS_LISTED.includes(id)) return true;
    return s?.enabled === true || f.ownKeys[id] === true || (CANDIDATE_AGENTS.includes(id) && f.candidatesShown);
  });
}

export type Tone = "ok" | "warn" | "error" | "off";

export interface RowFacts {
  agent: AgentId;
  info: AgentInfo | undefined;
  auth: AuthAnswer | undefined;
  report: UsageReport | undefined;
  settings: AgentSettings | undefined;
  job: AutoJobState | undefined;
  working: boolean;
  capped: boolean;
}

/** The status line's words and tone of an agent row: the one status line, with its quota read from the usage report. */
export function rowStatus(f: RowFacts): { text: string; tone: Tone } {
  const line = agentStatusLine({
    agent: f.agent,
    info: f.info,
    auth: f.auth as Record<string, unknown> | undefined,
    enabled: f.settings?.enabled === true,
    paused: f.settings?.paused === true,
    working: f.working,
    capReached: f.capped,
    noQuota: isConnected(f.agent, f.info, f.auth) && isExhausted(f.report, f.settings?.model ?? null),
    job: f.job,
  });
  return { text: line.status, tone: line.tone === "warning" ? "warn" : line.tone };
}

/** The dashed card's text of an agent that detection found not installed. */
export function notInstalledText(agent: AgentId, info: AgentInfo | undefined): string {
  const refusal = availabilityText(info, "install");
  if (refusal !== null) return refusal;
  const { name, cli } = agentEntry(agent);
  if (agent === "ollama") return "Corre modelos en tu equipo: privado y sin costo. Savrun lo instala por ti.";
  if (NPX_ADAPTER_AGENTS.includes(agent))
    return `${name} se ejecuta con Node.js (npx), que no está instalado. Instálalo y reinicia Savrun (ciérralo con «Salir» desde su ícono y ábrelo de nuevo).`;
  if (agent === "vibe")
    return "Mistral Vibe se descarga de su sitio oficial (unos 60 MB) y Savrun verifica su suma de seguridad antes de instalarlo.";
  return `Savrun instala ${cli} por ti con su instalador oficial.`;
}

/** The update button shows: installed, one of the automatic agents, with the "update" capability. */
export const offersUpdate = (agent: AgentId, info: AgentInfo | undefined): boolean =>
  info?.installed === true && AUTOMATIC_AGENTS.includes(agent) && info.capabilities?.update === true;

export interface VersionRow {
  shown: string;
  full: string;
  /** " · actualizado a …" or " · <error>", when the last update said so. */
  after: string | null;
  /** The newer published version, when there is one. */
  newer: string | null;
  /** Why no update button takes the newer version. */
  noUpdateNote: string | null;
}

/** The "Versión del CLI" row, or null when the program reports no version. */
export function versionRow(agent: AgentId, info: AgentInfo | undefined, latest: string | undefined, job: AutoJobState | undefined): VersionRow | null {
  const full = typeof info?.version === "string" ? info.version.trim() : "";
  if (!info?.installed || full === "") return null;
  const shown = displayedVersion(full);
  let after: string | null = null;
  if (job?.kind === "updated" && job.version) after = `actualizado a ${job.version}`;
  else if (job?.kind === "failed") after = job.error;
  const newer = latest && isNewer(latest, shown) ? latest : null;
  let noUpdateNote: string | null = null;
  if (newer && !offersUpdate(agent, info))
    noUpdateNote = agent === "ollama" ? "Ollama se actualiza desde su app" : `Savrun fija la versión de ${agentEntry(agent).name}; se actualiza con una versión de Savrun`;
  return { shown: shown ?? full, full, after, newer, noUpdateNote };
}
