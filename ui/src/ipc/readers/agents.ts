/** The answers of the agent commands: the machine for local models, an agent's removal. */
import { readIdentity, sameIdentity, type Identity } from "../../base/identity";
import { readUsageReport, type UsageReport } from "../../base/usage";
import { isPlainObject } from "../../base/values";

export interface GpuSpec {
  name: string;
  vramGb: number | null;
  exact: boolean;
  nvidia: boolean;
  metal: boolean;
}

export interface SystemSpecs {
  ramGb: number;
  cpu: string;
  cores: number;
  gpus: GpuSpec[];
  modelsDir: string;
  diskFreeGb: number | null;
}

const num = (v: unknown): number | null => (typeof v === "number" && Number.isFinite(v) ? v : null);

/** The answer of `system_specs`; a member of the wrong kind reads as unknown. */
export function readSystemSpecs(answer: unknown): SystemSpecs {
  const a = isPlainObject(answer) ? answer : {};
  const gpus = Array.isArray(a.gpus) ? a.gpus : [];
  return {
    ramGb: num(a.ramGb) ?? 0,
    cpu: typeof a.cpu === "string" ? a.cpu : "",
    cores: num(a.cores) ?? 0,
    gpus: gpus.filter(isPlainObject).map((g) => ({
      name: typeof g.name === "string" ? g.name : "",
      vramGb: num(g.vramGb),
      exact: g.exact === true,
      nvidia: g.nvidia === true,
      metal: g.metal === true,
    })),
    modelsDir: typeof a.modelsDir === "string" ? a.modelsDir : "",
    diskFreeGb: num(a.diskFreeGb),
  };
}

export interface PlanItem {
  kind: string;
  path: string | null;
}

export interface RemovalPlan {
  savrun: PlanItem[];
  uninstall: PlanItem[];
  manual: string | null;
  installed: boolean;
}

export interface RemovalWarning {
  kind: string;
  detail: string;
}

export interface RemovalResult {
  uninstalled: boolean;
  /** An uninstall was asked for and nothing of the program was found. */
  notInstalled: boolean;
  warnings: RemovalWarning[];
}

// A plan lists a handful of items; more is not a plan.
const MAX_ITEMS = 64;

function readItems(v: unknown): PlanItem[] {
  if (!Array.isArray(v)) return [];
  return v
    .slice(0, MAX_ITEMS)
    .filter(isPlainObject)
    .filter((i) => typeof i.kind === "string")
    .map((i) => ({ kind: i.kind as string, path: typeof i.path === "string" ? i.path : null }));
}

export function readRemovalPlan(answer: unknown): RemovalPlan {
  const a = isPlainObject(answer) ? answer : {};
  return {
    savrun: readItems(a.savrun),
    uninstall: readItems(a.uninstall),
    manual: typeof a.manual === "string" && a.manual !== "" ? a.manual : null,
    installed: a.installed === true,
  };
}

export function readRemovalResult(answer: unknown): RemovalResult {
  const a = isPlainObject(answer) ? answer : {};
  const warnings = Array.isArray(a.warnings)
    ? a.warnings
        .slice(0, MAX_ITEMS)
        .filter(isPlainObject)
        .map((w) => ({ kind: typeof w.kind === "string" ? w.kind : "", detail: typeof w.detail === "string" ? w.detail : "" }))
    : [];
  return { uninstalled: a.uninstalled === true, notInstalled: a.notInstalled === true, warnings };
}

/** Antigravity's ACP server (`agy_acp_status`): on only when enabled and available, with the bytes it still has to download. */
export function readAcpStatus(answer: unknown): { on: boolean; downloadBytes: number } {
  if (!isPlainObject(answer) || answer.enabled !== true || answer.available !== true) return { on: false, downloadBytes: 0 };
  return { on: true, downloadBytes: typeof answer.downloadBytes === "number" && answer.downloadBytes > 0 ? answer.downloadBytes : 0 };
}

/** An agent's update (`update_cli`): its version before and after, null where it does not say. */
export function readUpdateAnswer(answer: unknown): { before: string | null; after: string | null } {
  const a = typeof answer === "object" && answer !== null && !Array.isArray(answer) ? (answer as Record<string, unknown>) : {};
  return {
    before: typeof a.before === "string" ? a.before : null,
    after: typeof a.after === "string" ? a.after : null,
  };
}

/** The newest version of each agent (`latest_agent_versions`); null when the answer is no list. */
export function readLatestVersions(answer: unknown): Record<string, string> | null {
  if (!Array.isArray(answer)) return null;
  const latest: Record<string, string> = {};
  for (const item of answer) {
    const { agent, version } = typeof item === "object" && item !== null ? (item as Record<string, unknown>) : {};
    if (typeof agent === "string" && typeof version === "string") latest[agent] = version;
  }
  return latest;
}

export type AcceptanceAction = "login" | "query";

export interface AcceptanceStatus {
  available: boolean;
  reason: string;
}

/** The status answer when it is this account's and this agent's and keeps its shape; null otherwise. */
export function acceptStatus(answer: unknown, agent: string, identity: Identity | null): AcceptanceStatus | null {
  if (!isPlainObject(answer) || !identity) return null;
  if (!sameIdentity(readIdentity(answer.identity), identity)) return null;
  if (answer.agent !== agent || answer.operational !== false || typeof answer.available !== "boolean") return null;
  return { available: answer.available, reason: typeof answer.reason === "string" ? answer.reason : "" };
}

export type ResultCheck =
  | { kind: "mismatch" }
  | { kind: "contract" }
  | { kind: "accepted"; success: boolean; cancelled: boolean; detail: string };

const allTrue = (c: Record<string, unknown>) => c.authenticationVerified === true && c.responseNonEmpty === true && c.endTurn === true;

/** Checks a run's result against the attempt that asked for it. */
export function checkResult(answer: unknown, identity: Identity | null, acceptanceId: string, action: AcceptanceAction): ResultCheck {
  if (!isPlainObject(answer) || !identity) return { kind: "mismatch" };
  if (!sameIdentity(readIdentity(answer.identity), identity) || answer.acceptanceId !== acceptanceId) return { kind: "mismatch" };
  const { success, cancelled, queryConfirmation: confirmation } = answer;
  if (typeof success !== "boolean" || typeof cancelled !== "boolean" || (success && cancelled)) return { kind: "contract" };
  const confirmedQuery = action === "query" && success && !cancelled;
  if (confirmedQuery) {
    if (!isPlainObject(confirmation) || !allTrue(confirmation)) return { kind: "contract" };
  } else if (confirmation !== null) {
    return { kind: "contract" };
  }
  return { kind: "accepted", success, cancelled, detail: typeof answer.detail === "string" ? answer.detail : "" };
}

/** `candidate_acceptance_status`, checked against the agent and the account it was sent for. */
export const readAcceptanceStatus = (answer: unknown, args: { agent: string; identity?: Identity | null }): AcceptanceStatus | null =>
  acceptStatus(answer, args.agent, args.identity ?? null);

/** `candidate_acceptance_start`'s result, checked against the attempt and the account it was sent for. */
export const readAcceptanceResult = (answer: unknown, args: { acceptanceId: string; action: unknown; identity?: Identity | null }): ResultCheck =>
  checkResult(answer, args.identity ?? null, args.acceptanceId, args.action === "query" ? "query" : "login");

/** An agent's usage (`agent_usage`), as the report of the agent it was asked for, fetched now. */
export const readAgentUsage = (answer: unknown, args: { agent: string }): UsageReport => readUsageReport(args.agent, answer, Date.now());

/** An agent's sign-in (`agent_auth`): the answer's record, whose members its readers check; empty when it is none. */
export const readAuthAnswer = (answer: unknown): Record<string, unknown> => (isPlainObject(answer) ? answer : {});
