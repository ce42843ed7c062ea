/**
 * The start gate: from the page's first draw until the main screens. It asks
 * the native side for the account and the backend database and decides, in a
 * fixed order, which start-up screen shows (see `chooseGateScreen`).
 *
 * Everything runs on the page's thread; each asynchronous answer is applied
 * only while the identity that asked is still the current one.
 */
import { isSignedIn, nameFromEmail, type AccountStatus } from "./accountStatus";
import { setOrigin } from "./backendOrigin";
import type { AgentId, AgentInfo } from "../base/agentCatalog";
import { describeFailure, failureIs, type FailureKind, failure, loadErrorTexts } from "../base/errors";
import type { SessionGate } from "../base/frameHost";
import { sameIdentity, type Identity } from "../base/identity";
import { StateStore } from "../base/stateStore";
import type { Ipc, Unlisten } from "../ipc";
import type { RunEvent } from "../ipc/commands";
import { AccountCalls } from "../ipc/accountCalls";
import type { DbStatus } from "./dbStatus";
import type { SettingsStore } from "./settings";

export type { DbStatus };

export type FirstRunStage = "setup" | "profile" | "done";
export type BackendMode = "local" | "cloud";

export interface GateState {
  /** None until `account_status` has answered. */
  account: AccountStatus | null;
  /** None while a database check runs; its error is kept as the native side wrote it. */
  db: DbStatus | null;
  /** The decoded failure of `account_status` itself. */
  startupError: string | null;
  firstRun: FirstRunStage | null;
  backendMode: BackendMode;
  backendHost: string | null;
  /** The first-run progress card, left open when set-up goes on in the background. */
  setupCardOpen: boolean;
  agents: Partial<Record<AgentId, AgentInfo>>;
  /** True once `detect_agents` has answered (or failed) at least once. */
  agentsDetected: boolean;
  chatDir: string | null;
}

export const firstRunMarkKey = (userId: string) => `savrun.arranque.v1:${userId}`;
export const DEFAULT_USER_NAME = "Tú";

/** The session is over: back to the account screen. */
const SESSION_GONE: FailureKind = {
  codes: new Set(["ACCOUNT_REQUIRED", "ACCOUNT_SESSION_EXPIRED"]),
  uncoded: /inicia sesión|sesión venció|jwt expired/i,
};
/** The backend could not be reached (the network's own texts carry no code). */
const CONNECTION: FailureKind = {
  codes: new Set(["BACKEND_TEST_CLIENT_FAILED", "BACKEND_TEST_NO_SERVER", "BACKEND_TEST_DROPPED"]),
  uncoded: /conexi|connect|network|timed out|dns/i,
};

export const sessionIsGone = (failure: unknown) => failureIs(failure, SESSION_GONE);
export const looksLikeConnectionProblem = (failure: unknown) => failureIs(failure, CONNECTION);

export const isReady = (s: GateState): boolean => isSignedIn(s.account) && !!s.db && !s.db.error;

export type GateScreen =
  | { kind: "connection"; detail: string | null; local: boolean; retry: "account" | "database" }
  | { kind: "spinner"; text: "startup" | "session" }
  | { kind: "database-help"; status: DbStatus; notConfigured: boolean; retry: "account" | "database" }
  | { kind: "account" }
  | { kind: "first-run"; stage: FirstRunStage }
  | { kind: "main" };

/** What the gate shows: the first row that applies wins. */
export function chooseGateScreen(s: GateState): GateScreen {
  if (!s.account && s.startupError !== null) {
    return { kind: "connection", detail: s.startupError, local: s.backendMode === "local", retry: "account" };
  }
  if (!s.account) return { kind: "spinner", text: "startup" };
  if (!s.account.configured) {
    return {
      kind: "database-help",
      status: { configured: false, host: null, error: "Falta la llave publicable de Supabase" },
      notConfigured: true,
      retry: "account",
    };
  }
  if (!s.account.user) return { kind: "account" };
  if (!s.db) return { kind: "spinner", text: "session" };
  if (s.db.error !== null) {
    if (looksLikeConnectionProblem(s.db.error)) {
      return { kind: "connection", detail: describeFailure(s.db.error), local: s.backendMode === "local", retry: "database" };
    }
    return { kind: "database-help", status: s.db, notConfigured: !s.db.configured, retry: "database" };
  }
  if (s.firstRun) return { kind: "first-run", stage: s.firstRun };
  return { kind: "main" };
}

const initialState = (): GateState => ({
  account: null,
  db: null,
  startupError: null,
  firstRun: null,
  backendMode: "cloud",
  backendHost: null,
  setupCardOpen: false,
  agents: {},
  agentsDetected: false,
  chatDir: null,
});

export type RunEventHandler = (...event: RunEvent) => void;

export class StartGate extends StateStore<GateState> implements SessionGate {
  /** The account's calls; it holds the identity the front end acts for. */
  readonly calls: AccountCalls;
  private runHandlers = new Set<RunEventHandler>();
  private resetHandlers = new Set<() => void>();
  private adoptHandlers = new Set<(status: AccountStatus) => void>();
  private unlistens: Unlisten[] = [];
  private started = false;
  private runsOfEarlierPageStopped = false;

  constructor(
    ipc: Ipc,
    private readonly settings: SettingsStore,
    private readonly storage: Storage = window.localStorage,
  ) {
    super(initialState());
    this.calls = new AccountCalls(ipc);
  }

  private get identity(): Identity | null {
    return this.calls.currentIdentity;
  }

  // ---- observation -------------------------------------------------------

  /** The account the front end acts for, as last adopted. */
  get currentIdentity(): Identity | null {
    return this.identity;
  }

  /** Run events ("agent-output", "agent-proc", "agent-tool") of the current identity only, and "events-lost". */
  onRunEvent(handler: RunEventHandler): () => void {
    this.runHandlers.add(handler);
    return () => this.runHandlers.delete(handler);
  }

  /** Called after an account status is adopted; account-bound caches reload themselves here. */
  onAdopt(handler: (status: AccountStatus) => void): () => void {
    this.adoptHandlers.add(handler);
    return () => this.adoptHandlers.delete(handler);
  }

  /** Called when the front end returns to signed out; account-bound caches empty themselves here. */
  onReset(handler: () => void): () => void {
    this.resetHandlers.add(handler);
    return () => this.resetHandlers.delete(handler);
  }

  // ---- start -------------------------------------------------------------

  /** Runs once, when the frame is first drawn. */
  async start(): Promise<void> {
    if (this.started) return;
    this.started = true;
    this.unlistens.push(
      this.calls.listenForAccount("agent-output", (payload) => this.deliverRunEvent("agent-output", payload)),
      this.calls.listenForAccount("agent-proc", (payload) => this.deliverRunEvent("agent-proc", payload)),
      this.calls.listenForAccount("agent-tool", (payload) => this.deliverRunEvent("agent-tool", payload)),
      // Delivered to the run handlers (with an empty payload) when live events were dropped.
      this.calls.onEventsLost(() => this.deliverRunEvent("events-lost", {})),
    );
    void this.detectAgents();
    void this.readBackendMode();
    await this.readAndAdopt({ onFailure: "show" });
  }

  stop(): void {
    for (const u of this.unlistens.splice(0)) u();
  }

  private deliverRunEvent(...event: RunEvent): void {
    for (const h of this.runHandlers) h(...event);
  }

  /** Asks the inventory again; of overlapping requests only the newest answer is kept. */
  async detectAgents(): Promise<void> {
    try {
      this.set({ agents: await this.calls.detectAgents(), agentsDetected: true });
    } catch {
      // The newest request failed: no agent counts as checked.
      this.set({ agents: this.calls.agents, agentsDetected: true });
    }
  }

  private async readBackendMode(): Promise<void> {
    try {
      const answer = await this.calls.call("backend_status", {}, { unbound: true });
      // The remembered accounts offered are those of the backend in force.
      setOrigin(answer.active);
      this.set({ backendMode: answer.active, backendHost: answer.activeHost });
    } catch {
      // The mode stays as it was.
    }
  }

  /**
   * Reads `account_status` and adopts it. Before the first identity is
   * adopted, runs that an earlier page of this process left behind are
   * stopped.
   */
  private async readAndAdopt(opts: { onFailure: "show" | "keep" }): Promise<void> {
    let status: AccountStatus;
    try {
      status = await this.calls.call("account_status", {}, { unbound: true });
    } catch (err) {
      if (opts.onFailure === "show") this.set({ startupError: describeFailure(err) });
      return;
    }
    if (status.identity && !this.runsOfEarlierPageStopped) {
      this.runsOfEarlierPageStopped = true;
      try {
        await this.calls.call("cancel_all_runs", { identity: status.identity }, { unbound: true });
      } catch {
        // Nothing to stop, or the native side cannot say: go on.
      }
    }
    await this.adoptAccountStatus(status);
  }

  // ---- retries -----------------------------------------------------------

  /** "Reintentar" on the start-up connection problem. */
  async retryStart(): Promise<void> {
    this.set({ startupError: null });
    await this.readAndAdopt({ onFailure: "show" });
  }

  /** "Reintentar" on the help for a backend without its publishable key. */
  async retryAccountStatus(): Promise<void> {
    await this.readAndAdopt({ onFailure: "keep" });
  }

  // ---- account -----------------------------------------------------------

  async adoptAccountStatus(status: AccountStatus): Promise<void> {
    if (this.identity && !sameIdentity(this.identity, status.identity)) this.resetToSignedOut();
    this.calls.setCurrentIdentity(status.identity);
    this.settings.bindAccount(status.user?.id ?? null, status.principal);
    this.set({ account: status, startupError: null, db: null });
    for (const h of this.adoptHandlers) h(status);
    if (!status.configured || !status.user) return;

    if (this.settings.settings.userName === DEFAULT_USER_NAME) {
      const name = status.user.name?.trim() || (status.user.email ? nameFromEmail(status.user.email) : "");
      if (name) this.settings.update({ userName: name }, false);
    }
    await this.checkDatabase();
  }

  /** Back to no account: the account status stays, without its user and identity. */
  resetToSignedOut(): void {
    this.calls.setCurrentIdentity(null);
    const account = this.state.account
      ? { ...this.state.account, user: null, identity: null, principal: false }
      : null;
    this.set({ account, db: null, firstRun: null, chatDir: null });
    for (const h of this.resetHandlers) h();
  }

  /** The account screen finished signing in: read the account again and adopt it. */
  async completeSignIn(): Promise<void> {
    const status = await this.calls.call("account_status", {}, { unbound: true });
    if (!status.user || !status.identity) throw failure("SIGN_IN_INCOMPLETE", "Inicia sesión de nuevo para continuar.");
    await this.adoptAccountStatus(status);
  }

  async rereadAccount(): Promise<void> {
    await this.adoptAccountStatus(await this.calls.call("account_status", {}, { unbound: true }));
  }

  /** An authentication error on the account screen: re-read the account, or give up the session. */
  async recoverFromAuthError(): Promise<void> {
    try {
      await this.rereadAccount();
    } catch {
      this.resetToSignedOut();
    }
  }

  async signOut(): Promise<void> {
    this.resetToSignedOut();
    try {
      await this.calls.call("account_sign_out", {}, { unbound: true });
    } catch {
      // Signed out here regardless; the native side cleans up on its own.
    }
  }

  // ---- database ----------------------------------------------------------

  async checkDatabase(): Promise<void> {
    const asked = this.identity;
    const configured = this.state.account?.configured ?? false;
    this.set({ db: null });

    let db: DbStatus;
    try {
      const answer = await this.calls.call("db_status", {}, { unbound: true });
      db = { ...answer, configured: answer.configured ?? configured };
    } catch (err) {
      // A refused call is kept as the status's error, in its native form.
      db = { configured, host: null, error: typeof err === "string" ? err : err instanceof Error ? err.message : String(err) };
    }
    // The screen shows the error's sentence, an answer's as much as a failure's.
    const texts = db.error !== null ? loadErrorTexts() : null;
    if (texts) await texts;
    if (!sameIdentity(asked, this.identity)) return; // the account changed meanwhile
    if (db.error !== null && sessionIsGone(db.error)) {
      this.resetToSignedOut();
      return;
    }
    if (db.error !== null) {
      this.set({ db });
      return;
    }

    let chatDir: string | null = null;
    try {
      const dir = asked ? await this.calls.call("chat_dir", {}, { identity: asked }) : null;
      chatDir = typeof dir === "string" ? dir : null;
    } catch {
      chatDir = null;
    }
    if (!sameIdentity(asked, this.identity)) return;
    const userId = this.state.account?.user?.id;
    const finished = userId ? this.storage.getItem(firstRunMarkKey(userId)) === "1" : true;
    this.set({ db, chatDir, firstRun: finished ? null : "setup" });
  }

  // ---- first run ---------------------------------------------------------

  private installedAgents(): AgentInfo[] {
    return Object.values(this.state.agents).filter((a): a is AgentInfo => !!a && a.installed);
  }

  /** "Continuar" after the agents' preparation. */
  continueFromSetup(): void {
    if (this.state.firstRun !== "setup") return;
    const needsProfile = this.settings.settings.globalSetup == null && this.installedAgents().length > 0;
    this.set({ firstRun: needsProfile ? "profile" : "done" });
  }

  /** Stores the chosen profile as the global agent set-up. */
  applyProfile(globalSetup: unknown): void {
    if (this.state.firstRun !== "profile") return;
    this.settings.update({ globalSetup });
    this.set({ firstRun: "done" });
  }

  skipProfile(): void {
    if (this.state.firstRun === "profile") this.set({ firstRun: "done" });
  }

  /** Ends the first-run flow for this account; the progress card opens only when asked and not hidden. */
  finishFirstRun(openCard: boolean): void {
    const userId = this.state.account?.user?.id;
    if (userId) this.storage.setItem(firstRunMarkKey(userId), "1");
    this.set({
      firstRun: null,
      setupCardOpen: openCard && !this.settings.settings.hideSetupCard ? true : this.state.setupCardOpen,
    });
  }

  closeSetupCard(): void {
    this.set({ setupCardOpen: false });
  }

  /** An automatic install started after the first run. */
  openSetupCard(): void {
    if (this.state.firstRun === null) this.set({ setupCardOpen: true });
  }

  /** The card's "Ver detalles": the set-up flow again, at the stage given, in place of the card. */
  showSetupStage(stage: "setup" | "done"): void {
    if (!this.state.account?.user) return;
    this.set({ firstRun: stage, setupCardOpen: false });
  }
}
