/**
 * Work the frame keeps doing once an account is present: the agents'
 * sign-in state and usage, their latest versions, and the code-map tool.
 * Every job remembers the identity it started with and drops its answer
 * when another account is current by then; a failed job keeps its last
 * result and runs again at its next trigger. The organizations' store is
 * refreshed here too, for the signed-in user.
 */
import type { AgentId, AgentInfo } from "../base/agentCatalog";
import { identityKey, type Identity } from "../base/identity";
import { StateStore } from "../base/stateStore";
import type { Ipc } from "../ipc";
import { organizations, type OrgStore } from "../orgs/orgStore";
import type { SettingsStore } from "./settings";
import { isReady, type GateState, type StartGate } from "./startGate";

export const USAGE_EVERY_MS = 300_000;
export const VERSIONS_EVERY_MS = 3_600_000;
export const FOCUS_RECHECK_MIN_MS = 20_000;
export const ORGS_EVERY_MS = 300_000;
export const ORGS_FOCUS_MIN_MS = 60_000;

type Answer = Record<string, unknown>;

export interface JobsState {
  auth: Partial<Record<AgentId, Answer>>;
  usage: Partial<Record<AgentId, Answer>>;
  /** Agents whose program reported itself out of date (an update can be offered). */
  outdated: AgentId[];
  latestVersions: Partial<Record<string, string>>;
  /** Last progress line of the code-map tool's preparation for the current account. */
  graphInstall: string | null;
}

const emptyJobs = (): JobsState => ({ auth: {}, usage: {}, outdated: [], latestVersions: {}, graphInstall: null });
const asAnswer = (v: unknown): Answer => (typeof v === "object" && v !== null ? (v as Answer) : {});

export class BackgroundJobs extends StateStore<JobsState> {
  private cleanups: Array<() => void> = [];
  private lastKey = "";
  private lastAgents: GateState["agents"] | null = null;
  private usageTimer: ReturnType<typeof setInterval> | null = null;
  private versionsTimer: ReturnType<typeof setInterval> | null = null;
  private graphAsked = new Set<string>();
  private lastFocusCheck = -Infinity;
  private orgsUser: string | null = null;
  private orgsTimer: ReturnType<typeof setInterval> | null = null;
  private lastOrgsRefresh = -Infinity;
  /** Set while a sign-in or install dialog is open: focus re-checks wait. */
  dialogOpen = false;

  constructor(
    private readonly ipc: Ipc,
    private readonly gate: StartGate,
    private readonly settings: SettingsStore,
    private readonly win: Pick<Window, "addEventListener" | "removeEventListener"> = window,
    private readonly orgs: Pick<OrgStore, "refresh" | "connect"> = organizations,
  ) {
    super(emptyJobs());
    orgs.connect(gate.calls);
  }

  start(): void {
    this.cleanups.push(this.gate.subscribe(() => this.onGateChange()));
    this.cleanups.push(this.settings.subscribe(() => this.onGateChange()));
    this.cleanups.push(
      this.gate.calls.listenForAccount("graph-install", (p) => {
        if (typeof p.text === "string") this.set({ graphInstall: p.text });
      }),
    );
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

  private installed(): AgentId[] {
    return Object.values(this.gate.getSnapshot().agents)
      .filter((a): a is AgentInfo => !!a && a.installed)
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
      this.set({ auth: {}, usage: {}, outdated: [], graphInstall: null });
      this.stopUsage();
      if (hasUser) this.refreshAgents(this.installed());
    } else if (s.agents !== this.lastAgents && hasUser) {
      this.refreshAgents(this.installed());
    }
    this.lastAgents = s.agents;

    if (hasUser && this.usageTimer === null) {
      this.usageTimer = setInterval(() => {
        for (const agent of this.installed()) void this.readUsage(agent);
      }, USAGE_EVERY_MS);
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
      this.gate.calls.callAs(identity!, "graph_install", {}).catch(() => {
        // Asked again at the next change of account.
        this.graphAsked.delete(key);
      });
    }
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

  private refreshAgents(agents: AgentId[]): void {
    for (const agent of agents) {
      void this.readAuth(agent, false).then(() => this.readUsage(agent));
    }
  }

  private async readAuth(agent: AgentId, force: boolean): Promise<void> {
    const { identity, key } = this.current();
    if (!identity) return;
    try {
      const answer = asAnswer(await this.gate.calls.commandsFor(identity).agentAuth(agent, force));
      if (this.current().key !== key) return;
      this.set({ auth: { ...this.state.auth, [agent]: answer } });
    } catch {
      // Keeps the last known state.
    }
  }

  private async readUsage(agent: AgentId): Promise<void> {
    const { identity, key } = this.current();
    if (!identity) return;
    let answer: Answer;
    try {
      answer = asAnswer(await this.gate.calls.commandsFor(identity).agentUsage(agent));
    } catch {
      return;
    }
    if (this.current().key !== key) return;
    const outdated = this.state.outdated.filter((a) => a !== agent);
    if (answer.outdated === true) outdated.push(agent);
    this.set({ usage: { ...this.state.usage, [agent]: answer }, outdated });
    if (answer.sessionExpired === true) await this.readAuth(agent, true);
  }

  private async readLatestVersions(): Promise<void> {
    const { key } = this.current();
    try {
      const answer = await this.ipc.invoke("latest_agent_versions", { fresh: false });
      if (this.current().key !== key || !Array.isArray(answer)) return;
      const latestVersions: Record<string, string> = {};
      for (const item of answer) {
        const { agent, version } = asAnswer(item);
        if (typeof agent === "string" && typeof version === "string") latestVersions[agent] = version;
      }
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
