/**
 * The automatic installs and updates of the main agents for the current
 * account: installs once per machine, updates at most daily, one chain of
 * update runs per window, and the state of each job for the screens that
 * show it. Every call is bound to the identity it started with; what comes
 * back after the account changed is dropped.
 */
import type { AgentId } from "../base/agentCatalog";
import { AUTO_AGENTS, isBusyJob, type AutoJobState } from "../base/autoJobState";
import { describeFailure } from "../base/errors";
import { identityKey, type Identity } from "../base/identity";
import { StateStore } from "../base/stateStore";
import type { AccountCalls } from "../ipc/accountCalls";
import type { ForcedUpdater } from "../session/backgroundJobs";
import type { SettingsStore } from "../session/settings";
import type { StartGate } from "../session/startGate";

export const AUTO_INSTALL_LIMIT_MS = 660_000;
export const ACCOUNT_CHECK_MS = 500;
export const AUTO_UPDATE_EVERY_MS = 86_400_000;

export const AUTOINSTALL_KEY = "savrun.autoinstall.v1";
export const AUTOUPDATE_KEY = "savrun.autoupdate.v1";
export const UPDATE_NOTICE_KEY = "savrun.updatenotice.v1";

export const INSTALL_STARTING = "Descargando el instalador oficial…";
export const INSTALL_FAILED = "El instalador no terminó bien. Usa «Instalar» para reintentar.";
export const UPDATE_FAILED_PREFIX = "No se pudo actualizar: ";

export type AgentFilter = (agent: AgentId) => boolean;
const everyAgent: AgentFilter = () => true;

export interface AutoInstallOptions {
  /** Installed, or removed by the user: never installed automatically. */
  present: Partial<Record<AgentId, boolean>>;
  onInstalled: (agent: AgentId) => void;
  allowed?: AgentFilter;
}

export interface AutoUpdateOptions {
  agents: readonly AgentId[];
  onUpdated: (agent: AgentId) => void;
  /** Asked before each update: false stops the run (work is under way). */
  canRun: () => boolean;
  force?: boolean;
  allowed?: AgentFilter;
}

export interface AutoJobsState {
  /** The account the map belongs to (identityKey). */
  owner: string;
  jobs: Partial<Record<AgentId, AutoJobState>>;
  /** Agent → the version whose update notice the user dismissed. */
  dismissed: Record<string, string>;
}

// ---- stored values: unreadable counts as empty, failed writes are ignored ----

function readStored<T extends object>(storage: Storage, key: string, empty: T, valid: (v: unknown) => boolean): T {
  try {
    const parsed: unknown = JSON.parse(storage.getItem(key) ?? "null");
    return valid(parsed) ? (parsed as T) : empty;
  } catch {
    return empty;
  }
}

function writeStored(storage: Storage, key: string, value: unknown): void {
  try {
    storage.setItem(key, JSON.stringify(value));
  } catch {
    // The next run simply reads the older value.
  }
}

const isPlainRecord = (v: unknown) => typeof v === "object" && v !== null && !Array.isArray(v);

export class AutoJobs extends StateStore<AutoJobsState> implements ForcedUpdater {
  private installing = false;
  private chain: Promise<void> = Promise.resolve();

  constructor(
    private readonly calls: AccountCalls,
    private readonly storage: Storage,
    /** Whether orchestrated work owns or runs anything now. */
    private readonly workBusy: () => boolean,
  ) {
    super({ owner: "", jobs: {}, dismissed: {} });
    this.state = { ...this.state, dismissed: this.readDismissed() };
  }

  /** The jobs of `identity`: none while the map belongs to another account. */
  jobsOf(identity: Identity | null): Partial<Record<AgentId, AutoJobState>> {
    return identity && identityKey(identity) === this.state.owner ? this.state.jobs : {};
  }

  // ---- the job map -------------------------------------------------------

  private current(identity: Identity): boolean {
    return this.calls.isCurrentIdentity(identity);
  }

  /** A job starts for `identity`: the map of another account goes. */
  private adopt(identity: Identity): void {
    const owner = identityKey(identity);
    if (owner !== this.state.owner) this.set({ owner, jobs: {} });
  }

  private setJob(agent: AgentId, job: AutoJobState): void {
    this.set({ jobs: { ...this.state.jobs, [agent]: job } });
  }

  private dropJob(agent: AgentId): void {
    if (!(agent in this.state.jobs)) return;
    const jobs = { ...this.state.jobs };
    delete jobs[agent];
    this.set({ jobs });
  }

  /** Every state that is not busy goes (the set-up card closed). */
  dropFinishedJobs(): void {
    const jobs: Partial<Record<AgentId, AutoJobState>> = {};
    for (const [agent, job] of Object.entries(this.state.jobs)) if (isBusyJob(job)) jobs[agent as AgentId] = job;
    this.set({ jobs });
  }

  private may(agent: AgentId, allowed: AgentFilter, capability: "install" | "update"): boolean {
    return allowed(agent) && this.calls.availability(agent, capability) === null;
  }

  // ---- automatic install ---------------------------------------------------

  async autoInstall({ present, onInstalled, allowed = everyAgent }: AutoInstallOptions): Promise<void> {
    if (this.installing) return;
    const identity = this.calls.currentIdentity;
    if (!identity) return;
    this.adopt(identity);
    const known = new Set(this.readInstalledOnce());
    for (const agent of AUTO_AGENTS) if (present[agent] && this.may(agent, allowed, "install")) known.add(agent);
    writeStored(this.storage, AUTOINSTALL_KEY, [...known]);
    const candidates = AUTO_AGENTS.filter((a) => !present[a] && !known.has(a) && this.may(a, allowed, "install"));
    if (candidates.length === 0) return;

    this.installing = true;
    try {
      for (const agent of candidates) this.setJob(agent, { kind: "queued" });
      for (const agent of candidates) {
        if (!this.current(identity)) break;
        const ok = await this.installOne(agent, identity, allowed);
        if (ok && this.current(identity)) {
          writeStored(this.storage, AUTOINSTALL_KEY, [...new Set([...this.readInstalledOnce(), agent])]);
          onInstalled(agent);
        }
      }
    } finally {
      this.installing = false;
    }
  }

  private readInstalledOnce(): string[] {
    const list = readStored<unknown[]>(this.storage, AUTOINSTALL_KEY, [], Array.isArray);
    return list.filter((a): a is string => typeof a === "string");
  }

  private async installOne(agent: AgentId, identity: Identity, allowed: AgentFilter): Promise<boolean> {
    if (!this.current(identity)) return false;
    if (!this.may(agent, allowed, "install")) {
      this.dropJob(agent);
      return false;
    }
    // The set-up screen estimates the progress from when the install began.
    const startedAt = Date.now();
    this.setJob(agent, { kind: "installing", line: INSTALL_STARTING, startedAt });
    let settle: (ok: boolean) => void = () => undefined;
    const outcome = new Promise<boolean>((resolve) => (settle = resolve));
    const stops = [
      this.calls.listenForAccount("install-output", (p) => {
        if (p.agent !== agent || typeof p.text !== "string") return;
        if (this.current(identity) && allowed(agent)) this.setJob(agent, { kind: "installing", line: p.text, startedAt });
      }),
      this.calls.listenForAccount("install-done", (p) => {
        if (p.agent === agent && this.current(identity)) settle(p.text === "ok");
      }),
    ];
    const limit = setTimeout(() => settle(false), AUTO_INSTALL_LIMIT_MS);
    // A sign-out sends no event: the wait ends by itself soon after.
    const check = setInterval(() => {
      if (!this.current(identity)) settle(false);
    }, ACCOUNT_CHECK_MS);
    try {
      if (!this.current(identity)) return false;
      if (!this.may(agent, allowed, "install")) {
        this.dropJob(agent);
        return false;
      }
      try {
        await this.calls.call("install_cli", { agent }, { identity });
      } catch (err) {
        if (!this.current(identity)) return false;
        if (!this.may(agent, allowed, "install")) this.dropJob(agent);
        else this.setJob(agent, { kind: "failed", error: describeFailure(err) });
        return false;
      }
      const ok = await outcome;
      if (!this.current(identity)) return false;
      if (!allowed(agent)) {
        this.dropJob(agent);
        return false;
      }
      this.setJob(agent, ok ? { kind: "ok" } : { kind: "failed", error: INSTALL_FAILED });
      return ok;
    } finally {
      clearTimeout(limit);
      clearInterval(check);
      for (const stop of stops) stop();
    }
  }

  // ---- automatic update ------------------------------------------------------

  /** Runs after every update run asked before it; resolves when this one has ended. */
  autoUpdate(options: AutoUpdateOptions): Promise<void> {
    const identity = this.calls.currentIdentity;
    if (!identity) return Promise.resolve();
    const run = this.chain.then(() => this.runUpdates(identity, options));
    this.chain = run.catch(() => undefined);
    return run;
  }

  private async runUpdates(identity: Identity, options: AutoUpdateOptions): Promise<void> {
    const { agents, onUpdated, canRun, force = false, allowed = everyAgent } = options;
    if (!this.current(identity)) return;
    this.adopt(identity);
    const stamps = readStored<Record<string, unknown>>(this.storage, AUTOUPDATE_KEY, {}, isPlainRecord);
    for (const agent of agents) {
      if (!this.current(identity)) return;
      if (!AUTO_AGENTS.includes(agent) || isBusyJob(this.state.jobs[agent])) continue;
      if (!this.may(agent, allowed, "update")) continue;
      const last = typeof stamps[agent] === "number" ? (stamps[agent] as number) : 0;
      if (!force && Date.now() - last < AUTO_UPDATE_EVERY_MS) continue;
      if (!canRun()) return;
      if (force) this.setJob(agent, { kind: "updating" });
      let answer: { before: string | null; after: string | null };
      try {
        answer = await this.calls.call("update_cli", { agent }, { identity });
      } catch (err) {
        if (!this.current(identity)) return;
        if (!this.may(agent, allowed, "update")) this.dropJob(agent);
        // Without force a failure leaves no trace: the next run tries again.
        else if (force) this.setJob(agent, { kind: "failed", error: UPDATE_FAILED_PREFIX + describeFailure(err) });
        continue;
      }
      if (!this.current(identity)) return;
      if (!this.may(agent, allowed, "update")) {
        this.dropJob(agent);
        continue;
      }
      stamps[agent] = Date.now();
      writeStored(this.storage, AUTOUPDATE_KEY, stamps);
      const { before, after } = answer;
      if ((after !== null && after !== before) || force) this.setJob(agent, { kind: "updated", version: after });
      onUpdated(agent);
    }
  }

  // ---- the usage poller's forced update -----------------------------------

  /** One forced update of `agent` for `identity` (the poller keeps it to once per account and agent). */
  forceUpdate(agent: AgentId, identity: Identity): Promise<void> {
    if (!this.current(identity)) return Promise.resolve();
    // The poller detects, checks the sign-in and reads the usage itself afterwards.
    return this.autoUpdate({ agents: [agent], force: true, canRun: () => !this.workBusy(), onUpdated: () => undefined });
  }

  workUnderWay(): boolean {
    return this.workBusy();
  }

  // ---- update notices ----------------------------------------------------------

  private readDismissed(): Record<string, string> {
    const stored = readStored<Record<string, unknown>>(this.storage, UPDATE_NOTICE_KEY, {}, isPlainRecord);
    const out: Record<string, string> = {};
    for (const [agent, version] of Object.entries(stored)) if (typeof version === "string") out[agent] = version;
    return out;
  }

  /** "Ahora no": this version's notice stays away; a newer one shows again. */
  dismissNotice(agent: AgentId, version: string): void {
    const dismissed = { ...this.readDismissed(), [agent]: version };
    writeStored(this.storage, UPDATE_NOTICE_KEY, dismissed);
    this.set({ dismissed });
  }
}

// ---- how the frame runs them ---------------------------------------------------

/** Antigravity's installer is refused on this system: it never gets an automatic install. */
export const AUTO_INSTALL_ALLOWED: AgentFilter = (agent) => agent !== "antigravity";

export interface AutoJobsFrame {
  gate: Pick<StartGate, "subscribe" | "getSnapshot" | "currentIdentity" | "detectAgents">;
  settings: Pick<SettingsStore, "settings">;
  auto: AutoJobs;
  /** Work owns or runs something: updates wait. */
  workUnderWay: () => boolean;
  /** After an update: detection, the agent's sign-in with force and its usage again. */
  afterUpdate: (agent: AgentId) => void;
}

const removedBy = (settings: Pick<SettingsStore, "settings">, agent: AgentId) =>
  settings.settings.agents[agent]?.removed === true;

/** The update a notice's "Actualizar" asks for: forced, with the daily run's checks. */
export function updateNow(frame: AutoJobsFrame, agent: AgentId): Promise<void> {
  return frame.auto.autoUpdate({
    agents: [agent],
    force: true,
    canRun: () => !frame.workUnderWay(),
    onUpdated: frame.afterUpdate,
  });
}

/** The automatic install of the main agents that are neither installed nor removed by the user (also the set-up's "Reintentar"). */
export function installMissing(frame: Pick<AutoJobsFrame, "gate" | "settings" | "auto">): Promise<void> {
  const { gate, settings, auto } = frame;
  const agents = gate.getSnapshot().agents;
  const present: Partial<Record<AgentId, boolean>> = {};
  for (const a of AUTO_AGENTS) present[a] = agents[a]?.installed === true || removedBy(settings, a);
  return auto.autoInstall({ present, onInstalled: () => void gate.detectAgents(), allowed: AUTO_INSTALL_ALLOWED });
}

/**
 * Once a user is signed in and detection knows the three agents (and again
 * for another user): the automatic install, then the daily update.
 */
export function followAutoJobs(frame: AutoJobsFrame): () => void {
  let lastUser = "";
  const run = async () => {
    const { gate, settings, auto } = frame;
    await installMissing(frame);
    if (settings.settings.autoUpdateAgents === false) return;
    const now = gate.getSnapshot().agents;
    await auto.autoUpdate({
      agents: AUTO_AGENTS.filter((a) => now[a]?.installed === true && !removedBy(settings, a)),
      canRun: () => !frame.workUnderWay(),
      onUpdated: frame.afterUpdate,
    });
  };
  const onChange = () => {
    const s = frame.gate.getSnapshot();
    const user = s.account?.user?.id ?? "";
    if (user === "" || !frame.gate.currentIdentity) {
      lastUser = "";
      return;
    }
    if (!s.agentsDetected || !AUTO_AGENTS.every((a) => s.agents[a] !== undefined) || user === lastUser) return;
    lastUser = user;
    void run();
  };
  const stop = frame.gate.subscribe(onChange);
  onChange();
  return stop;
}
