/** The answers of the account, backend and local-backend commands. */
import { readIdentity, type Identity } from "../../base/identity";
import { isPlainObject, isRecord } from "../../base/values";

export interface AccountUser {
  id: string;
  email: string | null;
  name: string | null;
}

export interface AccountStatus {
  configured: boolean;
  user: AccountUser | null;
  identity: Identity | null;
  device: { id: string; name: string } | null;
  principal: boolean;
}

const textOrNull = (v: unknown) => (typeof v === "string" ? v : null);

/** Reads an `account_status` answer; anything missing or of the wrong kind counts as absent. */
export function readAccountStatus(v: unknown): AccountStatus {
  const o = isRecord(v) ? v : {};
  const d = o.device;
  return {
    configured: o.configured === true,
    user: readAccountUser(o.user),
    identity: readIdentity(o.identity),
    device: isRecord(d) && typeof d.id === "string" ? { id: d.id, name: textOrNull(d.name) ?? "" } : null,
    principal: o.principal === true,
  };
}

/** Reads an `AccountUser` answer (a sign-in's, a switch's); null when it has no text id. */
export function readAccountUser(v: unknown): AccountUser | null {
  if (!isRecord(v) || typeof v.id !== "string") return null;
  return { id: v.id, email: textOrNull(v.email), name: textOrNull(v.name) };
}

export interface SignUpAnswer {
  user: AccountUser | null;
  needsConfirmation: boolean;
  registration: string | null;
}

export function readSignUp(v: unknown): SignUpAnswer {
  const o = isPlainObject(v) ? v : {};
  return {
    user: readAccountUser(o.user),
    needsConfirmation: o.needsConfirmation === true,
    registration: typeof o.registration === "string" && o.registration !== "" ? o.registration : null,
  };
}

export interface RememberedAccount {
  id: string;
  email: string | null;
  name: string | null;
}

/** Reads an `account_list` answer: entries without a text id are left out. */
export function readRememberedAccounts(answer: unknown): RememberedAccount[] {
  if (!Array.isArray(answer)) return [];
  return answer
    .filter((a): a is Record<string, unknown> => isRecord(a) && typeof a.id === "string")
    .map((a) => ({
      id: a.id as string,
      email: typeof a.email === "string" ? a.email : null,
      name: typeof a.name === "string" ? a.name : null,
    }));
}

export type BackendSide = "cloud" | "local";

export interface BackendStatus {
  active: BackendSide;
  activeHost: string | null;
  saved: BackendSide;
  savedUrl: string | null;
  hasKey: boolean;
  restartNeeded: boolean;
  problem: string | null;
  defaultUrl: string;
  /** Whether this build has a hosted backend; an answer that does not say counts as yes. */
  hostedConfigured: boolean;
}

export const DEFAULT_LOCAL_URL = "http://127.0.0.1:54321";

const side = (v: unknown): BackendSide => (v === "local" ? "local" : "cloud");

const text = (v: unknown): string | null => (typeof v === "string" && v !== "" ? v : null);

export function readBackendStatus(v: unknown): BackendStatus {
  const o = isPlainObject(v) ? v : {};
  return {
    active: side(o.active),
    activeHost: text(o.activeHost),
    saved: side(o.saved),
    savedUrl: text(o.savedUrl),
    hasKey: o.hasKey === true,
    restartNeeded: o.restartNeeded === true,
    problem: text(o.problem),
    defaultUrl: text(o.defaultUrl) ?? DEFAULT_LOCAL_URL,
    hostedConfigured: o.hostedConfigured !== false,
  };
}

/** `backend_test` answers {ok, message}; the message of a failure is a native error text. */
export function readBackendTest(v: unknown): { ok: boolean; message: string } {
  const o = isPlainObject(v) ? v : {};
  return { ok: o.ok === true, message: typeof o.message === "string" ? o.message : "" };
}

export interface LocalSbStatus {
  platform: string;
  supported: boolean;
  docker: { state: string; version: string | null; min: number };
  cli: boolean;
  configured: boolean;
  running: boolean;
  installUrl: string;
  busy: boolean;
  apiPort: number;
  schemaCurrent: boolean | null;
  hasData: boolean | null;
}

const bool = (v: unknown) => v === true;

const str = (v: unknown, fallback = "") => (typeof v === "string" ? v : fallback);

const triState = (v: unknown) => (typeof v === "boolean" ? v : null);

export function readLocalSbStatus(v: unknown): LocalSbStatus {
  const o = isPlainObject(v) ? v : {};
  const d = isPlainObject(o.docker) ? o.docker : {};
  return {
    platform: str(o.platform),
    supported: bool(o.supported),
    docker: {
      state: str(d.state, "missing"),
      version: typeof d.version === "string" ? d.version : null,
      min: typeof d.min === "number" ? d.min : 28,
    },
    cli: bool(o.cli),
    configured: bool(o.configured),
    running: bool(o.running),
    installUrl: str(o.installUrl, "https://docs.docker.com/engine/install/"),
    busy: bool(o.busy),
    apiPort: typeof o.apiPort === "number" ? o.apiPort : 55321,
    schemaCurrent: triState(o.schemaCurrent),
    hasData: triState(o.hasData),
  };
}

export interface LocalUser {
  email: string;
  createdAt: string;
  lastSignIn: string | null;
  projects: number;
  threads: number;
}

export function readLocalUsers(v: unknown): LocalUser[] {
  if (!Array.isArray(v)) return [];
  return v.filter(isPlainObject).map((o) => ({
    email: str(o.email),
    createdAt: str(o.createdAt),
    lastSignIn: typeof o.lastSignIn === "string" ? o.lastSignIn : null,
    projects: typeof o.projects === "number" ? o.projects : 0,
    threads: typeof o.threads === "number" ? o.threads : 0,
  }));
}

export interface LocalSbEvent {
  step: string;
  status: string;
  detail: string;
  pct: number | null;
}

export function readLocalSbEvent(v: unknown): LocalSbEvent | null {
  if (!isPlainObject(v) || typeof v.step !== "string" || typeof v.status !== "string") return null;
  const pct = typeof v.pct === "number" && Number.isFinite(v.pct) ? Math.max(0, Math.min(100, Math.round(v.pct))) : null;
  return { step: v.step, status: v.status, detail: str(v.detail), pct };
}

/** `db_status`'s answer; `configured` is null when it does not say, and its caller knows it from the account. */
export function readDbStatus(v: unknown): { configured: boolean | null; host: string | null; error: string | null } {
  const o = typeof v === "object" && v !== null ? (v as Record<string, unknown>) : {};
  return {
    configured: typeof o.configured === "boolean" ? o.configured : null,
    host: typeof o.host === "string" && o.host !== "" ? o.host : null,
    error: typeof o.error === "string" && o.error !== "" ? o.error : null,
  };
}
