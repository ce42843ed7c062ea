/**
 * One agent's sign-in attempts behind the "Conectar" dialog: the native
 * side runs the agent's own sign-in program and reports through the login
 * events; this controller keeps what the dialog shows and decides, by
 * asking `agent_auth`, when the agent is signed in. Every event and answer
 * is checked against the account and the attempt's loginId first, so a
 * cancelled or replaced attempt, or another account's, changes nothing.
 */
import type { AgentId } from "../base/agentCatalog";
import { sameIdentity, type Identity } from "../base/identity";
import { isPlainObject } from "../base/values";
import type { AccountCalls } from "../ipc/accountCalls";
import type { EventName } from "../ipc/commands";
import type { LoginEvent } from "../ipc/readers";
import { signInError, signInErrorText } from "../base/signInAccess";

export const POLL_EVERY_MS = 8000;
export const CHECK_TRIES = 3;
export const CHECK_GAP_MS = 1500;
export const CLOSE_AFTER_SUCCESS_MS = 1200;
export const LINES_KEPT = 12;

export const INVALID_GRANT_TEXT = "Google rechazó el código: ya se usó, venció o no se copió completo. Dale a Reintentar.";
export const TIMED_OUT_TEXT = "Se acabó el tiempo para iniciar sesión. Dale a Reintentar.";
export const API_KEY_TEXT = "Quedó conectado con API key (cobra por uso). Vuelve a intentarlo con tu suscripción.";
export const CODE_SENT_LINE = "→ código enviado";

export type LoginPhase = "starting" | "waiting" | "checking" | "ok" | "failed" | "blocked";
export type ProgressStage = "download" | "verify" | "extract" | "done";

export interface LoginProgress {
  stage: ProgressStage;
  done: number;
  total: number;
  startedAt: number;
}

export interface LoginAttemptState {
  phase: LoginPhase;
  url: string | null;
  deviceCode: string | null;
  lines: string[];
  error: string | null;
  terminal: boolean;
  progress: LoginProgress | null;
  waitingSince: number | null;
}

export const initialAttempt = (terminal = false): LoginAttemptState => ({
  phase: "starting",
  url: null,
  deviceCode: null,
  lines: [],
  error: null,
  terminal,
  progress: null,
  waitingSince: null,
});

// ---- event texts ----------------------------------------------------------------

const STAGES: readonly ProgressStage[] = ["download", "verify", "extract", "done"];

/** A "login-progress" text ("stage|done|total"); null for anything else, so the previous progress stays. */
export function readProgress(text: string, previous: LoginProgress | null, now: number): LoginProgress | null {
  const parts = text.split("|");
  if (parts.length !== 3) return null;
  const [stage, doneText, totalText] = parts as [string, string, string];
  if (!(STAGES as readonly string[]).includes(stage)) return null;
  if (!/^\d+$/.test(doneText) || !/^\d+$/.test(totalText)) return null;
  const total = Number(totalText);
  if (total <= 0) return null;
  return { stage: stage as ProgressStage, done: Math.min(Number(doneText), total), total, startedAt: previous?.startedAt ?? now };
}

/** What an output line that reports a failure shows, or null for an ordinary line. */
export function outputError(text: string): string | null {
  const trimmed = text.trim();
  if (!trimmed.toLowerCase().startsWith("error:")) return null;
  const lower = trimmed.toLowerCase();
  if (lower.includes("invalid_grant") || lower.includes("malformed auth code")) return INVALID_GRANT_TEXT;
  if (lower.includes("timed out")) return TIMED_OUT_TEXT;
  return trimmed;
}

// ---- the controller -----------------------------------------------------------------

const LOGIN_EVENTS = ["login-output", "login-url", "login-code", "login-progress", "login-done"] as const satisfies readonly EventName[];

const newLoginId = (): string => globalThis.crypto.randomUUID();
const wait = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

export class LoginController {
  private state: LoginAttemptState = initialAttempt();
  private loginId: string | null = null;
  private stopped = true;
  private disposed = false;
  private checking = false;
  private pollTimer: ReturnType<typeof setTimeout> | null = null;
  private probeInFlight: Promise<unknown> | null = null;
  private unlisten: Array<() => void> = [];

  constructor(
    private readonly calls: AccountCalls,
    readonly agent: AgentId,
    private readonly identity: Identity,
    private readonly sink: (state: LoginAttemptState) => void,
    private readonly close: (connected: boolean) => void,
  ) {
    for (const event of LOGIN_EVENTS) {
      this.unlisten.push(this.calls.listenForAccount(event, (p) => this.onEvent(event, p)));
    }
    void this.begin();
  }

  get snapshot(): LoginAttemptState {
    return this.state;
  }

  private isCurrent(loginId: string | null): boolean {
    return !this.disposed && !this.stopped && loginId !== null && loginId === this.loginId && this.calls.isCurrentIdentity(this.identity);
  }

  private update(patch: Partial<LoginAttemptState>): void {
    this.state = { ...this.state, ...patch };
    this.sink(this.state);
  }

  private commands() {
    return this.calls.forAccount(this.identity);
  }

  /** Stops timers and tells the native side to drop the running sign-in. */
  private stopAttempt(): void {
    if (this.pollTimer !== null) clearTimeout(this.pollTimer);
    this.pollTimer = null;
    const running = this.loginId;
    const wasRunning = !this.stopped;
    this.stopped = true;
    this.checking = false;
    if (wasRunning && running !== null) void this.commands().call("cancel_login", { agent: this.agent, loginId: running }).catch(() => undefined);
  }

  async begin(terminal = false): Promise<void> {
    if (this.disposed) return;
    this.stopAttempt();
    const loginId = newLoginId();
    this.loginId = loginId;
    this.stopped = false;
    this.probeInFlight = null;
    this.state = initialAttempt(terminal);
    this.sink(this.state);
    this.schedulePoll(loginId);
    try {
      const cmd = this.commands();
      await (terminal ? cmd.call("open_login", { agent: this.agent, loginId }) : cmd.call("start_login", { agent: this.agent, loginId }));
      if (!this.isCurrent(loginId)) return;
      if (this.state.phase === "starting") this.update({ phase: "waiting" });
    } catch (err) {
      this.fail(loginId, err);
    }
  }

  private schedulePoll(loginId: string): void {
    this.pollTimer = setTimeout(() => {
      this.pollTimer = null;
      if (!this.isCurrent(loginId)) return;
      void this.probe(loginId).finally(() => {
        if (this.isCurrent(loginId) && this.pollTimer === null) this.schedulePoll(loginId);
      });
    }, POLL_EVERY_MS);
  }

  private onEvent(event: (typeof LOGIN_EVENTS)[number], payload: LoginEvent): void {
    if (payload.agent !== this.agent || !sameIdentity(payload.identity, this.identity)) return;
    if (!this.isCurrent(payload.loginId)) return;
    const text = payload.text;
    switch (event) {
      case "login-output": {
        const error = outputError(text);
        this.update({ lines: [...this.state.lines, text].slice(-LINES_KEPT), ...(error !== null ? { error } : {}) });
        break;
      }
      case "login-url":
        if (text === "") return;
        this.update({ url: this.state.url ?? text, waitingSince: this.state.waitingSince ?? Date.now() });
        break;
      case "login-progress": {
        const progress = readProgress(text, this.state.progress, Date.now());
        if (progress) this.update({ progress });
        break;
      }
      case "login-code":
        if (text !== "") this.update({ deviceCode: text });
        break;
      case "login-done":
        void this.check();
        break;
    }
  }

  /** One status question at a time per attempt; answers true when the agent is signed in on a subscription. */
  private async probe(loginId: string): Promise<boolean> {
    while (this.probeInFlight) await this.probeInFlight.catch(() => undefined);
    if (!this.isCurrent(loginId)) return false;
    const asked = this.askStatus(loginId);
    this.probeInFlight = asked;
    try {
      return await asked;
    } finally {
      if (this.probeInFlight === asked) this.probeInFlight = null;
    }
  }

  private async askStatus(loginId: string): Promise<boolean> {
    let answer: Record<string, unknown>;
    try {
      answer = await this.commands().call("agent_auth", { agent: this.agent, force: true });
    } catch (err) {
      this.fail(loginId, err);
      return false;
    }
    if (!this.isCurrent(loginId)) return false;
    const access = isPlainObject(answer.access) ? answer.access : null;
    if (access && access.state !== "allowed") {
      this.block(signInErrorText(access));
      return false;
    }
    if (answer.loggedIn !== true) return false;
    if (answer.subscription === false) {
      this.update({ error: API_KEY_TEXT });
      return false;
    }
    this.succeed();
    return true;
  }

  private succeed(): void {
    this.stopAttempt();
    this.update({ phase: "ok", error: null });
    setTimeout(() => {
      if (!this.disposed && this.calls.isCurrentIdentity(this.identity)) this.close(true);
    }, CLOSE_AFTER_SUCCESS_MS);
  }

  /** "Ya inicié sesión", and the end of the sign-in program: up to three questions, then failed. */
  async check(): Promise<void> {
    const loginId = this.loginId;
    if (this.checking || !this.isCurrent(loginId)) return;
    this.checking = true;
    this.update({ phase: "checking" });
    try {
      for (let i = 0; i < CHECK_TRIES; i++) {
        if (await this.probe(loginId!)) return;
        if (!this.isCurrent(loginId)) return;
        await wait(CHECK_GAP_MS);
        if (!this.isCurrent(loginId)) return;
      }
      if (this.state.phase === "checking") this.update({ phase: "failed" });
    } finally {
      if (loginId === this.loginId) this.checking = false;
    }
  }

  /** Sends a typed code to the sign-in program; true when it was written. */
  async sendCode(text: string): Promise<boolean> {
    const code = text.trim();
    const loginId = this.loginId;
    if (code === "" || !this.isCurrent(loginId)) return false;
    try {
      await this.commands().call("login_input", { agent: this.agent, text: code, loginId: loginId! });
    } catch (err) {
      this.fail(loginId, err);
      return false;
    }
    if (!this.isCurrent(loginId)) return false;
    this.update({ lines: [...this.state.lines, CODE_SENT_LINE].slice(-LINES_KEPT) });
    return true;
  }

  private fail(loginId: string | null, err: unknown): void {
    if (!this.isCurrent(loginId)) return;
    const failure = signInError(err);
    if (failure.access && failure.access.state === "restricted") this.block(failure.reason);
    else this.update({ phase: "failed", error: failure.reason });
  }

  private block(reason: string): void {
    this.stopAttempt();
    this.update({ phase: "blocked", error: reason, url: null, deviceCode: null, lines: [] });
  }

  dispose(): void {
    if (this.disposed) return;
    this.stopAttempt();
    this.disposed = true;
    for (const u of this.unlisten.splice(0)) u();
  }
}
