/**
 * The sign-in actions around the "Conectar" dialog: connecting an agent,
 * taking Antigravity over from another Savrun account, adopting the
 * Antigravity session already on this machine, and signing an agent out.
 * It also holds which sign-in or install dialog is open, so the set-up
 * screens, the agents screen and the frame agree on it.
 *
 * Every answer is checked against the account (and, for Antigravity, the
 * take-over counter) before it changes anything. A flow that fails shows
 * its text in the frame's error bar and gives it back to its caller, which
 * keeps it as the agent's note.
 */
import { agentName, type AgentId } from "../base/agentCatalog";
import type { ConfirmOptions } from "../base/confirm";
import { describeFailure } from "../base/errors";
import { identityKey } from "../base/identity";
import { signInError, signInErrorText } from "../base/signInAccess";
import { StateStore } from "../base/stateStore";
import type { AccountCalls } from "../ipc/accountCalls";
import { accessCode, accessRecord } from "../base/agentStatus";

type Answer = Record<string, unknown>;

/** The frame's keeper of sign-in states and usage, as these flows use it. */
export interface AuthJobs {
  /** One forced or plain `agent_auth`, stored; null when it went stale. `evenPaused` serves the flow that holds the pause. */
  checkAuth(agent: AgentId, force: boolean, evenPaused?: boolean): Promise<Answer | null>;
  refreshAuth(agents: readonly AgentId[], force: boolean): Promise<void>;
  refreshUsage(agents: readonly AgentId[]): Promise<void>;
  authOf(agent: AgentId): Answer | undefined;
  pauseAgent(agent: AgentId): boolean;
  resumeAgent(agent: AgentId): void;
  /** The take-over counter grows. */
  antigravityChanged(): void;
  readonly antigravityGeneration: number;
  /** The agent's usage reads "Sin sesión". */
  markSignedOut(agent: AgentId): void;
}

export interface SignInFlowsHost {
  calls: AccountCalls;
  jobs(): AuthJobs | null;
  confirmAction(options: ConfirmOptions): Promise<boolean>;
  showError(text: string): void;
  clearError(): void;
  detectAgents(): Promise<void>;
}

export interface SignInFlowsState {
  /** The agent whose sign-in dialog is open. */
  signingIn: AgentId | null;
  /** The agent whose install dialog is open, with the account and take-over counter it was opened for. */
  installing: { agent: AgentId; owner: string; takeOvers: number } | null;
  /** Sign-outs and take-overs under way. */
  busy: Partial<Record<AgentId, "logout" | "takeOver" | "adopt">>;
}

export const TAKE_OVER_TITLE = "Desconectar y conectar la mía";
export const TAKE_OVER_UNCLAIMED =
  "Antigravity no está conectado a ninguna cuenta de Savrun en este equipo. Si ya había una sesión de Google abierta, se cerrará (no se revoca en Google) y después iniciarás la tuya. Cierra Antigravity si lo tienes abierto.";
export const TAKE_OVER_OWNED =
  "Antigravity guarda una sola sesión de Google por equipo y hoy está conectada con otra cuenta de Savrun. Se cerrará esa sesión en este equipo (no se revoca en Google) y después iniciarás la tuya con Google. Si la otra cuenta quiere volver a usar Antigravity aquí, tendrá que hacer lo mismo. Cierra Antigravity si lo tienes abierto.";
export const LOGOUT_UNCONFIRMED = "No se pudo confirmar la desconexión; reintenta.";


export class SignInFlows extends StateStore<SignInFlowsState> {
  constructor(private readonly host: SignInFlowsHost) {
    super({ signingIn: null, installing: null, busy: {} });
  }

  private get calls(): AccountCalls {
    return this.host.calls;
  }

  private fail(text: string): string {
    this.host.showError(text);
    return text;
  }

  private setBusy(agent: AgentId, what: SignInFlowsState["busy"][AgentId] | null): void {
    const busy = { ...this.state.busy };
    if (what) busy[agent] = what;
    else delete busy[agent];
    this.set({ busy });
  }

  /** Another account: no dialog of the previous one stays open. */
  reset(): void {
    this.set({ signingIn: null, installing: null, busy: {} });
  }

  // ---- connect -------------------------------------------------------------

  /** Checks the access with force and opens the sign-in dialog; a refusal's text is given back. */
  async connect(agent: AgentId): Promise<string | null> {
    const refused = this.calls.availability(agent, "login") ?? this.calls.availability(agent, "sessionStatus");
    if (refused !== null) return this.fail(refused);
    const jobs = this.host.jobs();
    const identity = this.calls.currentIdentity;
    if (!jobs || !identity) return null;
    let answer: Answer | null;
    try {
      answer = await jobs.checkAuth(agent, true);
    } catch (err) {
      if (!this.calls.isCurrentIdentity(identity)) return null;
      return this.fail(signInError(err).reason);
    }
    if (!answer || !this.calls.isCurrentIdentity(identity)) return null;
    const access = accessRecord(answer);
    if (access && access.state !== "allowed") return this.fail(signInErrorText(access));
    this.host.clearError();
    this.set({ signingIn: agent });
    return null;
  }

  /** The sign-in dialog closed: the agent's state is asked again with force. */
  closeSignIn(agent: AgentId): void {
    if (this.state.signingIn === agent) this.set({ signingIn: null });
    void this.host.jobs()?.refreshAuth([agent], true);
  }

  // ---- Antigravity's owner ---------------------------------------------------

  async takeOver(): Promise<string | null> {
    const jobs = this.host.jobs();
    const identity = this.calls.currentIdentity;
    if (!jobs || !identity) return null;
    const unclaimed = accessCode(jobs.authOf("antigravity")) === "AGY_OWNER_UNCLAIMED";
    const confirmed = await this.host.confirmAction({
      title: TAKE_OVER_TITLE,
      message: unclaimed ? TAKE_OVER_UNCLAIMED : TAKE_OVER_OWNED,
      danger: true,
      confirmLabel: "Desconectar y conectar",
    });
    if (!confirmed || !this.calls.isCurrentIdentity(identity)) return null;
    const failure = await this.whilePaused(jobs, "takeOver", () => this.calls.call("agy_take_over", {}, { identity }));
    if (failure === undefined || !this.calls.isCurrentIdentity(identity)) return null;
    if (failure !== null) {
      await jobs.refreshAuth(["antigravity"], true);
      return this.failWithNotice("No se pudo cambiar la cuenta de Antigravity", signInError(failure).reason);
    }
    jobs.antigravityChanged();
    void jobs.refreshUsage(["antigravity"]);
    return this.connect("antigravity");
  }

  async adopt(): Promise<string | null> {
    const jobs = this.host.jobs();
    const identity = this.calls.currentIdentity;
    if (!jobs || !identity) return null;
    const failure = await this.whilePaused(jobs, "adopt", () => this.calls.call("agy_adopt", {}, { identity }));
    if (failure === undefined || !this.calls.isCurrentIdentity(identity)) return null;
    jobs.antigravityChanged();
    await jobs.refreshAuth(["antigravity"], true);
    void jobs.refreshUsage(["antigravity"]);
    if (failure !== null) return this.failWithNotice("No se pudo usar la sesión de Antigravity", signInError(failure).reason);
    return null;
  }

  /**
   * Runs a change of Antigravity's owner with its requests paused, so no
   * answer begun before it lands after it. Gives back the failure (null on
   * success), or undefined when another change already holds the pause.
   */
  private async whilePaused(jobs: AuthJobs, what: "takeOver" | "adopt", call: () => Promise<unknown>): Promise<unknown> {
    if (!jobs.pauseAgent("antigravity")) return undefined;
    this.setBusy("antigravity", what);
    try {
      await call();
      return null;
    } catch (err) {
      return err ?? "";
    } finally {
      jobs.resumeAgent("antigravity");
      this.setBusy("antigravity", null);
    }
  }

  private failWithNotice(title: string, reason: string): string {
    this.host.showError(`${title}: ${reason}`);
    void this.host.confirmAction({ title, message: reason, info: true, confirmLabel: "Entendido" });
    return reason;
  }

  // ---- logout --------------------------------------------------------------

  /** Signs the agent out and confirms it with a forced status check; a status that still says signed in is a failure. */
  async logout(agent: AgentId): Promise<string | null> {
    const prefix = `No se pudo desconectar ${agentName(agent)}: `;
    const refused = this.calls.availability(agent, "logout");
    if (refused !== null) return this.fail(prefix + refused);
    const jobs = this.host.jobs();
    const identity = this.calls.currentIdentity;
    if (!jobs || !identity) return null;
    if (!jobs.pauseAgent(agent)) return null;
    const takeOvers = jobs.antigravityGeneration;
    this.setBusy(agent, "logout");
    this.host.clearError();
    try {
      let failure: unknown = null;
      try {
        await this.calls.call("logout_agent", { agent }, { identity });
      } catch (err) {
        failure = err ?? "";
      }
      let answer: Answer | null = null;
      try {
        answer = await jobs.checkAuth(agent, true, true);
      } catch (err) {
        failure ??= err ?? "";
      }
      if (!this.calls.isCurrentIdentity(identity)) return null;
      if (answer?.loggedIn === false) jobs.markSignedOut(agent);
      if (failure === null && answer?.loggedIn !== false) {
        failure = typeof answer?.detail === "string" && answer.detail !== "" ? answer.detail : LOGOUT_UNCONFIRMED;
      }
      return failure === null ? null : this.fail(prefix + describeFailure(failure));
    } finally {
      jobs.resumeAgent(agent);
      this.setBusy(agent, null);
      if (agent === "antigravity" && takeOvers !== jobs.antigravityGeneration && this.calls.isCurrentIdentity(identity)) {
        void jobs.refreshAuth(["antigravity"], true).then(() => jobs.refreshUsage(["antigravity"]));
      }
    }
  }

  // ---- install dialog --------------------------------------------------------

  openInstall(agent: AgentId): void {
    const jobs = this.host.jobs();
    this.set({ installing: { agent, owner: identityKey(this.calls.currentIdentity), takeOvers: jobs?.antigravityGeneration ?? 0 } });
  }

  /** Whether the open install dialog still belongs to this account and take-over. */
  installStillValid(): boolean {
    const open = this.state.installing;
    if (!open) return false;
    const takeOvers = this.host.jobs()?.antigravityGeneration ?? 0;
    return open.owner === identityKey(this.calls.currentIdentity) && (open.agent !== "antigravity" || open.takeOvers === takeOvers);
  }

  private installCloses = 0;

  /**
   * The install dialog closed; `signIn` when the user asked to sign in after
   * a successful install. Detection runs again; a sign-in starts only when
   * the agent is now found, the account is the same and no newer close came.
   */
  async closeInstall(signIn: boolean): Promise<void> {
    const open = this.state.installing;
    if (!open || !this.installStillValid()) {
      this.set({ installing: null });
      return;
    }
    this.set({ installing: null });
    const n = ++this.installCloses;
    const identity = this.calls.currentIdentity;
    await this.host.detectAgents();
    if (n !== this.installCloses || !this.calls.isCurrentIdentity(identity)) return;
    if (signIn && open.agent !== "ollama" && this.calls.agents[open.agent]?.installed === true) await this.connect(open.agent);
  }
}
