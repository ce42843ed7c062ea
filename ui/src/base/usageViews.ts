/**
 * What the screens show of the usage reports: whether an agent's usage is
 * considered at all (it is connected), the short quota text and the lines
 * of the agents screen's "Cuota" card, the refresh link's time, the thread
 * card's line, and the day's figures of "Uso y cuota".
 */
import { agentName, type AgentInfo } from "./agentCatalog";
import { describeFailure } from "./errors";
import { formatCount, LOCALE } from "./format";
import { resetCountdown, resetDate, windowLabel, windowsForModel, worstWindow, type UsageMap, type UsageReport } from "./usage";

/** The agents that bill by consumption on the user's own key and have no subscription quota. */
export const API_KEY_AGENTS: readonly string[] = ["qwen", "deepagents", "vibe", "opencode"];
export const isApiKeyAgent = (agent: string) => API_KEY_AGENTS.includes(agent);

/** The latest sign-in status of an agent (`agent_auth`), as far as these rules read it. */
export type AuthAnswer = Record<string, unknown>;

/** The access state of a sign-in status ("allowed", "restricted", "storageError"). */
export const accessOf = (auth: AuthAnswer | undefined): unknown =>
  typeof auth?.access === "object" && auth.access !== null ? (auth.access as Record<string, unknown>).state : undefined;

/** What an agent's quota says when no reading came. */
export const NO_QUOTA_READING = "Aún no hay lectura de cuota.";

/** How long a quota may show as being read before the screens say no reading came. */
export const QUOTA_WAIT_MS = 20_000;

/** Installed and enabled, its sign-in status allowed, not signed out, not billing by API, and (but for Ollama and the API-key agents) known. */
export function isConnected(agent: string, info: AgentInfo | undefined, auth: AuthAnswer | undefined): boolean {
  if (!info?.installed || info.enabled !== true || !auth || accessOf(auth) !== "allowed") return false;
  if (auth.loggedIn === false || auth.subscription === false) return false;
  if (agent !== "ollama" && !isApiKeyAgent(agent) && typeof auth.loggedIn !== "boolean") return false;
  return true;
}

export interface QuotaFacts {
  agent: string;
  info: AgentInfo | undefined;
  auth: AuthAnswer | undefined;
  report: UsageReport | undefined;
  model: string | null | undefined;
}

const offersUsage = (f: QuotaFacts) => f.info?.capabilities?.usage === true;

/** The agents screen's short quota text (the detail card's heading). */
export function quotaShort(f: QuotaFacts): string {
  if (!offersUsage(f)) return "sin consulta";
  if (f.agent === "ollama") return "local";
  if (isApiKeyAgent(f.agent)) return "por consumo";
  if (!isConnected(f.agent, f.info, f.auth)) return "sin datos";
  const worst = worstWindow(f.report, f.model);
  if (worst) return `${Math.round(worst.usedPercent)}% · ${windowLabel(worst)}`;
  if (f.report?.quotaUnavailable) return "sin consulta";
  if (f.report?.error) return "sin datos";
  return "…";
}


export type QuotaLine =
  | { kind: "hint"; text: string }
  | { kind: "text"; text: string }
  | { kind: "window"; left: string; right: string | null; fill: number };

/** The lines of the "Cuota" card, in order. `guard` is the capability guard's reason for an agent without usage. */
export function quotaCardLines(f: QuotaFacts, guard: string | null, now: number = Date.now()): QuotaLine[] {
  const lines: QuotaLine[] = [];
  const connected = isConnected(f.agent, f.info, f.auth);
  const offers = offersUsage(f);
  if (connected && offers && f.report?.quotaUnavailable && f.report.error) lines.push({ kind: "hint", text: describeFailure(f.report.error) });
  let windowsShown = 0;
  if (!offers) lines.push({ kind: "text", text: guard ?? "" });
  else if (f.agent === "ollama") lines.push({ kind: "text", text: "Local · sin límite de cuota" });
  else if (isApiKeyAgent(f.agent))
    lines.push({ kind: "text", text: "Este agente cobra por consumo en tu cuenta del proveedor: no tiene cuota de suscripción que mostrar." });
  else if (!connected) lines.push({ kind: "text", text: "No disponible hasta que vuelvas a conectar." });
  else
    for (const w of windowsForModel(f.report, f.model)) {
      windowsShown++;
      const countdown = resetCountdown(w, now);
      lines.push({
        kind: "window",
        left: `Te queda el ${Math.max(0, 100 - Math.round(w.usedPercent))} % · ${windowLabel(w)}`,
        right: countdown ? `Se reinicia ${countdown}` : null,
        fill: Math.max(0, 100 - w.usedPercent),
      });
    }
  if (offers && f.agent !== "ollama" && !isApiKeyAgent(f.agent) && connected && !f.report?.quotaUnavailable && windowsShown === 0)
    lines.push({ kind: "text", text: f.report?.error ? describeFailure(f.report.error) : NO_QUOTA_READING });
  return lines;
}

// Made on first use, out of the start's path.
let weekday: Intl.DateTimeFormat | null = null;

/** Hour without a leading zero, two-digit minutes. */
export function hourMinute(date: Date): string {
  return `${date.getHours()}:${String(date.getMinutes()).padStart(2, "0")}`;
}

/** "Actualizar cuota", then " · {hora}" of the latest report when any has arrived. */
export function refreshLinkText(usage: UsageMap): string {
  const latest = Math.max(-Infinity, ...Object.values(usage).map((r) => r?.fetchedAt ?? -Infinity));
  return Number.isFinite(latest) ? `Actualizar cuota · ${hourMinute(new Date(latest))}` : "Actualizar cuota";
}

/**
 * The thread card "Agentes": its sub-line, its bar and its tooltip for one agent.
 * `waitedLong`: the card has waited `QUOTA_WAIT_MS` and no report came.
 */
export function agentCardView(f: QuotaFacts, describe: (error: string) => string = describeFailure, waitedLong = false) {
  const signedOut = f.auth?.loggedIn === false;
  const worst = worstWindow(f.report, f.model);
  let line: string | null = null;
  if (signedOut) line = null;
  else if (f.agent === "ollama") line = "Local · sin cuota";
  else if (worst) {
    const at = resetDate(worst);
    line = `Te queda el ${Math.max(0, 100 - Math.round(worst.usedPercent))} %${at ? ` · ${(weekday ??= new Intl.DateTimeFormat(LOCALE, { weekday: "long" })).format(at)} ${hourMinute(at)}` : ""}`;
  } else if (f.report?.quotaUnavailable) line = "Sin consulta de cuota";
  else if (f.report?.error) line = "Sin datos de cuota";
  const tip = signedOut
    ? "Sin sesión: conéctalo en Agentes"
    : f.agent === "ollama"
      ? "Local, sin límite de uso"
      : worst
        ? `${Math.round(worst.usedPercent)}% usado · ${windowLabel(worst)}`
        : f.report?.error
          ? describe(f.report.error)
          : waitedLong && !f.report
            ? NO_QUOTA_READING
            : "Consultando la cuota…";
  return {
    line,
    bar: worst ? Math.min(100, Math.max(0, worst.usedPercent)) : null,
    tooltip: `${agentName(f.agent as never)}: ${tip}`,
  };
}

// ---- "Uso y cuota": the day's runs ----------------------------------------------

/** One run of today as the data layer lists it. */
export interface DayRun {
  ok?: unknown;
  agent?: unknown;
  input_tokens?: unknown;
  cached_tokens?: unknown;
  output_tokens?: unknown;
  code_graph?: unknown;
}

const num = (v: unknown): number | null => (typeof v === "number" && Number.isFinite(v) ? v : null);
const hasTokens = (r: DayRun) => num(r.input_tokens) !== null || num(r.output_tokens) !== null;

/** Token counts in the compact form: millions, no decimals for thousands, a blank before the unit. */
export const compactTokens = (n: number) => formatCount(Math.round(n), true, 0, " ");

export type TokenColumns = "unknown" | "yes" | "no";

/** Why "Tokens de hoy" asks to run the schema again, or null when the figures can show. */
export function tokensNotice(runs: readonly DayRun[], columns: TokenColumns): string | null {
  const tail = "vuelve a correr db/schema.sql en el SQL Editor de Supabase (agrega columnas, no borra datos).";
  if (columns === "no") return `La base todavía no tiene dónde guardarlos: ${tail}`;
  if (columns !== "yes" && runs.length > 0 && !runs.some(hasTokens))
    return `Todavía no hay ejecuciones con tokens hoy. Si no lo has hecho, ${tail}`;
  return null;
}

export interface TokenRow {
  agent: string;
  description: string;
  value: string;
}

/** Per agent (in the given order) with runs carrying tokens today. */
export function tokenRows(runs: readonly DayRun[], order: readonly string[]): TokenRow[] {
  const rows: TokenRow[] = [];
  for (const agent of order) {
    const mine = runs.filter((r) => r.agent === agent && hasTokens(r));
    if (mine.length === 0) continue;
    const sum = (k: keyof DayRun) => mine.reduce((t, r) => t + (num(r[k]) ?? 0), 0);
    rows.push({
      agent,
      description: `${mine.length} ejecuciones · promedio ${compactTokens(Math.round(sum("input_tokens") / mine.length))} de entrada`,
      value: `entrada ${compactTokens(sum("input_tokens"))} (caché ${compactTokens(sum("cached_tokens"))}) · salida ${compactTokens(sum("output_tokens"))}`,
    });
  }
  return rows;
}

/** "con {} ({}) · sin {} ({})" when today's runs with tokens include some with the code map and some without. */
export function codeMapComparison(runs: readonly DayRun[]): string | null {
  const withTokens = runs.filter(hasTokens);
  const withMap = withTokens.filter((r) => r.code_graph === true);
  const without = withTokens.filter((r) => r.code_graph !== true);
  if (withMap.length === 0 || without.length === 0) return null;
  const mean = (rs: DayRun[]) => compactTokens(Math.round(rs.reduce((t, r) => t + (num(r.input_tokens) ?? 0), 0) / rs.length));
  return `con ${mean(withMap)} (${withMap.length}) · sin ${mean(without)} (${without.length})`;
}

/** "Por agente": the plan text beside an installed agent's name. */
export function planText(f: QuotaFacts, plan: string | null, waitedLong = false): string {
  if (f.agent === "ollama") return "Local · sin límite";
  if (plan) return plan;
  if (windowsForModel(f.report, f.model).length > 0) return "Suscripción";
  if (f.report?.error) return describeFailure(f.report.error);
  return waitedLong ? NO_QUOTA_READING : "Leyendo cuota…";
}
