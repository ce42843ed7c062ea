import { describe, expect, it } from "vitest";
import {
  isExhausted,
  planLabel,
  quotaBrief,
  quotaPct,
  quotaSnapshot,
  quotaSummary,
  readUsageReport,
  resetCountdown,
  resetDate,
  windowLabel,
  worstWindow,
  type UsageWindow,
} from "./usage";

const win = (w: Partial<UsageWindow>): UsageWindow => ({ id: "w", scope: null, windowMins: null, usedPercent: 0, resetsAt: null, ...w });
const report = (agent: string, windows: Partial<UsageWindow>[], extra: Record<string, unknown> = {}) =>
  readUsageReport(agent, { agent, plan: null, windows: windows.map(win), error: null, ...extra }, 0);

describe("window labels", () => {
  it.each([
    [300, null, "5 h"],
    [10080, null, "Semana"],
    [1440, null, "Día"],
    [60, null, "1 h"],
    [90, null, "2 h"],
    [null, null, "Límite"],
    [0, null, "Límite"],
    [300, "Gemini Models", "5 h · Gemini"],
    [10080, "Claude and GPT models", "Semana · Claude/GPT"],
    [10080, "Opus", "Semana · Opus"],
  ])("%s minutes, scope %s: %s", (windowMins, scope, label) => {
    expect(windowLabel({ windowMins, scope })).toBe(label);
  });
});

describe("reset countdown", () => {
  const now = Date.UTC(2025, 4, 10, 12, 0, 0);
  it.each([
    [new Date(now - 30_000).toISOString(), "ya"],
    [new Date(now + 20 * 60_000).toISOString(), "en 20 min"],
    [new Date(now + 125 * 60_000).toISOString(), "en 2 h 5 min"],
    [new Date(now + 50 * 3_600_000).toISOString(), "en 2 d 2 h"],
    [String((now + 125 * 60_000) / 1000), "en 2 h 5 min"],
    ["mañana", null],
    [null, null],
  ])("resetsAt %s gives %s", (resetsAt, text) => {
    expect(resetCountdown({ resetsAt }, now)).toBe(text);
  });

  it("digits are seconds since 1970", () => {
    expect(resetDate({ resetsAt: "1700000000" })?.toISOString()).toBe("2023-11-14T22:13:20.000Z");
  });
});

describe("worst window and exhaustion", () => {
  it("five_hour at 40 % and seven_day at 100 % make the weekly window the worst and the agent exhausted", () => {
    const r = report("claude", [
      { id: "five_hour", windowMins: 300, usedPercent: 40 },
      { id: "seven_day", windowMins: 10080, usedPercent: 100 },
    ]);
    expect(worstWindow(r, "")?.id).toBe("seven_day");
    expect(isExhausted(r, "")).toBe(true);
    expect(quotaBrief(r, "")).toEqual({ pct: 100, label: "Semana" });
    expect(quotaSummary(r, "")).toBe("5 h 40% · Semana 100%");
  });

  it("on equal shares the earlier window is the worst; no window is not exhausted", () => {
    const r = report("codex", [
      { id: "primary", usedPercent: 70 },
      { id: "secondary", usedPercent: 70 },
    ]);
    expect(worstWindow(r, null)?.id).toBe("primary");
    expect(isExhausted(report("codex", []), null)).toBe(false);
    expect(quotaBrief(undefined, null)).toBeNull();
    expect(quotaSummary(report("codex", []), null)).toBeNull();
  });

  it.each([
    ["claude-sonnet-4", true, "Claude/GPT"],
    ["  GPT-5 ", true, "Claude/GPT"],
    ["gemini-2.5-pro", false, "Gemini"],
    ["", false, "Gemini"],
  ])("Antigravity with the model %j: exhausted %s (window %s)", (model, exhausted, scope) => {
    const r = report("antigravity", [
      { id: "g", scope: "Gemini Models", usedPercent: 20 },
      { id: "c", scope: "Claude and GPT models", usedPercent: 100 },
    ]);
    expect(isExhausted(r, model)).toBe(exhausted);
    expect(windowLabel(worstWindow(r, model)!)).toBe(`Límite · ${scope}`);
  });

  it("an Antigravity report with only one family's windows uses them for any model", () => {
    const r = report("antigravity", [{ id: "c", scope: "Claude and GPT models", usedPercent: 100 }]);
    expect(isExhausted(r, "gemini-2.5-pro")).toBe(true);
  });
});

describe("plans, snapshot shares and odd answers", () => {
  it.each([
    ["claude", "max", "Plan Max"],
    ["codex", "free", "Plan Gratis"],
    ["codex", "business", "Plan business"],
    ["antigravity", "pro", "pro"],
    ["ollama", "local", null],
    ["claude", null, null],
  ])("%s with plan %s: %s", (agent, plan, label) => {
    expect(planLabel(readUsageReport(agent, { plan, windows: [] }, 0))).toBe(label);
  });

  it("the orchestrator's fields leave out agents without windows; a missing engine counts 0", () => {
    const usage = {
      claude: report("claude", [{ windowMins: 300, usedPercent: 92.4 }]),
      muse: report("muse", [], { quotaUnavailable: true }),
    };
    const snap = quotaSnapshot(usage, () => null);
    expect(snap).toEqual({ quota: { claude: "5 h 92%" }, quotaPct: { claude: { pct: 92, label: "5 h" } } });
    expect(quotaPct(snap.quotaPct, "claude")).toBe(92);
    expect(quotaPct(snap.quotaPct, "codex")).toBe(0);
  });

  it("windows without a number share are dropped and flags read only when true", () => {
    const r = readUsageReport("claude", { windows: [{ id: "x", usedPercent: "9" }, { id: "y", usedPercent: 5 }], outdated: "yes" }, 7);
    expect(r.windows.map((w) => w.id)).toEqual(["y"]);
    expect(r.outdated).toBe(false);
    expect(r.fetchedAt).toBe(7);
  });
});
