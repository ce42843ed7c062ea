/**
 * One agent's status line: the text and tone every list and the agents
 * screen show, and the flags the sign-in controls decide by. Derived from
 * the agent's detection, its stored sign-in answer, its preferences, its
 * work, its caps and its automatic job.
 */
import { ACP_ADAPTER_AGENTS, type AgentId, type AgentInfo } from "./agentCatalog";
import type { AutoJobState } from "./autoJobState";
import { isPlainObject } from "./values";

export type StatusTone = "ok" | "error" | "warning" | "off";

export interface StatusFacts {
  agent: AgentId;
  /** Detection's entry; none before detection answered. */
  info: AgentInfo | undefined;
  /** The stored `agent_auth` answer. */
  auth: Record<string, unknown> | undefined;
  /** The user's preference. */
  enabled: boolean;
  paused: boolean;
  working: boolean;
  capReached: boolean;
  /** The chosen model's quota window is used up. */
  noQuota: boolean;
  job: AutoJobState | undefined;
  /** Antigravity's take-over and adoption are offered on this screen. */
  takeOverOffered?: boolean;
}

export interface StatusLine {
  status: string;
  tone: StatusTone;
  blocked: boolean;
  loggedOut: boolean;
  paidApi: boolean;
  unconfirmed: boolean;
  checkingSession: boolean;
  connected: boolean;
  unclaimed: boolean;
  takeOverAvailable: boolean;
}

export const isAcpAdapter = (agent: AgentId) => ACP_ADAPTER_AGENTS.includes(agent);

/** The access record of a sign-in answer, when it has one. */
export function accessRecord(auth: Record<string, unknown> | undefined): Record<string, unknown> | null {
  return isPlainObject(auth?.access) ? (auth!.access as Record<string, unknown>) : null;
}

export const accessCode = (auth: Record<string, unknown> | undefined): string | null => {
  const code = accessRecord(auth)?.code;
  return typeof code === "string" ? code : null;
};

const ERROR_TEXTS = new Set([
  "Acceso restringido",
  "Error de almacenamiento",
  "Falta API key",
  "Sin sesión",
  "Con API key",
  "Tope de consumo alcanzado",
  "Sin cuota",
]);

export function agentStatusLine(f: StatusFacts): StatusLine {
  const { agent, info, auth } = f;
  const caps = info?.capabilities ?? {};
  const installed = info?.installed === true;
  const access = accessRecord(auth);
  const accessState = access?.state;
  const restricted = accessState === "restricted";
  const platformOff = !!info && info.enabled !== true;
  const blocked = platformOff || (access !== null && accessState !== "allowed");
  const loggedOut = auth?.loggedIn === false;
  const paidApi = auth?.subscription === false;
  const unconfirmed =
    agent !== "ollama" && !isAcpAdapter(agent) && installed && (!auth || auth.loggedIn === null || auth.loggedIn === undefined);
  const checkingSession = unconfirmed && !auth && caps.sessionStatus === true;
  const connected = installed && !blocked && !loggedOut && !paidApi && !unconfirmed;
  const unclaimed = agent === "antigravity" && restricted && access?.code === "AGY_OWNER_UNCLAIMED";
  const takeOverAvailable =
    agent === "antigravity" &&
    f.takeOverOffered !== false &&
    caps.login === true &&
    caps.logout === true &&
    installed &&
    ((restricted && access?.code === "AGY_OWNER_REQUIRED") || unclaimed);

  let status: string;
  if (platformOff || restricted) status = "Acceso restringido";
  else if (accessState === "storageError") status = "Error de almacenamiento";
  else if (!info) status = "Detectando…";
  else if (f.working) status = "Trabajando";
  else if (installed && caps.update === true && f.job?.kind === "updating") status = "Actualizando…";
  else if (!installed && caps.install === true && f.job?.kind === "installing") status = "Instalando…";
  else if (!installed && caps.install === true && f.job?.kind === "queued") status = "En espera de instalarse";
  else if (!installed) status = "No instalado";
  else if (checkingSession) status = "Revisando sesión…";
  else if (unconfirmed) status = "Sesión sin confirmar";
  else if (loggedOut) status = isAcpAdapter(agent) ? "Falta API key" : "Sin sesión";
  else if (paidApi) status = "Con API key";
  else if (f.capReached) status = "Tope de consumo alcanzado";
  else if (!f.enabled) status = "Desactivado";
  else if (f.paused) status = "En pausa";
  else if (f.noQuota) status = "Sin cuota";
  else status = "Disponible";

  const busyJob = f.job?.kind === "queued" || f.job?.kind === "installing" || f.job?.kind === "updating";
  const tone: StatusTone =
    status === "Disponible" || status === "Trabajando"
      ? "ok"
      : ERROR_TEXTS.has(status)
        ? "error"
        : !info || checkingSession || unconfirmed || busyJob
          ? "warning"
          : "off";

  return { status, tone, blocked, loggedOut, paidApi, unconfirmed, checkingSession, connected, unclaimed, takeOverAvailable };
}
