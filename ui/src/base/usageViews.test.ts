import { describe, expect, it } from "vitest";
import type { AgentInfo } from "./agentCatalog";
import { readUsageReport } from "./usage";
import {
  agentCardView,
  codeMapComparison,
  isConnected,
  quotaCardLines,
  quotaShort,
  refreshLinkText,
  tokenRows,
  tokensNotice,
  type QuotaFacts,
} from "./usageViews";

const info = (usage: boolean): AgentInfo => ({ id: "claude", installed: true, enabled: true, capabilities: { usage } });
const allowed = { loggedIn: true, subscription: true, access: { state: "allowed", code: null } };
const facts = (agent: string, answer: unknown, over: Partial<QuotaFacts> = {}): QuotaFacts => ({
  agent,
  info: info(true),
  auth: allowed,
  report: answer === undefined ? undefined : readUsageReport(agent, answer, 0),
  model: null,
  ...over,
});
const window = (usedPercent: number, windowMins = 300) => ({ id: "w", scope: null, windowMins, usedPercent, resetsAt: null });

describe("connected", () => {
  it.each([
    ["claude", allowed, true],
    ["claude", { ...allowed, loggedIn: false }, false],
    ["claude", { ...allowed, subscription: false }, false],
    ["claude", { access: { state: "allowed" } }, false],
    ["ollama", { access: { state: "allowed" } }, true],
    ["qwen", { access: { state: "allowed" } }, true],
    ["claude", { ...allowed, access: { state: "restricted" } }, false],
    ["claude", undefined, false],
  ])("%s with %j: %s", (agent, auth, connected) => {
    expect(isConnected(agent, info(true), auth)).toBe(connected);
  });
});

describe("agents screen quota texts", () => {
  it.each([
    ["Muse without a query", facts("muse", { plan: "Cuenta de Meta", windows: [], quotaUnavailable: true }), "sin consulta"],
    ["no usage capability", facts("kimi", undefined, { info: info(false) }), "sin consulta"],
    ["Ollama", facts("ollama", { plan: "local", windows: [] }), "local"],
    ["an API-key agent", facts("vibe", { plan: "API propia", windows: [] }), "por consumo"],
    ["signed out", facts("claude", { windows: [window(10)] }, { auth: { ...allowed, loggedIn: false } }), "sin datos"],
    ["a worst window", facts("claude", { windows: [window(40), window(99.6, 10080)] }), "100% · Semana"],
    ["an error", facts("codex", { windows: [], error: "tiempo agotado" }), "sin datos"],
    ["no report yet", facts("codex", undefined), "…"],
  ])("%s: %s", (_what, f, text) => {
    expect(quotaShort(f)).toBe(text);
  });

  it("a Muse report (no query, no error) shows no hint line and no reading", () => {
    const f = facts("muse", { plan: "Cuenta de Meta", windows: [], quotaUnavailable: true });
    expect(quotaCardLines(f, null)).toEqual([]);
  });

  it("Antigravity outside its server shows its notice as the hint", () => {
    const f = facts("antigravity", { windows: [], error: "La cuota automática de Antigravity no está disponible", quotaUnavailable: true });
    expect(quotaCardLines(f, null)).toEqual([{ kind: "hint", text: "La cuota automática de Antigravity no está disponible" }]);
  });

  it.each([
    ["ollama", "Local · sin límite de cuota"],
    ["opencode", "Este agente cobra por consumo en tu cuenta del proveedor: no tiene cuota de suscripción que mostrar."],
  ])("%s: %s", (agent, text) => {
    expect(quotaCardLines(facts(agent, { windows: [] }), null)).toEqual([{ kind: "text", text }]);
  });

  it("windows show what is left and when they start over; a connected agent without a reading says so", () => {
    const now = Date.UTC(2025, 0, 1, 10, 0);
    const resetsAt = new Date(now + 125 * 60_000).toISOString();
    const f = facts("claude", { windows: [{ ...window(30.4), resetsAt }, window(120, 10080)] });
    expect(quotaCardLines(f, null, now)).toEqual([
      { kind: "window", left: "Te queda el 70 % · 5 h", right: "Se reinicia en 2 h 5 min", fill: 69.6 },
      { kind: "window", left: "Te queda el 0 % · Semana", right: null, fill: 0 },
    ]);
    expect(quotaCardLines(facts("codex", undefined), null)).toEqual([{ kind: "text", text: "Aún no hay lectura de cuota." }]);
    expect(quotaCardLines(facts("codex", { windows: [], error: "[USAGE_X] Falló" }), null)).toEqual([{ kind: "text", text: "Falló" }]);
    expect(quotaCardLines(facts("claude", undefined, { auth: undefined }), null)).toEqual([
      { kind: "text", text: "No disponible hasta que vuelvas a conectar." },
    ]);
    expect(quotaCardLines(facts("kimi", undefined, { info: info(false) }), "Esta operación no está habilitada")).toEqual([
      { kind: "text", text: "Esta operación no está habilitada" },
    ]);
  });

  it("the refresh link shows the time of the latest report", () => {
    expect(refreshLinkText({})).toBe("Actualizar cuota");
    const at = (h: number, m: number) => new Date(2025, 0, 1, h, m).getTime();
    const usage = {
      claude: readUsageReport("claude", {}, at(9, 5)),
      codex: readUsageReport("codex", {}, at(8, 59)),
    };
    expect(refreshLinkText(usage)).toBe("Actualizar cuota · 9:05");
  });
});

describe("the thread card's rows", () => {
  it.each([
    ["signed out", facts("claude", { windows: [window(10)] }, { auth: { loggedIn: false } }), null, "Claude: Sin sesión: conéctalo en Agentes"],
    ["Ollama", facts("ollama", { plan: "local", windows: [] }), "Local · sin cuota", "Ollama: Local, sin límite de uso"],
    ["a worst window", facts("codex", { windows: [window(40.2)] }), "Te queda el 60 %", "Codex: 40% usado · 5 h"],
    ["no query", facts("muse", { windows: [], quotaUnavailable: true }), "Sin consulta de cuota", "Muse Code: Consultando la cuota…"],
    ["an error", facts("codex", { windows: [], error: "[X_Y] sin red" }), "Sin datos de cuota", "Codex: sin red"],
  ])("%s", (_what, f, line, tooltip) => {
    const view = agentCardView(f);
    expect(view.line).toBe(line);
    expect(view.tooltip).toBe(tooltip);
  });

  it("the reset moment reads as weekday and time; the bar is kept within 0 and 100", () => {
    const resetsAt = new Date(2025, 0, 3, 7, 5).toISOString(); // a Friday
    const view = agentCardView(facts("claude", { windows: [{ ...window(130), resetsAt }] }));
    expect(view.line).toBe("Te queda el 0 % · viernes 7:05");
    expect(view.bar).toBe(100);
  });
});

describe("Uso y cuota: today's tokens", () => {
  const runs = [
    { agent: "claude", ok: true, input_tokens: 1_500_000, cached_tokens: 1_000_000, output_tokens: 2_000, code_graph: true },
    { agent: "claude", ok: false, input_tokens: 500_000, cached_tokens: null, output_tokens: 1_000, code_graph: false },
    { agent: "codex", ok: true },
  ];

  it("asks to run the schema again when the backend lacks the columns or no run of today has tokens", () => {
    expect(tokensNotice(runs, "no")).toBe(
      "La base todavía no tiene dónde guardarlos: vuelve a correr db/schema.sql en el SQL Editor de Supabase (agrega columnas, no borra datos).",
    );
    expect(tokensNotice([{ agent: "codex" }], "unknown")).toMatch(/^Todavía no hay ejecuciones con tokens hoy\. Si no lo has hecho, vuelve/);
    expect(tokensNotice([{ agent: "codex" }], "yes")).toBeNull();
    expect(tokensNotice([], "unknown")).toBeNull();
    expect(tokensNotice(runs, "unknown")).toBeNull();
  });

  it("sums per agent in the given order and compares runs with and without the code map", () => {
    expect(tokenRows(runs, ["codex", "claude"])).toEqual([
      { agent: "claude", description: "2 ejecuciones · promedio 1.0 M de entrada", value: "entrada 2.0 M (caché 1.0 M) · salida 3 k" },
    ]);
    expect(codeMapComparison(runs)).toBe("con 1.5 M (1) · sin 500 k (1)");
    expect(codeMapComparison(runs.slice(0, 1))).toBeNull();
  });
});
