/**
 * Changing the account from inside the main screens: the remembered
 * accounts, switching to one of them (asking first when work would stop),
 * forgetting one, adding another through the account screen in a dialog,
 * and the error card of a failed switch.
 */
import { describeFailure, failureIs, type FailureKind } from "../base/errors";
import type { FrameHost, SessionGate, WorkInProgress } from "../base/frameHost";
import type { ConfirmOptions } from "../base/confirm";
import { StateStore } from "../base/stateStore";
import type { RememberedAccount } from "../ipc/readers/account";
import type { Door } from "../ipc/accountCalls";

export type { RememberedAccount } from "../ipc/readers/account";

export interface AccountErrorCard {
  message: string;
  userId: string;
  /** The message asks the user to sign in again. */
  reenter: boolean;
}

export interface AccountSwitchState {
  switching: boolean;
  /** The dialog "Añadir otra cuenta" (an account addition under way). */
  adding: boolean;
  /** The added account is being adopted. */
  updating: boolean;
  error: AccountErrorCard | null;
}

/** The saved session of that account is gone: only signing in again brings it back. */
export const ACCOUNT_REENTER: FailureKind = {
  codes: new Set(["ACCOUNT_SAVED_MISSING", "ACCOUNT_SESSION_EXPIRED"]),
  uncoded: /falta o está dañada|vuelve a entrar|sesión venció|no se pudo completar la autenticación/i,
};
const SETUP_OPEN_SWITCH = "Termina o cierra la preparación del proyecto antes de cambiar de cuenta.";
const SETUP_OPEN_ADD = "Termina o cierra la preparación del proyecto antes de añadir una cuenta.";

export const SWITCH_QUESTION: ConfirmOptions = {
  id: "cambiar-cuenta",
  title: "¿Cambiar de cuenta?",
  message: "Cambiar de cuenta detendrá los agentes en curso y vaciará la cola de mensajes.",
  confirmLabel: "Cambiar de cuenta",
  danger: true,
};

export class AccountSwitcher extends StateStore<AccountSwitchState> {
  constructor(
    private readonly calls: Door,
    private readonly gate: SessionGate,
    private readonly host: Pick<FrameHost, "confirmAction" | "showInfo" | "guardAction">,
    private readonly work: WorkInProgress,
  ) {
    super({ switching: false, adding: false, updating: false, error: null });
  }

  /** An account change or an account addition is under way: shortcuts and menus wait. */
  underWay(): boolean {
    return this.state.switching || this.state.adding;
  }

  async listAccounts(): Promise<RememberedAccount[]> {
    return await this.calls.call("account_list", {}, { unbound: true });
  }

  async switchAccount(userId: string): Promise<void> {
    if (this.underWay()) return;
    if (this.work.projectSetupOpen()) {
      this.host.showInfo(SETUP_OPEN_SWITCH);
      return;
    }
    if (this.work.workUnderWay() && !(await this.host.confirmAction(SWITCH_QUESTION))) return;
    this.set({ switching: true, error: null });
    this.work.pauseQueue();
    try {
      await this.calls.call("account_switch", { userId }, { unbound: true });
      await this.gate.rereadAccount();
    } catch (err) {
      const message = describeFailure(err);
      try {
        await this.gate.rereadAccount();
      } catch {
        this.gate.resetToSignedOut();
      }
      this.set({ error: { message, userId, reenter: failureIs(err, ACCOUNT_REENTER) } });
    } finally {
      this.work.resumeQueue();
      this.set({ switching: false });
    }
  }

  /** Before an account added in the dialog takes over: asks first when work would stop. */
  async mayChange(): Promise<boolean> {
    return !this.work.workUnderWay() || this.host.confirmAction(SWITCH_QUESTION);
  }

  async forgetAccount(userId: string): Promise<void> {
    await this.host.guardAction(() => this.calls.call("account_forget", { userId }, { unbound: true }));
  }

  closeError(): void {
    this.set({ error: null });
  }

  openAddAccount(): void {
    if (this.underWay()) return;
    if (this.work.projectSetupOpen()) {
      this.host.showInfo(SETUP_OPEN_ADD);
      return;
    }
    this.set({ adding: true, error: null });
  }

  closeAddAccount(): void {
    this.set({ adding: false, updating: false });
  }

  /** The account screen in the dialog signed in: adopt the new account. */
  async completeAddAccount(): Promise<void> {
    this.set({ updating: true });
    try {
      await this.gate.completeSignIn();
      this.set({ adding: false });
    } finally {
      this.set({ updating: false });
    }
  }
}
