import { describe, expect, it } from "vitest";
import type { AgentId, AgentInfo } from "../base/agentCatalog";
import {
  cardView,
  copiedDetail,
  errorClass,
  progressEstimate,
  setupItems,
  summarize,
  type SetupInputs,
} from "./setupItems";

const installed = (id: AgentId): AgentInfo => ({ id, installed: true, enabled: true });
const missing = (id: AgentId): AgentInfo => ({ id, installed: false, enabled: true });

const inputs = (over: Partial<SetupInputs> = {}): SetupInputs => ({
  agents: { claude: installed("claude"), codex: installed("codex"), antigravity: installed("antigravity"), ollama: missing("ollama") },
  detected: true,
  auth: { claude: { loggedIn: true }, codex: { loggedIn: true }, antigravity: { loggedIn: true } },
  jobs: {},
  codeMap: { kind: "none" },
  codeMapOn: false,
  signingIn: null,
  ollamaSkipped: false,
  manualAgents: ["antigravity"],
  now: 1_000_000,
  ...over,
});

describe("error class of an installer's text", () => {
  it.each([
    ["npm ERR! code ENOSPC", "space"],
    ["Access is denied.", "permission"],
    ["EACCES: permission denied, mkdir '/usr/lib/node_modules'", "permission"],
    ["request to https://registry.npmjs.org timed out", "network"],
    ["connect ETIMEDOUT", "network"],
    ["Falla de red al descargar", "network"],
    ["Fallo de reducción", "unknown"],
    ["getaddrinfo ENOTFOUND registry.npmjs.org", "network"],
    // Space is checked before permission: the first match wins.
    ["no space left; access denied", "space"],
    ["exit code 1", "unknown"],
  ])("%s → %s", (text, cls) => {
    expect(errorClass(text)).toBe(cls);
  });
});

describe("progress estimate", () => {
  it.each([
    [0, 0, "download"],
    [45_000, 0.9 * (1 - Math.exp(-1)), "download"],
    [90_000, 0.9 * (1 - Math.exp(-2)), "install"],
    [150_000, 0.9 * (1 - Math.exp(-150 / 45)), "verify"],
  ])("after %i ms of 90 s", (ms, p, phase) => {
    const e = progressEstimate(ms, 90);
    expect(e.progress).toBeCloseTo(p, 6);
    expect(e.phase).toBe(phase);
  });

  it("never reaches 1 before the real end, and a clock running backwards counts as no time", () => {
    expect(progressEstimate(10 * 3_600_000, 90).progress).toBeLessThanOrEqual(0.9);
    expect(progressEstimate(-5000, 90).progress).toBe(0);
  });
});

describe("set-up items", () => {
  it.each<[string, Partial<SetupInputs>, string]>([
    ["queued", { jobs: { claude: { kind: "queued" } } }, "waiting"],
    ["installing", { jobs: { claude: { kind: "installing", line: "", startedAt: 1_000_000 - 45_000 } } }, "preparing"],
    ["failed and not there", { agents: { claude: missing("claude") }, jobs: { claude: { kind: "failed", error: "ENOSPC" } } }, "error"],
    ["failed but detected installed", { jobs: { claude: { kind: "failed", error: "ENOSPC" } }, auth: {} }, "already"],
    ["detection not answered", { detected: false, auth: {} }, "waiting"],
    ["its sign-in dialog open", { signingIn: "claude" }, "connecting"],
    ["signed in", {}, "connected"],
    ["installed now by the automatic install", { jobs: { claude: { kind: "ok" } }, auth: {} }, "ready"],
    ["installed before", { auth: { claude: { loggedIn: false } } }, "already"],
    ["not installed, no job", { agents: { claude: missing("claude") } }, "waiting"],
  ])("claude %s", (_name, over, status) => {
    expect(setupItems(inputs(over)).claude.status).toBe(status);
  });

  it("an error row carries the class and the installer's text", () => {
    const items = setupItems(inputs({ agents: { codex: missing("codex") }, jobs: { codex: { kind: "failed", error: "Access is denied" } } }));
    expect(items.codex).toMatchObject({ status: "error", errorClass: "permission", detail: "Access is denied" });
    expect(copiedDetail(items.codex)).toBe(
      "Codex: Tu equipo pidió permiso para instalar y no se concedió. Al reintentar, acepta el aviso.\nAccess is denied",
    );
  });

  it.each<[string, Partial<SetupInputs>, string]>([
    ["off in the settings", { codeMapOn: false }, "already"],
    ["on and ready", { codeMapOn: true, codeMap: { kind: "ready" } }, "already"],
    ["on and installing", { codeMapOn: true, codeMap: { kind: "installing", startedAt: 0 } }, "preparing"],
    ["on, not started", { codeMapOn: true }, "waiting"],
    ["in error, even when off", { codeMap: { kind: "error", text: "timed out" } }, "error"],
  ])("code map %s", (_name, over, status) => {
    expect(setupItems(inputs(over)).codemap.status).toBe(status);
  });

  it.each<[string, Partial<SetupInputs>, string]>([
    ["installed", { agents: { ollama: installed("ollama") } }, "already"],
    ["skipped", { ollamaSkipped: true }, "skipped"],
    ["neither", {}, "offered"],
    ["installing, even when skipped before", { ollamaSkipped: true, jobs: { ollama: { kind: "installing", startedAt: 1_000_000 - 90_000 } as never } }, "preparing"],
  ])("local models %s", (_name, over, status) => {
    expect(setupItems(inputs(over)).ollama.status).toBe(status);
  });

  it("local models preparing run on a 180-second scale", () => {
    const row = setupItems(inputs({ jobs: { ollama: { kind: "installing", startedAt: 1_000_000 - 90_000 } as never } })).ollama;
    expect(row.progress).toBeCloseTo(0.9 * (1 - Math.exp(-1)), 5);
  });
});

describe("set-up summary", () => {
  it("everything installed and signed in is settled at once and all connected", () => {
    const s = summarize(setupItems(inputs()));
    expect(s).toMatchObject({ ready: 4, total: 4, errors: 0, settled: true, allReady: true, toConnect: 0, label: "4 de 4 listos", pct: 1 });
  });

  it("the optional item never blocks, nor an Antigravity left to a manual install", () => {
    const s = summarize(setupItems(inputs({ agents: { ...inputs().agents, antigravity: missing("antigravity") } })));
    // Counted apart: the count agrees with "Todo preparado" and "Tu equipo está listo".
    expect(s).toMatchObject({ settled: true, ready: 3, total: 3, busy: 0, toConnect: 0, allReady: true, label: "3 de 3 listos" });
  });

  it("an install under way keeps it unsettled and counts its progress", () => {
    const items = setupItems(
      inputs({ agents: { ...inputs().agents, codex: missing("codex") }, jobs: { codex: { kind: "installing", line: "", startedAt: 1_000_000 } } }),
    );
    const s = summarize(items);
    expect(s).toMatchObject({ settled: false, busy: 1, ready: 3 });
    expect(s.pct).toBeCloseTo(3 / 4, 6);
  });
});

describe("floating card", () => {
  const view = (over: Partial<SetupInputs>) => {
    const items = setupItems(inputs(over));
    return cardView(items, summarize(items));
  };
  const failedCodex: Partial<SetupInputs> = {
    agents: { ...inputs().agents, codex: missing("codex") },
    jobs: { codex: { kind: "failed", error: "x" } },
  };
  it.each<[string, Partial<SetupInputs>, Record<string, unknown>]>([
    ["all done", {}, { title: "Tu equipo está listo", line: "Todos tus agentes están conectados", closable: true, detailsLabel: "Ver mi equipo" }],
    ["done, to connect", { auth: {} }, { title: "Tu equipo está listo", line: "Ya puedes conectarlos con tu cuenta" }],
    ["one error", failedCodex, { title: "Un agente necesita atención", line: "3 de 4 listos", danger: true, detailsLabel: "Revisar" }],
    [
      "Antigravity left to a manual install",
      { agents: { ...inputs().agents, antigravity: missing("antigravity") } },
      { title: "Tu equipo está listo", line: "Todos tus agentes están conectados", closable: true },
    ],
    [
      "one error beside a manual Antigravity",
      { ...failedCodex, agents: { ...failedCodex.agents, antigravity: missing("antigravity") } },
      { title: "Un agente necesita atención", line: "2 de 3 listos" },
    ],
    ["the code map alone failed: named, no agent blamed", { codeMap: { kind: "error", text: "timed out" } }, { title: "Mapa de código necesita atención", line: "3 de 4 listos", danger: true }],
    ["the code map and an agent failed", { ...failedCodex, codeMap: { kind: "error", text: "timed out" } }, { title: "Algo necesita atención", line: "2 de 4 listos" }],
    [
      "installing with an error",
      { ...failedCodex, agents: { ...failedCodex.agents, claude: missing("claude") }, jobs: { ...failedCodex.jobs, claude: { kind: "queued" } } },
      { title: "Preparando agentes", line: "2 de 4 listos · 1 con error", closable: false },
    ],
  ])("%s", (_name, over, expected) => {
    expect(view(over)).toMatchObject(expected);
  });
});
