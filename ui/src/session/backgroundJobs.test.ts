import { graphify } from "../graph/graphifyPreparation";
import { organizations } from "./orgStore";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { deferred, FakeIpc, IDENTITY, signedInStatus, USER } from "../test/fakeIpc";
import { BackgroundJobs, FOCUS_RECHECK_MIN_MS, type ForcedUpdater, ORGS_EVERY_MS, ORGS_FOCUS_MIN_MS, USAGE_EVERY_MS } from "./backgroundJobs";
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
  jobs = new BackgroundJobs(gate, settings, window, organizations, graphify);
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

    expect(await jobs.installCodeMap()).toBe(true);
    expect(ipc.callsOf("graph_install")).toHaveLength(1);
  });

  it("holds the code map's state from the preparation store: installing, then ready or the failure, and a retry", async () => {
    const pending = deferred();
    let reply: () => unknown = () => pending.promise;
    const ipc = new FakeIpc().on("graph_install", () => reply());
    const { gate, jobs } = setup(ipc);
    expect(jobs.getSnapshot().codeMap).toEqual({ kind: "none" });
    await gate.start();
    await vi.advanceTimersByTimeAsync(0);
    await gate.checkDatabase();
    expect(jobs.getSnapshot().codeMap.kind).toBe("installing");
    pending.reject("[TOOLS_UV_MISSING_AFTER_INSTALL] uv se instaló pero no aparece en la carpeta de Savrun");
    await vi.advanceTimersByTimeAsync(0);
    expect(jobs.getSnapshot().codeMap).toEqual({ kind: "error", text: "uv se instaló pero no aparece en la carpeta de Savrun" });

    reply = () => "instalado";
    expect(await jobs.installCodeMap()).toBe(true);
    expect(jobs.getSnapshot().codeMap).toEqual({ kind: "ready" });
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
    jobs = new BackgroundJobs(gate, settings, window, orgs, graphify);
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

  describe("usage refresh", () => {
    const reportOf = (used: number, extra: Record<string, unknown> = {}) => ({
      agent: "claude",
      plan: "max",
      windows: [{ id: "five_hour", scope: null, windowMins: 300, usedPercent: used, resetsAt: null }],
      error: null,
      sessionExpired: false,
      outdated: false,
      quotaUnavailable: false,
      ...extra,
    });
    const usedOf = (jobs: BackgroundJobs) => jobs.getSnapshot().usage.claude?.windows[0]?.usedPercent;

    it("of two quick refreshes of one agent only the later answer is stored, whatever arrives last", async () => {
      const answers = [deferred(), deferred(), deferred()];
      let n = 0;
      const ipc = new FakeIpc().on("agent_auth", () => ({ loggedIn: true })).on("agent_usage", () => answers[n++]!.promise);
      const { gate, jobs } = setup(ipc);
      await gate.start();
      await vi.advanceTimersByTimeAsync(0);
      answers[0]!.resolve(reportOf(5));
      await vi.advanceTimersByTimeAsync(0);
      void jobs.refreshUsage(["claude"]);
      void jobs.refreshUsage(["claude"]);
      answers[2]!.resolve(reportOf(30));
      await vi.advanceTimersByTimeAsync(0);
      answers[1]!.resolve(reportOf(20));
      await vi.advanceTimersByTimeAsync(0);
      expect(usedOf(jobs)).toBe(30);
      expect(jobs.getSnapshot().usage.claude?.fetchedAt).toBe(Date.now());
    });

    it("a failed call keeps the previous report", async () => {
      let fail = false;
      const ipc = new FakeIpc()
        .on("agent_auth", () => ({ loggedIn: true }))
        .on("agent_usage", () => (fail ? Promise.reject("[USAGE_FAILED] sin red") : reportOf(12)));
      const { gate, jobs } = setup(ipc);
      await gate.start();
      await vi.advanceTimersByTimeAsync(0);
      fail = true;
      await vi.advanceTimersByTimeAsync(USAGE_EVERY_MS);
      expect(ipc.callsOf("agent_usage")).toHaveLength(2);
      expect(usedOf(jobs)).toBe(12);
    });

    it("an agent without the usage capability is not asked, nor one that is not enabled", async () => {
      const ipc = new FakeIpc()
        .on("account_status", () => signedInStatus())
        .on("db_status", () => ({ configured: true, host: "h", error: null }))
        .on("agent_auth", () => ({ loggedIn: true }))
        .on("agent_usage", () => reportOf(1))
        .on("detect_agents", () => [
          { id: "claude", installed: true, enabled: true, capabilities: { sessionStatus: true, usage: false } },
          { id: "codex", installed: true, enabled: false, capabilities: { sessionStatus: true, usage: true } },
        ]);
      const settings = new SettingsStore(window.localStorage);
      const gate = new StartGate(ipc, settings, window.localStorage);
      jobs = new BackgroundJobs(gate, settings, window, organizations, graphify);
      jobs.start();
      await gate.start();
      await vi.advanceTimersByTimeAsync(USAGE_EVERY_MS);
      expect(ipc.callsOf("agent_usage")).toEqual([]);
    });

    it("another user signing in empties the map first and asks the sign-in states afresh", async () => {
      const later = deferred();
      let n = 0;
      const ipc = new FakeIpc()
        .on("agent_auth", () => ({ loggedIn: true }))
        .on("agent_usage", () => (n++ === 0 ? reportOf(40) : later.promise));
      const { gate, jobs } = setup(ipc);
      await gate.start();
      await vi.advanceTimersByTimeAsync(0);
      expect(usedOf(jobs)).toBe(40);
      const other = { userId: "9b2f0000-0000-4000-8000-000000000002", generation: 1 };
      await gate.adoptAccountStatus(signedInStatus({ user: { ...USER, id: other.userId }, identity: other }));
      await vi.advanceTimersByTimeAsync(0);
      expect(jobs.getSnapshot().usage).toEqual({});
      expect(ipc.callsOf("agent_auth").at(-1)).toEqual({ agent: "claude", force: true, identity: other });
      later.resolve(reportOf(3));
      await vi.advanceTimersByTimeAsync(0);
      expect(usedOf(jobs)).toBe(3);
    });

    it("after a confirmed sign-out the agent's entry reads Sin sesión", async () => {
      let loggedIn = true;
      const ipc = new FakeIpc().on("agent_auth", () => ({ loggedIn })).on("agent_usage", () => reportOf(50));
      const { gate, jobs } = setup(ipc);
      await gate.start();
      await vi.advanceTimersByTimeAsync(0);
      loggedIn = false;
      await jobs.afterSignOut("claude");
      expect(ipc.callsOf("agent_auth").at(-1)?.force).toBe(true);
      expect(jobs.getSnapshot().usage.claude).toEqual({
        agent: "claude",
        plan: null,
        windows: [],
        error: "Sin sesión",
        sessionExpired: false,
        outdated: false,
        quotaUnavailable: false,
        fetchedAt: Date.now(),
      });
    });

    it("an outdated program gets one forced update per user, generation and agent, then is detected and read again", async () => {
      const ipc = new FakeIpc()
        .on("agent_auth", () => ({ loggedIn: true }))
        .on("agent_usage", () => reportOf(10, { outdated: true }));
      const { gate, jobs } = setup(ipc);
      const asked: Array<[string, unknown]> = [];
      let busy = false;
      const updater: ForcedUpdater = {
        forceUpdate: async (agent, identity) => void asked.push([agent, identity]),
        workUnderWay: () => busy,
      };
      jobs.attachUpdater(updater);
      // claude may update; the inventory of setup() says so.
      ipc.on("detect_agents", () => [
        { id: "claude", installed: true, enabled: true, capabilities: { sessionStatus: true, usage: true, update: true } },
      ]);
      await gate.start();
      await vi.advanceTimersByTimeAsync(0);
      await vi.advanceTimersByTimeAsync(0);
      expect(asked).toEqual([["claude", IDENTITY]]);
      const detections = ipc.callsOf("detect_agents").length;
      expect(detections).toBeGreaterThanOrEqual(2);
      expect(ipc.callsOf("agent_auth").some((a) => a.force === true)).toBe(true);

      await vi.advanceTimersByTimeAsync(USAGE_EVERY_MS);
      await jobs.refreshUsage(["claude"]);
      expect(asked).toHaveLength(1);
      expect(jobs.getSnapshot().outdated).toEqual(["claude"]);

      // Work under way holds the update back without using up the once.
      busy = true;
      const other = { userId: IDENTITY.userId, generation: IDENTITY.generation + 1 };
      await gate.adoptAccountStatus(signedInStatus({ identity: other }));
      await vi.advanceTimersByTimeAsync(0);
      expect(asked).toHaveLength(1);
      busy = false;
      await jobs.refreshUsage(["claude"]);
      expect(asked).toEqual([
        ["claude", IDENTITY],
        ["claude", other],
      ]);
    });

    it("without the update capability, or for another agent, no forced update is asked", async () => {
      const ipc = new FakeIpc()
        .on("agent_auth", () => ({ loggedIn: true }))
        .on("agent_usage", () => reportOf(10, { outdated: true }));
      const { gate, jobs } = setup(ipc);
      const asked: string[] = [];
      jobs.attachUpdater({ forceUpdate: async (agent) => void asked.push(agent), workUnderWay: () => false });
      await gate.start();
      await vi.advanceTimersByTimeAsync(0);
      expect(jobs.getSnapshot().outdated).toEqual(["claude"]);
      expect(asked).toEqual([]);
    });
  });
});

describe("sign-in state refresh", () => {
  const focus = async () => {
    window.dispatchEvent(new Event("focus"));
    await vi.advanceTimersByTimeAsync(0);
  };

  it("window focus re-checks the signed-out agents with force, at most every 20,000 ms and never under a dialog", async () => {
    let claude = false;
    const ipc = new FakeIpc()
      .on("agent_auth", ({ agent }) => ({ loggedIn: agent === "claude" ? claude : true }))
      .on("agent_usage", () => ({}));
    const { gate, jobs } = setup(ipc);
    await gate.start();
    await vi.advanceTimersByTimeAsync(FOCUS_RECHECK_MIN_MS);
    const forced = () => ipc.callsOf("agent_auth").filter((c) => c.force);
    const usage = () => ipc.callsOf("agent_usage").length;

    jobs.dialogOpen = true;
    await focus();
    expect(forced()).toEqual([]);

    jobs.dialogOpen = false;
    claude = true;
    const usageBefore = usage();
    await focus();
    expect(forced()).toEqual([{ agent: "claude", force: true, identity: IDENTITY }]);
    // Signed in now: its usage is read.
    expect(usage()).toBe(usageBefore + 1);

    claude = false;
    await jobs.refreshAuth(["claude"], false);
    await vi.advanceTimersByTimeAsync(FOCUS_RECHECK_MIN_MS - 1);
    await focus();
    expect(forced()).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    await focus();
    expect(forced()).toHaveLength(2);
    expect(jobs.getSnapshot().auth.claude?.loggedIn).toBe(false);
  });

  it("asks only the agents that offer a session check, and keeps the last state when a check fails", async () => {
    let fail = false;
    const ipc = new FakeIpc()
      .on("account_status", () => signedInStatus())
      .on("db_status", () => ({ configured: true, host: "h", error: null }))
      .on("agent_auth", () => (fail ? Promise.reject("[AUTH_STATUS_FAILED] sin red") : { loggedIn: true }))
      .on("detect_agents", () => [
        { id: "claude", installed: true, enabled: true, capabilities: { sessionStatus: true } },
        { id: "ollama", installed: true, enabled: true, capabilities: { sessionStatus: false } },
      ]);
    const settings = new SettingsStore(window.localStorage);
    const gate = new StartGate(ipc, settings, window.localStorage);
    jobs = new BackgroundJobs(gate, settings, window, organizations, graphify);
    jobs.start();
    await gate.start();
    await vi.advanceTimersByTimeAsync(0);
    expect(ipc.callsOf("agent_auth").map((c) => c.agent)).toEqual(["claude"]);
    fail = true;
    await jobs.refreshAuth(["claude", "ollama"], true);
    expect(ipc.callsOf("agent_auth").map((c) => c.agent)).toEqual(["claude", "claude"]);
    expect(jobs.getSnapshot().auth.claude).toEqual({ loggedIn: true });
  });

  it("a paused agent is not asked, and an answer begun before the pause is dropped", async () => {
    const later = deferred();
    let n = 0;
    const ipc = new FakeIpc().on("agent_auth", () => (n++ === 0 ? { loggedIn: true } : later.promise)).on("agent_usage", () => ({}));
    const { gate, jobs } = setup(ipc);
    await gate.start();
    await vi.advanceTimersByTimeAsync(0);
    const pending = jobs.refreshAuth(["claude"], true);
    expect(jobs.pauseAgent("claude")).toBe(true);
    expect(jobs.pauseAgent("claude")).toBe(false);
    await jobs.refreshAuth(["claude"], true);
    expect(ipc.callsOf("agent_auth")).toHaveLength(2);
    later.resolve({ loggedIn: false });
    await pending;
    jobs.resumeAgent("claude");
    expect(jobs.getSnapshot().auth.claude).toEqual({ loggedIn: true });
  });
});
