/**
 * The agents screen's rules: which agents it lists and in which group, each
 * row's status, the not-installed card's text, and the version row.
 */
import {
  ACP_ADAPTER_AGENTS,
  AGENT_CATALOG,
  CANDIDATE_AGENTS,
  NPX_ADAPTER_AGENTS,
  agentEntry,
  availabilityText,
  type AgentId,
  type AgentInfo,
} from "../base/agentCatalog";
import type { AutoJobState } from "../base/autoJobState";
import { isExhausted, type UsageReport } from "../base/usage";
import { accessOf, isApiKeyAgent, isConnected, type AuthAnswer } from "../base/usageViews";
import { displayedVersion, isNewer } from "../base/versions";
import type { AgentSettings } from "./agentSettings";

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

/** The status line's words and tone of an agent row, the first that applies. */
export function rowStatus(f: RowFacts): { text: string; tone: Tone } {
  const { info, auth } = f;
  const access = accessOf(auth);
  if ((info && info.enabled !== true) || access === "restricted") return { text: "Acceso restringido", tone: "error" };
  if (access === "storageError") return { text: "Error de almacenamiento", tone: "error" };
  if (!info) return { text: "Detectando…", tone: "warn" };
  if (f.working) return { text: "Trabajando", tone: "ok" };
  const caps = info.capabilities ?? {};
  if (info.installed && caps.update === true && f.job?.kind === "updating") return { text: "Actualizando…", tone: "warn" };
  if (!info.installed) {
    if (caps.install === true && f.job?.kind === "installing") return { text: "Instalando…", tone: "warn" };
    if (caps.install === true && f.job?.kind === "queued") return { text: "En espera de instalarse", tone: "warn" };
    return { text: "No instalado", tone: "off" };
  }
  const plainAgent = f.agent !== "ollama" && !isApiKeyAgent(f.agent);
  if (!auth) return { text: "Revisando sesión…", tone: "warn" };
  if (auth.loggedIn === false) return { text: isApiKeyAgent(f.agent) ? "Falta API key" : "Sin sesión", tone: "error" };
  if (plainAgent && typeof auth.loggedIn !== "boolean") return { text: "Sesión sin confirmar", tone: "warn" };
  if (auth.subscription === false) return { text: "Con API key", tone: "error" };
  if (f.capped) return { text: "Tope de consumo alcanzado", tone: "error" };
  if (f.settings && !f.settings.enabled) return { text: "Desactivado", tone: "off" };
  if (f.settings?.paused) return { text: "En pausa", tone: "off" };
  if (isConnected(f.agent, info, auth) && isExhausted(f.report, f.settings?.model ?? null)) return { text: "Sin cuota", tone: "error" };
  return { text: "Disponible", tone: "ok" };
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

/** The ACP adapter agents run on the user's own key only. */
export const isAcpAdapter = (agent: AgentId): boolean => ACP_ADAPTER_AGENTS.includes(agent);
