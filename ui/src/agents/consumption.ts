/**
 * What runs on an own API key consumed this month, and the monthly cap: the
 * rules that the key card, the frame's spending notice and the routing of work
 * share. Cached tokens are shown but never counted against the cap.
 */
import type { AgentId } from "../base/agentCatalog";

/** One run of the month as the data layer lists it. */
export interface MonthRun {
  agent: string;
  created_at: string;
  input_tokens?: number | null;
  cached_tokens?: number | null;
  output_tokens?: number | null;
}

/** The per-agent settings this file reads. */
export interface CapSettings {
  apiSince?: string;
  apiLimit?: number;
}

export type OwnKeys = Partial<Record<string, boolean>>;
export type CapStatus = "sin" | "ok" | "aviso" | "alcanzado";

export const LIMIT_MIN = 1_000;
export const LIMIT_MAX = 1_000_000_000_000;
export const WARN_FRACTION = 0.8;
export const DISMISSED_NOTICES_KEY = "savrun.consumonotice.v1";
/** Dismissing keeps this many earlier keys, then appends the new one. */
export const DISMISSED_KEPT_BEFORE = 30;

const timeOf = (text: string | undefined): number => (text === undefined ? NaN : new Date(text).getTime());

/** The first day of `now`'s month at 00:00 local time, or apiSince when it is a valid later moment. */
export function monthStart(apiSince: string | undefined, now: Date): Date {
  const first = new Date(now.getFullYear(), now.getMonth(), 1, 0, 0, 0, 0);
  const since = timeOf(apiSince);
  return Number.isFinite(since) && since > first.getTime() ? new Date(since) : first;
}

export interface RunSums {
  runs: number;
  /** Runs that reported input or output tokens. */
  reported: number;
  input: number;
  cached: number;
  output: number;
  /** Input plus output. */
  total: number;
}

const present = (v: number | null | undefined): v is number => typeof v === "number" && Number.isFinite(v);

export function sumRuns(runs: readonly MonthRun[], agent: string, from: Date): RunSums {
  const sums: RunSums = { runs: 0, reported: 0, input: 0, cached: 0, output: 0, total: 0 };
  const fromMs = from.getTime();
  for (const run of runs) {
    if (run.agent !== agent || !(timeOf(run.created_at) >= fromMs)) continue;
    sums.runs++;
    if (!present(run.input_tokens) && !present(run.output_tokens)) continue;
    sums.reported++;
    sums.input += present(run.input_tokens) ? run.input_tokens : 0;
    sums.cached += present(run.cached_tokens) ? run.cached_tokens : 0;
    sums.output += present(run.output_tokens) ? run.output_tokens : 0;
  }
  sums.total = sums.input + sums.output;
  return sums;
}

export function capStatus(total: number, limit: number | undefined | null): CapStatus {
  if (!limit || limit <= 0) return "sin";
  if (total >= limit) return "alcanzado";
  if (total >= limit * WARN_FRACTION) return "aviso";
  return "ok";
}

/** "5 000 000", "5_000_000", "5.000.000" and "5,000,000" all read 5,000,000; anything else outside 1,000…10¹² is none. */
export function parseLimit(text: string): number | null {
  const rest = text.replace(/[\s_,.]/g, "");
  if (rest === "") return null;
  const n = Number(rest);
  if (!Number.isInteger(n) || n < LIMIT_MIN || n > LIMIT_MAX) return null;
  return n;
}

export const capPercent = (total: number, limit: number) => Math.min(100, Math.round((total / limit) * 100));

type AgentSettingsMap = Partial<Record<string, CapSettings>>;

function capOf(runs: readonly MonthRun[], agent: string, s: CapSettings, now: Date) {
  const total = sumRuns(runs, agent, monthStart(s.apiSince, now)).total;
  return { total, status: capStatus(total, s.apiLimit) };
}

/** Agents with an own key whose month has reached their cap: they receive no new work. */
export function cappedAgents(runs: readonly MonthRun[], agentSettings: AgentSettingsMap, ownKeys: OwnKeys, now: Date): string[] {
  return Object.keys(agentSettings).filter((agent) => {
    const s = agentSettings[agent];
    return !!s && ownKeys[agent] === true && capOf(runs, agent, s, now).status === "alcanzado";
  });
}

/** The known runs, then the started ones not among them (same agent and creation time). */
export function mergeRuns(known: readonly MonthRun[], started: readonly MonthRun[]): MonthRun[] {
  const seen = new Set(known.map((r) => `${r.agent}\u0000${timeOf(r.created_at)}`));
  return [...known, ...started.filter((r) => !seen.has(`${r.agent}\u0000${timeOf(r.created_at)}`))];
}

export interface SpendingNotice {
  id: string;
  estado: "aviso" | "alcanzado";
  usado: number;
  tope: number;
  porcentaje: number;
}

export function spendingNotices(
  runs: readonly MonthRun[],
  agentSettings: AgentSettingsMap,
  ownKeys: OwnKeys,
  now: Date,
): SpendingNotice[] {
  const out: SpendingNotice[] = [];
  for (const agent of Object.keys(agentSettings)) {
    const s = agentSettings[agent];
    if (!s || ownKeys[agent] !== true || !s.apiLimit || s.apiLimit <= 0) continue;
    const { total, status } = capOf(runs, agent, s, now);
    if (status !== "aviso" && status !== "alcanzado") continue;
    out.push({ id: agent, estado: status, usado: total, tope: s.apiLimit, porcentaje: capPercent(total, s.apiLimit) });
  }
  return out;
}

/** A notice's key names its month, so one dismissed in a month comes back in the next. */
export function noticeKey(notice: Pick<SpendingNotice, "id" | "estado">, now: Date): string {
  return `${notice.id}:${notice.estado}:${now.getFullYear()}-${now.getMonth() + 1}`;
}

export function readDismissedNotices(storage: Storage): string[] {
  try {
    const parsed: unknown = JSON.parse(storage.getItem(DISMISSED_NOTICES_KEY) ?? "[]");
    return Array.isArray(parsed) ? parsed.filter((k): k is string => typeof k === "string") : [];
  } catch {
    return [];
  }
}

export function dismissNotice(storage: Storage, notice: SpendingNotice, now: Date): void {
  const kept = readDismissedNotices(storage).slice(-DISMISSED_KEPT_BEFORE);
  try {
    storage.setItem(DISMISSED_NOTICES_KEY, JSON.stringify([...kept, noticeKey(notice, now)]));
  } catch {
    // Without storage the notice simply shows again.
  }
}

/** The notice the frame shows: the first that is not dismissed. */
export function noticeToShow(notices: readonly SpendingNotice[], dismissed: readonly string[], now: Date): SpendingNotice | null {
  return notices.find((n) => !dismissed.includes(noticeKey(n, now))) ?? null;
}

/** Whether routing may give an agent new work this month. */
export const mayReceiveWork = (agent: AgentId, capped: readonly string[]) => !capped.includes(agent);
