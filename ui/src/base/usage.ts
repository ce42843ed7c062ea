/**
 * One agent's usage report (`agent_usage`) and what people and the
 * orchestrator read of it: window names, the worst window for the chosen
 * model, the time until a window starts over, the plan, whether the quota
 * is exhausted and the one-line summaries. Pure functions of a report, the
 * model and the clock.
 */

export interface UsageWindow {
  id: string;
  scope: string | null;
  windowMins: number | null;
  usedPercent: number;
  resetsAt: string | null;
}

export interface UsageReport {
  agent: string;
  plan: string | null;
  windows: UsageWindow[];
  error: string | null;
  sessionExpired: boolean;
  outdated: boolean;
  quotaUnavailable: boolean;
  /** Milliseconds since 1970 when the answer arrived. */
  fetchedAt: number;
}

export type UsageMap = Partial<Record<string, UsageReport>>;

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v);
const textOr = (v: unknown): string | null => (typeof v === "string" ? v : null);

function readWindow(v: unknown): UsageWindow | null {
  if (!isObject(v) || typeof v.usedPercent !== "number" || !Number.isFinite(v.usedPercent)) return null;
  return {
    id: typeof v.id === "string" ? v.id : "",
    scope: textOr(v.scope),
    windowMins: typeof v.windowMins === "number" && Number.isFinite(v.windowMins) ? v.windowMins : null,
    usedPercent: v.usedPercent,
    resetsAt: typeof v.resetsAt === "string" ? v.resetsAt : typeof v.resetsAt === "number" ? String(v.resetsAt) : null,
  };
}

/** The native answer as a report; fields of the wrong kind read as absent. */
export function readUsageReport(agent: string, answer: unknown, fetchedAt: number): UsageReport {
  const a = isObject(answer) ? answer : {};
  return {
    agent: typeof a.agent === "string" ? a.agent : agent,
    plan: textOr(a.plan),
    windows: Array.isArray(a.windows) ? a.windows.map(readWindow).filter((w): w is UsageWindow => w !== null) : [],
    error: textOr(a.error),
    sessionExpired: a.sessionExpired === true,
    outdated: a.outdated === true,
    quotaUnavailable: a.quotaUnavailable === true,
    fetchedAt,
  };
}

/** The entry that replaces an agent's report after a confirmed sign-out. */
export const SIGNED_OUT_ERROR = "Sin sesión";
export const signedOutReport = (agent: string, now: number): UsageReport => ({
  agent,
  plan: null,
  windows: [],
  error: SIGNED_OUT_ERROR,
  sessionExpired: false,
  outdated: false,
  quotaUnavailable: false,
  fetchedAt: now,
});

const SCOPE_LABELS: Record<string, string> = { "Gemini Models": "Gemini", "Claude and GPT models": "Claude/GPT" };
const PLAN_NAMES: Record<string, string> = {
  pro: "Pro",
  max: "Max",
  team: "Team",
  enterprise: "Enterprise",
  plus: "Plus",
  free: "Gratis",
  local: "Local",
};
const own = (table: Record<string, string>, key: string) => (Object.hasOwn(table, key) ? table[key] : undefined);

export const scopeLabel = (scope: string) => own(SCOPE_LABELS, scope) ?? scope;

export function windowLabel(w: Pick<UsageWindow, "windowMins" | "scope">): string {
  const mins = w.windowMins ?? 0;
  const base =
    mins === 300 ? "5 h" : mins === 10080 ? "Semana" : mins === 1440 ? "Día" : mins ? `${Math.round(mins / 60)} h` : "Límite";
  return w.scope ? `${base} · ${scopeLabel(w.scope)}` : base;
}

/** When the window starts over: digits are seconds since 1970, anything else a date-time text. */
export function resetDate(w: Pick<UsageWindow, "resetsAt">): Date | null {
  const text = w.resetsAt;
  if (text === null || text === undefined) return null;
  const trimmed = text.trim();
  const asNumber = trimmed === "" ? NaN : Number(trimmed);
  const ms = Number.isFinite(asNumber) ? asNumber * 1000 : new Date(text).getTime();
  return Number.isFinite(ms) ? new Date(ms) : null;
}

export function resetCountdown(w: Pick<UsageWindow, "resetsAt">, now: number = Date.now()): string | null {
  const at = resetDate(w);
  if (!at) return null;
  const n = Math.round((at.getTime() - now) / 60_000);
  if (n <= 0) return "ya";
  if (n < 60) return `en ${n} min`;
  const h = Math.floor(n / 60);
  if (h < 24) return `en ${h} h ${n % 60} min`;
  return `en ${Math.floor(h / 24)} d ${h % 24} h`;
}

const CLAUDE_GPT = "Claude and GPT models";

export function windowsForModel(report: UsageReport | null | undefined, model: string | null | undefined): UsageWindow[] {
  if (!report) return [];
  if (report.agent !== "antigravity") return report.windows;
  const m = (model ?? "").trim().toLowerCase();
  const claudeOrGpt = m.startsWith("claude") || m.startsWith("gpt");
  const chosen = report.windows.filter((w) => (w.scope === CLAUDE_GPT) === claudeOrGpt);
  return chosen.length > 0 ? chosen : report.windows;
}

export function worstWindow(report: UsageReport | null | undefined, model: string | null | undefined): UsageWindow | null {
  let worst: UsageWindow | null = null;
  for (const w of windowsForModel(report, model)) if (worst === null || w.usedPercent > worst.usedPercent) worst = w;
  return worst;
}

export const isExhausted = (report: UsageReport | null | undefined, model: string | null | undefined) =>
  (worstWindow(report, model)?.usedPercent ?? 0) >= 100;

export interface QuotaBrief {
  pct: number;
  label: string;
}

export function quotaBrief(report: UsageReport | null | undefined, model: string | null | undefined): QuotaBrief | null {
  const w = worstWindow(report, model);
  return w ? { pct: Math.round(w.usedPercent), label: windowLabel(w) } : null;
}

/** A snapshot map's share for an engine, 0 when it has none. */
export const quotaPct = (quota: Partial<Record<string, QuotaBrief>> | null | undefined, engine: string) =>
  quota?.[engine]?.pct ?? 0;

export function quotaSummary(report: UsageReport | null | undefined, model: string | null | undefined): string | null {
  const windows = windowsForModel(report, model);
  if (windows.length === 0) return null;
  return windows.map((w) => `${windowLabel(w)} ${Math.round(w.usedPercent)}%`).join(" · ");
}

export function planLabel(report: UsageReport | null | undefined): string | null {
  const plan = report?.plan;
  if (!plan || plan === "local") return null;
  if (report!.agent === "antigravity") return plan;
  return `Plan ${own(PLAN_NAMES, plan) ?? plan}`;
}

/** The snapshot fields the orchestrator reads: per agent its summary and its worst window's share. */
export function quotaSnapshot(
  usage: UsageMap,
  modelOf: (agent: string) => string | null | undefined,
): { quota: Partial<Record<string, string>>; quotaPct: Partial<Record<string, QuotaBrief>> } {
  const quota: Partial<Record<string, string>> = {};
  const pct: Partial<Record<string, QuotaBrief>> = {};
  for (const [agent, report] of Object.entries(usage)) {
    const summary = quotaSummary(report, modelOf(agent));
    if (summary !== null) quota[agent] = summary;
    const brief = quotaBrief(report, modelOf(agent));
    if (brief !== null) pct[agent] = brief;
  }
  return { quota, quotaPct: pct };
}
