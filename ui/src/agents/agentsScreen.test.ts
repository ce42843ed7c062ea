import { describe, expect, it } from "vitest";
import type { AgentId, AgentInfo } from "../base/agentCatalog";
import type { UsageReport } from "../base/usage";
import { defaultAgentSettings } from "../session/agentSettings";
import { listedAgents, rowStatus, type RowFacts } from "./agentsScreen";

const CAPS = { install: true, update: true, usage: true, modelList: true, sessionStatus: true };
const info = (id: AgentId, over: Partial<AgentInfo> = {}): AgentInfo => ({ id, installed: true, enabled: true, capabilities: CAPS, ...over });
const allowed = (over: Record<string, unknown> = {}) => ({ loggedIn: true, subscription: true, access: { state: "allowed" }, ...over });
const exhausted: UsageReport = {
  agent: "claude",
  plan: "max",
  windows: [{ id: "seven_day", scope: null, windowMins: 10080, usedPercent: 100, resetsAt: null }],
  error: null,
  sessionExpired: false,
  outdated: false,
  quotaUnavailable: false,
  fetchedAt: 0,
} as UsageReport;

const facts = (over: Partial<RowFacts>): RowFacts => ({
  agent: "claude",
  info: info("claude"),
  auth: allowed(),
  report: undefined,
  settings: defaultAgentSettings("claude"),
  job: undefined,
  working: false,
  capped: false,
  ...over,
});

describe("agent row status", () => {
  it.each([
    ["disabled by detection, even while working", { info: info("claude", { enabled: false }), working: true }, "Acceso restringido", "error"],
    ["restricted access", { auth: allowed({ access: { state: "restricted" } }) }, "Acceso restringido", "error"],
    ["a storage error", { auth: allowed({ access: { state: "storageError" } }) }, "Error de almacenamiento", "error"],
    ["no detection yet", { info: undefined }, "Detectando…", "warn"],
    ["working, even if paused", { working: true, settings: { ...defaultAgentSettings("claude"), paused: true } }, "Trabajando", "ok"],
    ["being updated", { job: { kind: "updating" } }, "Actualizando…", "warn"],
    ["being installed", { info: info("claude", { installed: false }), job: { kind: "installing", line: "" } }, "Instalando…", "warn"],
    ["queued to install", { info: info("claude", { installed: false }), job: { kind: "queued" } }, "En espera de instalarse", "warn"],
    ["not installed", { info: info("claude", { installed: false }) }, "No instalado", "off"],
    ["sign-in not known yet", { auth: undefined }, "Revisando sesión…", "warn"],
    ["sign-in unconfirmed", { auth: allowed({ loggedIn: null }) }, "Sesión sin confirmar", "warn"],
    ["signed out", { auth: allowed({ loggedIn: false }) }, "Sin sesión", "error"],
    ["an API-key agent without its key", { agent: "vibe", info: info("vibe"), auth: allowed({ loggedIn: false }) }, "Falta API key", "error"],
    ["without subscription", { auth: allowed({ subscription: false }) }, "Con API key", "error"],
    ["capped, before disabled", { capped: true, settings: { ...defaultAgentSettings("claude"), enabled: false } }, "Tope de consumo alcanzado", "error"],
    ["disabled in settings", { settings: { ...defaultAgentSettings("claude"), enabled: false } }, "Desactivado", "off"],
    ["paused", { settings: { ...defaultAgentSettings("claude"), paused: true } }, "En pausa", "off"],
    ["out of quota", { report: exhausted }, "Sin cuota", "error"],
    ["ready", {}, "Disponible", "ok"],
  ] as const)("%s", (_, over, text, tone) => {
    expect(rowStatus(facts(over as Partial<RowFacts>))).toEqual({ text, tone });
  });
});

describe("listed agents", () => {
  const settings = (patch: Partial<Record<AgentId, object>>) => {
    const out: Record<string, ReturnType<typeof defaultAgentSettings>> = {};
    for (const id of ["claude", "codex", "antigravity", "ollama", "qwen", "vibe", "kimi"] as AgentId[])
      out[id] = { ...defaultAgentSettings(id), ...(patch[id] ?? {}) };
    return out;
  };

  it.each([
    ["the three main agents by default", {}, {}, false, ["claude", "codex", "antigravity"]],
    ["a removed main agent goes", { codex: { removed: true } }, {}, false, ["claude", "antigravity"]],
    ["an enabled agent and one with a key join", { ollama: { enabled: true } }, { vibe: true }, false, ["claude", "codex", "antigravity", "ollama", "vibe"]],
    ["a removed agent stays out despite its key", { vibe: { removed: true } }, { vibe: true }, false, ["claude", "codex", "antigravity"]],
    ["candidates while shown", {}, {}, true, ["claude", "codex", "antigravity", "kimi", "grok"]],
  ] as const)("%s", (_, patch, ownKeys, candidatesShown, expected) => {
    expect(listedAgents({ settings: settings(patch), ownKeys, candidatesShown })).toEqual(expected);
  });
});
