import { graphify } from "../graph/graphifyPreparation";
import { organizations } from "../session/orgStore";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { AgentId, AgentInfo } from "../base/agentCatalog";
import { AccountCalls } from "../ipc/accountCalls";
import { FakeIpc, IDENTITY } from "../test/fakeIpc";
import {
  ACCOUNT_CHECK_MS,
  AUTO_INSTALL_ALLOWED,
  AUTO_INSTALL_LIMIT_MS,
  AUTO_UPDATE_EVERY_MS,
  AUTOINSTALL_KEY,
  AutoJobs,
  INSTALL_FAILED,
  UPDATE_NOTICE_KEY,
} from "./backgroundJobsAuto";
import { compareVersions, displayedVersion } from "../base/versions";
import { updateNotice } from "./backgroundJobsNotice";

const ALL = { install: true, update: true, sessionStatus: true, usage: true };
const OTHER = { userId: IDENTITY.userId, generation: IDENTITY.generation + 1 };

function inventory(installed: Partial<Record<AgentId, boolean>> = {}) {
  return (["claude", "codex", "antigravity"] as const).map((id) => ({
    id,
    installed: installed[id] === true,
    enabled: true,
    capabilities: ALL,
  }));
}

async function setup(ipc: FakeIpc, busy = () => false) {
  ipc.on("detect_agents", () => inventory());
  const calls = new AccountCalls(ipc);
  calls.setCurrentIdentity(IDENTITY);
  await calls.detectAgents();
  return { calls, auto: new AutoJobs(calls, window.localStorage, busy) };
}

const done = (ipc: FakeIpc, agent: string, text: string, identity = IDENTITY) =>
  ipc.emit("install-done", { identity, agent, text });

beforeEach(() => {
  vi.useFakeTimers();
  window.localStorage.clear();
});

afterEach(() => {
  vi.useRealTimers();
});

describe("automatic install", () => {
  it("installs only what was never seen on this machine, and remembers what it installed", async () => {
    const ipc = new FakeIpc().on("install_cli", () => null);
    window.localStorage.setItem(AUTOINSTALL_KEY, JSON.stringify(["codex"]));
    const { auto } = await setup(ipc);
    const installed: string[] = [];
    // Antigravity removed by the user counts as present; codex was seen once and is gone now.
    const run = auto.autoInstall({
      present: { claude: false, codex: false, antigravity: true },
      onInstalled: (a) => installed.push(a),
    });
    await vi.advanceTimersByTimeAsync(0);
    expect(ipc.callsOf("install_cli")).toEqual([{ agent: "claude", identity: IDENTITY }]);
    expect(auto.jobsOf(IDENTITY).claude).toMatchObject({ kind: "installing", line: "Descargando el instalador oficial…" });
    ipc.emit("install-output", { identity: IDENTITY, agent: "claude", text: "added 3 packages" });
    expect(auto.jobsOf(IDENTITY).claude).toMatchObject({ kind: "installing", line: "added 3 packages" });
    done(ipc, "codex", "ok");
    done(ipc, "claude", "ok");
    await run;
    expect(installed).toEqual(["claude"]);
    expect(auto.jobsOf(IDENTITY)).toEqual({ claude: { kind: "ok" } });
    expect(JSON.parse(window.localStorage.getItem(AUTOINSTALL_KEY)!).sort()).toEqual(["antigravity", "claude", "codex"]);

    // Uninstalled outside Savrun later: never installed automatically again.
    await auto.autoInstall({ present: {}, onInstalled: (a) => installed.push(a) });
    expect(ipc.callsOf("install_cli")).toHaveLength(1);
  });

  it("gives Antigravity no state at all when it is not allowed", async () => {
    const ipc = new FakeIpc().on("install_cli", () => null);
    const { auto } = await setup(ipc);
    const run = auto.autoInstall({ present: { claude: true, codex: true }, onInstalled: () => undefined, allowed: AUTO_INSTALL_ALLOWED });
    await run;
    expect(ipc.callsOf("install_cli")).toEqual([]);
    expect(auto.jobsOf(IDENTITY)).toEqual({});
  });

  it("a sign-out ends the wait within 500 ms and leaves nothing for the next account", async () => {
    const ipc = new FakeIpc().on("install_cli", () => null);
    const { calls, auto } = await setup(ipc);
    let ended = false;
    void auto.autoInstall({ present: { antigravity: true }, onInstalled: () => undefined }).then(() => (ended = true));
    await vi.advanceTimersByTimeAsync(0);
    expect(ipc.callsOf("install_cli")).toHaveLength(1);
    calls.setCurrentIdentity(null);
    await vi.advanceTimersByTimeAsync(ACCOUNT_CHECK_MS);
    expect(ended).toBe(true);
    // Codex never started: the run stopped with the account.
    expect(ipc.callsOf("install_cli")).toHaveLength(1);
    calls.setCurrentIdentity(OTHER);
    expect(auto.jobsOf(OTHER)).toEqual({});
    done(ipc, "claude", "ok", OTHER);
    expect(auto.jobsOf(OTHER)).toEqual({});
  });

  it("without an install-done the install counts as failed after its limit", async () => {
    const ipc = new FakeIpc().on("install_cli", () => null);
    const { auto } = await setup(ipc);
    const run = auto.autoInstall({ present: { codex: true, antigravity: true }, onInstalled: () => undefined });
    await vi.advanceTimersByTimeAsync(AUTO_INSTALL_LIMIT_MS - 1);
    expect(auto.jobsOf(IDENTITY).claude?.kind).toBe("installing");
    await vi.advanceTimersByTimeAsync(1);
    await run;
    expect(auto.jobsOf(IDENTITY).claude).toEqual({ kind: "failed", error: INSTALL_FAILED });
    expect(window.localStorage.getItem(AUTOINSTALL_KEY)).not.toContain("claude");
  });

  it("a refused call shows its reason", async () => {
    const ipc = new FakeIpc().on("install_cli", () => Promise.reject("[SETUP_CLI_NOT_INSTALLED] El CLI no está instalado"));
    const { auto } = await setup(ipc);
    await auto.autoInstall({ present: { codex: true, antigravity: true }, onInstalled: () => undefined });
    expect(auto.jobsOf(IDENTITY).claude).toEqual({ kind: "failed", error: "El CLI no está instalado" });
  });
});

describe("automatic update", () => {
  const answer = { before: "2.0.14 (Claude Code)", after: "2.0.15 (Claude Code)" };

  it("runs again for an agent only after a day unless forced", async () => {
    const ipc = new FakeIpc().on("update_cli", () => answer);
    const { auto } = await setup(ipc);
    const updated: string[] = [];
    const daily = () => auto.autoUpdate({ agents: ["claude"], canRun: () => true, onUpdated: (a) => updated.push(a) });
    await daily();
    expect(auto.jobsOf(IDENTITY).claude).toEqual({ kind: "updated", version: "2.0.15 (Claude Code)" });
    await vi.advanceTimersByTimeAsync(AUTO_UPDATE_EVERY_MS - 1);
    await daily();
    expect(ipc.callsOf("update_cli")).toHaveLength(1);
    await auto.autoUpdate({ agents: ["claude"], canRun: () => true, onUpdated: () => undefined, force: true });
    expect(ipc.callsOf("update_cli")).toHaveLength(2);
    await vi.advanceTimersByTimeAsync(1);
    await daily();
    expect(ipc.callsOf("update_cli")).toHaveLength(2);
    await vi.advanceTimersByTimeAsync(AUTO_UPDATE_EVERY_MS);
    await daily();
    expect(ipc.callsOf("update_cli")).toHaveLength(3);
    expect(updated).toEqual(["claude", "claude"]);
  });

  it("waits while work runs, and only a forced failure leaves a trace", async () => {
    let fail = true;
    const ipc = new FakeIpc().on("update_cli", () => (fail ? Promise.reject("[SETUP_UPDATE] npm error 404") : answer));
    const { auto } = await setup(ipc);
    await auto.autoUpdate({ agents: ["claude", "codex"], canRun: () => false, onUpdated: () => undefined });
    expect(ipc.callsOf("update_cli")).toEqual([]);

    await auto.autoUpdate({ agents: ["claude"], canRun: () => true, onUpdated: () => undefined });
    expect(auto.jobsOf(IDENTITY)).toEqual({});
    await auto.autoUpdate({ agents: ["claude"], canRun: () => true, onUpdated: () => undefined, force: true });
    expect(auto.jobsOf(IDENTITY).claude).toEqual({ kind: "failed", error: "No se pudo actualizar: npm error 404" });
    // The silent failure stored no time: the next daily run tries again.
    fail = false;
    await auto.autoUpdate({ agents: ["claude"], canRun: () => true, onUpdated: () => undefined });
    expect(ipc.callsOf("update_cli")).toHaveLength(3);
  });

  it("several outdated usage answers of one account and agent make one forced update", async () => {
    const ipc = new FakeIpc().on("update_cli", () => answer);
    const { auto } = await setup(ipc);
    const { BackgroundJobs } = await import("../session/backgroundJobs");
    const { SettingsStore } = await import("../session/settings");
    const { StartGate } = await import("../session/startGate");
    const { signedInStatus } = await import("../test/fakeIpc");
    ipc
      .on("account_status", () => signedInStatus())
      .on("cancel_all_runs", () => null)
      .on("db_status", () => ({ configured: true, host: "h", error: null }))
      .on("agent_auth", () => ({ loggedIn: true }))
      .on("agent_usage", () => ({ outdated: true }))
      .on("detect_agents", () => [{ id: "claude", installed: true, enabled: true, capabilities: ALL }]);
    const settings = new SettingsStore(window.localStorage);
    const gate = new StartGate(ipc, settings, window.localStorage);
    const jobs = new BackgroundJobs(gate, settings, window, organizations, graphify);
    const forced = new AutoJobs(gate.calls, window.localStorage, () => false);
    jobs.attachUpdater(forced);
    jobs.start();
    await gate.start();
    await vi.advanceTimersByTimeAsync(0);
    await jobs.refreshUsage(["claude"]);
    await jobs.refreshUsage(["claude"]);
    await vi.advanceTimersByTimeAsync(0);
    jobs.stop();
    expect(ipc.callsOf("update_cli")).toHaveLength(1);
    expect(forced.jobsOf(gate.currentIdentity).claude).toEqual({ kind: "updated", version: answer.after });
    expect(auto.jobsOf(IDENTITY)).toEqual({});
  });
});

describe("update notices", () => {
  const info = (id: AgentId, version: string, installed = true): AgentInfo => ({ id, installed, version, enabled: true });
  const agents = {
    claude: info("claude", "2.0.14 (Claude Code)"),
    codex: info("codex", "codex-cli 0.46.0"),
    ollama: info("ollama", "ollama version is 0.12.3"),
    qwen: info("qwen", "0.25.3", false),
  };
  const latest = { claude: "2.0.14", codex: "0.47.0", ollama: "0.12.4", qwen: "0.26.0" };

  it("shows the first qualifying agent, moves on when dismissed, and returns for a newer version", async () => {
    const { auto } = await setup(new FakeIpc());
    const shown = (l = latest) =>
      updateNotice({ latest: l, agents, removed: () => false, dismissed: auto.getSnapshot().dismissed })?.text ?? null;
    // Claude Code is current; Qwen Code is not installed.
    expect(shown()).toBe("Hay una versión nueva de Codex: 0.47.0.");
    auto.dismissNotice("codex", "0.47.0");
    expect(shown()).toBe("Hay una versión nueva de Ollama: 0.12.4.");
    auto.dismissNotice("ollama", "0.12.4");
    expect(shown()).toBeNull();
    expect(shown({ ...latest, codex: "0.48.0" })).toBe("Hay una versión nueva de Codex: 0.48.0.");
    // Stored for the next window.
    expect(JSON.parse(window.localStorage.getItem(UPDATE_NOTICE_KEY)!)).toEqual({ codex: "0.47.0", ollama: "0.12.4" });
    expect(updateNotice({ latest, agents, removed: (a) => a === "codex", dismissed: {} })?.agent).toBe("ollama");
  });

  it("compares versions part by part and only digits and dots", () => {
    const cases: Array<[string, string, number | null]> = [
      ["1.2", "1.2.0", 0],
      ["1.10.0", "1.9.9", 1],
      ["0.9", "1", -1],
      ["1.2.3-beta", "1.2.3", null],
      ["", "1", null],
    ];
    for (const [a, b, expected] of cases) expect(compareVersions(a, b), `${a} vs ${b}`).toBe(expected);
    expect(displayedVersion("codex-cli 0.46.0")).toBe("0.46.0");
    expect(displayedVersion("build 7")).toBeNull();
  });
});
