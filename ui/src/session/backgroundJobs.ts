/**
 * Work the frame keeps doing once an account is present: the agents'
 * sign-in state and usage, their latest versions, and the code-map tool.
 * Every job remembers the identity it started with and drops its answer
 * when another account is current by then; a failed job keeps its last
 * result and runs again at its next trigger. The organizations' store is
 * refreshed here too, for the signed-in user.
 */
import { AGENT_CATALOG, type AgentId, type AgentInfo } from "../base/agentCatalog";
import { accessRecord } from "../base/agentStatus";
import { identityKey, type Identity } from "../base/identity";
import { describeFailure } from "../base/errors";
import { StateStore } from "../base/stateStore";
import { signedOutReport, type UsageReport } from "../base/usage";
import { accessOf } from "../base/usageViews";
import { AgentRequestGate } from "./agentRequestGate";
import type { SettingsStore } from "./settings";
import { isReady, type StartGate } from "./startGate";
import type { AccountCalls } from "../ipc/accountCalls";

/** The code map's state, as the set-up rows show it. */
export type CodeMapState =
  | { kind: "none" }
  | { kind: "ready" }
  | { kind: "installing"; startedAt: number }
  | { kind: "error"; text: string };

/** The code-map tool's preparation store, as the background work asks it once per account and follows it. */
export interface CodeMapPreparer {
  connect(calls: AccountCalls): void;
  prepareGraphify(): Promise<boolean>;
  subscribe(listener: () => void): () => void;
  readonly current: { kind: "idle" | "installing" | "ready" } | { kind: "error"; error: unknown };
}

/** The organizations' store, as the background work keeps it following the signed-in user. */
export interface OrgsFollower {
  connect(calls: AccountCalls): void;
  refresh(userId: string | null): Promise<unknown> | void;
}

export const USAGE_EVERY_MS = 300_000;
export const VERSIONS_EVERY_MS = 3_600_000;
export const FOCUS_RECHECK_MIN_MS = 20_000;
export const ORGS_EVERY_MS = 300_000;
export const ORGS_FOCUS_MIN_MS = 60_000;

type Answer = Record<string, unknown>;

/** Agents whose outdated program the window updates by itself, once. */
export const FORCED_UPDATE_AGENTS: readonly AgentId[] = ["claude", "codex", "antigravity"];

/**
 * The update queue as the usage poller uses it: one forced update of an
 * agent's program (resolves when it has finished, whatever its outcome),
 * and whether work is under way that an update must not interrupt. Until
 * the update queue is attached no forced update is asked.
 */
export interface ForcedUpdater {
  forceUpdate(agent: AgentId, identity: Identity): Promise<void>;
  workUnderWay(): boolean;
}

export interface JobsState {
  auth: Partial<Record<AgentId, Answer>>;
  /** The latest usage report of each agent; a failed call never removes one. */
  usage: Partial<Record<AgentId, UsageReport>>;
  /** Agents whose program reported itself out of date (an update can be offered). */
  outdated: AgentId[];
  latestVersions: Partial<Record<string, string>>;
  /** The code-map tool's preparation, as its store holds it: none until it is asked. */
  codeMap: CodeMapState;
}

/** The jobs of no account yet. */
export const emptyJobs = (): JobsState => ({
  auth: {},
  usage: {},
  outdated: [],
  latestVersions: {},
  codeMap: { kind: "none" },
});

export class BackgroundJobs extends StateStore<JobsState> {
  private cleanups: Array<() => void> = [];
  private lastKey = "";
  /** The enabled installed agents and their capabilities, as last refreshed for. */
  private lastAgents = "";
  private usageTimer: ReturnType<typeof setInterval> | null = null;
  private versionsTimer: ReturnType<typeof setInterval> | null = null;
  private graphAsked = new Set<string>();
  private lastFocusCheck = -Infinity;
  private orgsUser: string | null = null;
  private orgsTimer: ReturnType<typeof setInterval> | null = null;
  private lastOrgsRefresh = -Infinity;
  /** The per-agent book of sign-in and usage requests: a later request, a pause or an invalidation makes an earlier one stale. */
  readonly requests = new AgentRequestGate();
  /** Grows when the Antigravity account is adopted or taken over: older answers about it are dropped. */
  private agyGeneration = 0;
  /** (user id, generation, agent) whose outdated program was already sent to a forced update. */
  private forcedOnce = new Set<string>();
  private updater: ForcedUpdater | null = null;
  private lastUser = "";
  /** Set while a sign-in or install dialog is open: focus re-checks wait. */
  dialogOpen = false;

  constructor(
    private readonly gate: StartGate,
    private readonly settings: SettingsStore,
    private readonly win: Pick<Window, "addEventListener" | "removeEventListener">,
    private readonly orgs: OrgsFollower,
    private readonly graph: CodeMapPreparer,
  ) {
    super(emptyJobs());
    orgs.connect(gate.calls);
    graph.connect(gate.calls);
  }

  start(): void {
    this.cleanups.push(this.gate.subscribe(() => this.onGateChange()));
    this.cleanups.push(this.settings.subscribe(() => this.onGateChange()));
    this.cleanups.push(this.graph.subscribe(() => this.followCodeMap(this.graph.current)));
    const onFocus = () => {
      this.refreshOrgsOnFocus();
      void this.onFocus();
    };
    this.win.addEventListener("focus", onFocus);
    this.cleanups.push(() => this.win.removeEventListener("focus", onFocus));
    this.onGateChange();
  }

  stop(): void {
    for (const c of this.cleanups.splice(0)) c();
    this.stopUsage();
    this.stopVersions();
    this.stopOrgs();
  }

  private current(): { identity: Identity | null; key: string } {
    const identity = this.gate.currentIdentity;
    return { identity, key: identityKey(identity) };
  }

  /** A detection that changes neither the set of agents nor their capabilities asks nothing again. */
  private agentsKey(): string {
    const agents = this.gate.getSnapshot().agents;
    return JSON.stringify(this.installed().map((a) => [a, agents[a]?.capabilities ?? {}]));
  }

  /** The enabled installed agents, in catalogue order. */
  private installed(): AgentId[] {
    const agents = this.gate.getSnapshot().agents;
    return AGENT_CATALOG.map((e) => agents[e.id])
      .filter((a): a is AgentInfo => !!a && a.installed && a.enabled === true)
      .map((a) => a.id);
  }

  private onGateChange(): void {
    const s = this.gate.getSnapshot();
    const { identity } = this.current();
    const hasUser = !!s.account?.user && !!identity;
    // The jobs' account: changes when the identity does or a user appears.
    const key = hasUser ? identityKey(identity) : "";

    if (key !== this.lastKey) {
      this.lastKey = key;
      this.set({ auth: {}, usage: {}, outdated: [], codeMap: { kind: "none" } });
      this.requests.reset();
      this.stopUsage();
      const user = hasUser ? (s.account?.user?.id ?? "") : "";
      // Another user than the one before: the sign-in states are asked afresh.
      const otherUser = user !== "" && this.lastUser !== "" && user !== this.lastUser;
      if (user !== "") this.lastUser = user;
      if (hasUser) this.refreshAgents(this.installed(), otherUser);
    } else if (this.agentsKey() !== this.lastAgents && hasUser) {
      // A detection that changes the agents or their capabilities: asked without force.
      this.refreshAgents(this.installed());
    }
    this.lastAgents = this.agentsKey();

    if (hasUser && this.usageTimer === null) {
      this.usageTimer = setInterval(() => void this.refreshUsage(this.installed()), USAGE_EVERY_MS);
    }
    if (!hasUser) this.stopUsage();

    if (isReady(s) && this.settings.settings.checkAgentUpdates !== false) {
      if (this.versionsTimer === null) {
        void this.readLatestVersions();
        this.versionsTimer = setInterval(() => void this.readLatestVersions(), VERSIONS_EVERY_MS);
      }
    } else {
      this.stopVersions();
    }

    this.followOrgsUser(hasUser ? (s.account?.user?.id ?? null) : null);

    if (hasUser && this.settings.settings.codeGraph && !this.graphAsked.has(key)) {
      this.graphAsked.add(key);
      void this.installCodeMap().then((ok) => {
        // Asked again at the next change of account.
        if (!ok) this.graphAsked.delete(key);
      });
    }
  }

  /** Prepares the code-map tool for the current account through its store, which every other caller shares. */
  async installCodeMap(): Promise<boolean> {
    if (!this.gate.currentIdentity) return false;
    try {
      return await this.graph.prepareGraphify();
    } catch {
      return false;
    }
  }

  /** The set-up card's view of the preparation: when it began, and its failure decoded. */
  private followCodeMap(state: CodeMapPreparer["current"]): void {
    const was = this.state.codeMap;
    let codeMap: CodeMapState;
    if (state.kind === "installing") codeMap = was.kind === "installing" ? was : { kind: "installing", startedAt: Date.now() };
    else if (state.kind === "error") codeMap = { kind: "error", text: describeFailure(state.error) };
    else codeMap = { kind: state.kind === "ready" ? "ready" : "none" };
    if (JSON.stringify(codeMap) !== JSON.stringify(was)) this.set({ codeMap });
  }

  private stopUsage(): void {
    if (this.usageTimer !== null) clearInterval(this.usageTimer);
    this.usageTimer = null;
  }

  /** The organizations follow the signed-in user: at once, every 300 s, and on focus at most once a minute. */
  private followOrgsUser(userId: string | null): void {
    if (userId === this.orgsUser) return;
    this.orgsUser = userId;
    this.stopOrgs();
    this.lastOrgsRefresh = Date.now();
    void this.orgs.refresh(userId);
    if (userId === null) return;
    this.orgsTimer = setInterval(() => {
      // A tick lifts the focus limit: the next focus refreshes again.
      this.lastOrgsRefresh = -Infinity;
      void this.orgs.refresh(this.orgsUser);
    }, ORGS_EVERY_MS);
  }

  private refreshOrgsOnFocus(): void {
    if (this.orgsUser === null) return;
    const now = Date.now();
    if (now - this.lastOrgsRefresh < ORGS_FOCUS_MIN_MS) return;
    this.lastOrgsRefresh = now;
    void this.orgs.refresh(this.orgsUser);
  }

  private stopOrgs(): void {
    if (this.orgsTimer !== null) clearInterval(this.orgsTimer);
    this.orgsTimer = null;
  }

  private stopVersions(): void {
    if (this.versionsTimer !== null) clearInterval(this.versionsTimer);
    this.versionsTimer = null;
  }

  /** Sign-in states, each followed by the agent's usage; an agent without a session check has its usage read at once. */
  private refreshAgents(agents: AgentId[], force = false): void {
    const checked = this.withSessionCheck(agents);
    for (const agent of agents) if (!checked.includes(agent)) void this.readUsage(agent);
    void this.refreshAuth(checked, force, (agent) => void this.readUsage(agent));
  }

  private withSessionCheck(agents: readonly AgentId[]): AgentId[] {
    const known = this.gate.getSnapshot().agents;
    return agents.filter((a) => known[a]?.capabilities?.sessionStatus === true);
  }

  /**
   * The one refresher of sign-in states: each agent that offers a session
   * check and whose requests are not paused is asked, and its answer stored
   * while it is still the newest for this account. Failures keep the last
   * known state.
   */
  async refreshAuth(agents: readonly AgentId[], force: boolean, then?: (agent: AgentId) => void): Promise<void> {
    await Promise.all(
      this.withSessionCheck(agents).map(async (agent) => {
        try {
          await this.checkAuth(agent, force);
        } catch {
          // Keeps the last known state.
        }
        then?.(agent);
      }),
    );
  }

  /**
   * One `agent_auth` through the request gate; the answer is stored and
   * given back, or null when it went stale (account, gate or Antigravity
   * take-over changed). A failure goes to the caller.
   */
  async checkAuth(agent: AgentId, force: boolean, evenPaused = false): Promise<Answer | null> {
    const { identity, key } = this.current();
    if (!identity) return null;
    // The flow that holds an agent's pause still asks for it, bound to the account and take-over only.
    const check = evenPaused && this.requests.isPaused(agent) ? () => true : this.requests.start(agent, "auth");
    if (!check) return null;
    const generation = this.agyGeneration;
    const answer = await this.gate.calls.call("agent_auth", { agent, force }, { identity });
    if (this.current().key !== key || !check() || (agent === "antigravity" && generation !== this.agyGeneration)) return null;
    this.set({ auth: { ...this.state.auth, [agent]: answer } });
    return answer;
  }

  authOf(agent: AgentId): Answer | undefined {
    return this.state.auth[agent];
  }

  private async readAuth(agent: AgentId, force: boolean): Promise<void> {
    await this.refreshAuth([agent], force);
  }

  /** The take-over counter: it grows after each take-over or adoption of Antigravity. */
  get antigravityGeneration(): number {
    return this.agyGeneration;
  }

  /** Reads the usage of the agents, all at once; each answer is applied as it arrives. */
  async refreshUsage(agents: readonly AgentId[]): Promise<void> {
    if (!this.current().identity) return;
    await Promise.all(agents.map((a) => this.readUsage(a)));
  }

  /** Every enabled installed agent: their sign-in state, then their usage ("Actualizar cuota", a run's end). */
  refreshAll(withAuth: boolean): void {
    if (!this.current().identity) return;
    if (withAuth) this.refreshAgents(this.installed());
    else void this.refreshUsage(this.installed());
  }

  /** A sign-out, an Antigravity take-over or adoption under way: the agent's requests stop counting (false when one already holds it). */
  pauseAgent(agent: AgentId): boolean {
    return this.requests.pause(agent);
  }

  resumeAgent(agent: AgentId): void {
    this.requests.resume(agent);
  }

  private invalidateUsage(agent: AgentId): void {
    this.requests.invalidate(agent);
  }

  /** The Antigravity account was adopted or taken over. */
  antigravityChanged(): void {
    this.agyGeneration++;
    this.invalidateUsage("antigravity");
  }

  /** After a sign-out: when the forced sign-in state says signed out, the agent's usage reads "Sin sesión". */
  async afterSignOut(agent: AgentId): Promise<void> {
    const { key } = this.current();
    await this.readAuth(agent, true);
    if (this.current().key !== key || this.state.auth[agent]?.loggedIn !== false) return;
    this.markSignedOut(agent);
  }

  markSignedOut(agent: AgentId): void {
    this.invalidateUsage(agent);
    this.set({ usage: { ...this.state.usage, [agent]: signedOutReport(agent, Date.now()) } });
  }

  /** Where the forced updates of outdated programs go; the update queue attaches itself here. */
  attachUpdater(updater: ForcedUpdater | null): void {
    this.updater = updater;
  }

  private async readUsage(agent: AgentId): Promise<void> {
    const { identity, key } = this.current();
    if (!identity) return;
    if (this.gate.getSnapshot().agents[agent]?.capabilities?.usage !== true) return;
    const generation = this.agyGeneration;
    if (agent === "antigravity") {
      const auth = this.state.auth.antigravity;
      if (auth && accessOf(auth) !== "allowed") return;
    }
    const check = this.requests.start(agent, "usage");
    if (!check) return;
    let report: UsageReport;
    try {
      report = await this.gate.calls.call("agent_usage", { agent }, { identity });
    } catch {
      return;
    }
    const stale =
      !check() ||
      this.current().key !== key ||
      (agent === "antigravity" && generation !== this.agyGeneration);
    if (stale) return;
    const outdated = this.state.outdated.filter((a) => a !== agent);
    if (report.outdated) outdated.push(agent);
    this.set({ usage: { ...this.state.usage, [agent]: report }, outdated });
    if (report.sessionExpired) await this.readAuth(agent, true);
    if (report.outdated) this.forceUpdateOnce(agent, identity);
  }

  /**
   * One forced update per (user id, generation, agent) for the life of the
   * window; the key is kept before the attempt, so an update the queue could
   * not start is not asked again.
   */
  private forceUpdateOnce(agent: AgentId, identity: Identity): void {
    const updater = this.updater;
    if (!updater || !FORCED_UPDATE_AGENTS.includes(agent)) return;
    if (this.gate.getSnapshot().agents[agent]?.capabilities?.update !== true || updater.workUnderWay()) return;
    const key = identityKey(identity);
    const once = `${key}\u0000${agent}`;
    if (this.forcedOnce.has(once)) return;
    this.forcedOnce.add(once);
    void updater
      .forceUpdate(agent, identity)
      .catch(() => undefined)
      .then(() => this.afterUpdate(agent, key));
  }

  /** An agent's program was updated: detected again, its sign-in checked with force, its usage read. */
  async afterUpdate(agent: AgentId, key = this.current().key): Promise<void> {
    if (key === "" || this.current().key !== key) return;
    await this.gate.detectAgents();
    await this.readAuth(agent, true);
    await this.readUsage(agent);
  }

  private async readLatestVersions(): Promise<void> {
    const { key } = this.current();
    try {
      const latestVersions = await this.gate.calls.call("latest_agent_versions", { fresh: false }, { unbound: true });
      if (this.current().key !== key || latestVersions === null) return;
      this.set({ latestVersions });
    } catch {
      // Tried again at the next hour.
    }
  }

  /** On focus: agents that were signed out are asked again, then the usage of those now signed in. */
  private async onFocus(): Promise<void> {
    if (this.dialogOpen || !this.gate.currentIdentity) return;
    const now = Date.now();
    if (now - this.lastFocusCheck < FOCUS_RECHECK_MIN_MS) return;
    this.lastFocusCheck = now;
    const signedOut = this.installed().filter((a) => this.state.auth[a]?.loggedIn === false);
    await Promise.all(signedOut.map((a) => this.readAuth(a, true)));
    for (const a of signedOut) if (this.state.auth[a]?.loggedIn === true) void this.readUsage(a);
  }
}

/** What the held `agent_auth` answer says of an agent's sign-in; nothing held yet counts as signed in. */
export function heldSignIn(
  frame: { readonly jobs: Pick<BackgroundJobs, "authOf"> | null },
  agent: AgentId,
): { loggedOut: boolean; subscription: boolean | null; access: string } {
  const auth = frame.jobs?.authOf(agent);
  const state = accessRecord(auth)?.state;
  return {
    loggedOut: auth?.loggedIn === false,
    subscription: typeof auth?.subscription === "boolean" ? auth.subscription : null,
    access: typeof state === "string" ? state : "allowed",
  };
}
