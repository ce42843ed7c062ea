import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { deferred, FakeIpc, IDENTITY, signedInStatus } from "../test/fakeIpc";
import { BackgroundJobs, ORGS_EVERY_MS, ORGS_FOCUS_MIN_MS, USAGE_EVERY_MS } from "./backgroundJobs";
import { SettingsStore } from "./settings";
import { StartGate } from "./startGate";

let jobs: BackgroundJobs | null = null;

beforeEach(() => {
  vi.useFakeTimers();
});

afterEach(() => {
  jobs?.stop();
  jobs = null;
  vi.useRealTimers();
});

function setup(ipc: FakeIpc) {
  ipc
    .on("account_status", () => signedInStatus())
    .on("cancel_all_runs", () => null)
    .on("db_status", () => ({ configured: true, host: "h", error: null }))
    .on("detect_agents", () => [
      { id: "claude", installed: true, enabled: true, capabilities: { sessionStatus: true, usage: true } },
      { id: "codex", installed: false, enabled: true, capabilities: { sessionStatus: true, usage: true } },
    ]);
  const settings = new SettingsStore(window.localStorage);
  const gate = new StartGate(ipc, settings, window.localStorage);
  jobs = new BackgroundJobs(ipc, gate, settings, window);
  jobs.start();
  return { gate, settings, jobs };
}

describe("background jobs", () => {
  it("asks for sign-in state and usage of installed agents, then usage every five minutes", async () => {
    const ipc = new FakeIpc()
      .on("agent_auth", () => ({ loggedIn: true }))
      .on("agent_usage", () => ({ outdated: true }))
      .on("graph_install", () => null);
    const { gate, jobs } = setup(ipc);
    await gate.start();
    await vi.advanceTimersByTimeAsync(0);
    expect(ipc.callsOf("agent_auth")).toEqual([{ agent: "claude", force: false, identity: IDENTITY }]);
    expect(ipc.callsOf("agent_usage")).toEqual([{ agent: "claude", identity: IDENTITY }]);
    expect(jobs.getSnapshot().outdated).toEqual(["claude"]);

    await vi.advanceTimersByTimeAsync(USAGE_EVERY_MS);
    expect(ipc.callsOf("agent_usage")).toHaveLength(2);
  });

  it("a usage answer reporting an expired session checks the sign-in state again", async () => {
    const ipc = new FakeIpc()
      .on("agent_auth", () => ({ loggedIn: true }))
      .on("agent_usage", () => ({ sessionExpired: true }));
    const { gate } = setup(ipc);
    await gate.start();
    await vi.advanceTimersByTimeAsync(0);
    expect(ipc.callsOf("agent_auth").map((a) => a.force)).toEqual([false, true]);
  });

  it("prepares the code-map tool once per identity, and keeps only its own progress", async () => {
    const ipc = new FakeIpc().on("graph_install", () => null);
    const { gate, jobs } = setup(ipc);
    await gate.start();
    await vi.advanceTimersByTimeAsync(0);
    await gate.checkDatabase();
    expect(ipc.callsOf("graph_install")).toEqual([{ identity: IDENTITY }]);

    ipc.emit("graph-install", { identity: { ...IDENTITY, generation: 9 }, text: "ajena" });
    ipc.emit("graph-install", { identity: IDENTITY, text: "Instalando uv…" });
    expect(jobs.getSnapshot().graphInstall).toBe("Instalando uv…");
  });

  it("does not prepare the code map when the setting is off", async () => {
    const ipc = new FakeIpc().on("graph_install", () => null);
    window.localStorage.setItem(`savrun.settings.v2:${IDENTITY.userId}`, JSON.stringify({ codeGraph: false }));
    const { gate } = setup(ipc);
    await gate.start();
    await vi.advanceTimersByTimeAsync(0);
    expect(ipc.callsOf("graph_install")).toEqual([]);
  });

  it("drops an answer that arrives after the account changed", async () => {
    const usage = deferred();
    const ipc = new FakeIpc().on("agent_auth", () => ({ loggedIn: true })).on("agent_usage", () => usage.promise);
    const { gate, jobs } = setup(ipc);
    await gate.start();
    await vi.advanceTimersByTimeAsync(0);
    gate.resetToSignedOut();
    usage.resolve({ used: 5 });
    await vi.advanceTimersByTimeAsync(0);
    expect(jobs.getSnapshot().usage).toEqual({});
  });

  it("reads the latest agent versions when ready, then hourly", async () => {
    const ipc = new FakeIpc().on("latest_agent_versions", () => [{ agent: "claude", version: "2.1.0" }]);
    const { gate, jobs } = setup(ipc);
    await gate.start();
    await vi.advanceTimersByTimeAsync(0);
    expect(jobs.getSnapshot().latestVersions).toEqual({ claude: "2.1.0" });
    await vi.advanceTimersByTimeAsync(3_600_000);
    expect(ipc.callsOf("latest_agent_versions")).toHaveLength(2);
  });
});

describe("organizations refresh", () => {
  it("refreshes at sign-in, on focus at most once a minute, every five minutes, and with nobody after sign-out", async () => {
    const ipc = new FakeIpc().on("agent_auth", () => ({ loggedIn: true })).on("agent_usage", () => ({}));
    ipc
      .on("account_status", () => signedInStatus())
      .on("account_sign_out", () => null)
      .on("cancel_all_runs", () => null)
      .on("db_status", () => ({ configured: true, host: "h", error: null }))
      .on("detect_agents", () => []);
    const settings = new SettingsStore(window.localStorage);
    const gate = new StartGate(ipc, settings, window.localStorage);
    const orgs = { refresh: vi.fn(async (_user: string | null) => undefined), connect: vi.fn() };
    jobs = new BackgroundJobs(ipc, gate, settings, window, orgs);
    jobs.start();
    expect(orgs.connect).toHaveBeenCalledWith(gate.calls);
    const users = () => orgs.refresh.mock.calls.map((c) => c[0]);
    await gate.start();
    await vi.advanceTimersByTimeAsync(0);
    expect(users().filter((u) => u !== null)).toEqual([IDENTITY.userId]);

    window.dispatchEvent(new Event("focus"));
    expect(users().filter((u) => u !== null)).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(ORGS_FOCUS_MIN_MS);
    window.dispatchEvent(new Event("focus"));
    window.dispatchEvent(new Event("focus"));
    expect(users().filter((u) => u !== null)).toHaveLength(2);

    await vi.advanceTimersByTimeAsync(ORGS_EVERY_MS - ORGS_FOCUS_MIN_MS);
    expect(users().filter((u) => u !== null)).toHaveLength(3);
    // The tick lifted the focus limit.
    window.dispatchEvent(new Event("focus"));
    expect(users().filter((u) => u !== null)).toHaveLength(4);

    await gate.signOut();
    await vi.advanceTimersByTimeAsync(0);
    expect(users().at(-1)).toBeNull();
    const count = users().length;
    await vi.advanceTimersByTimeAsync(ORGS_EVERY_MS);
    window.dispatchEvent(new Event("focus"));
    expect(users()).toHaveLength(count);
  });
});
