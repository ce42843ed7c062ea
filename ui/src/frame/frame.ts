/**
 * The frame's own state, below the start gate: which screen shows, where
 * settings and search return to, the palette and the account menu, the
 * error, undo and information bars, the shared confirmation dialog, account
 * switching, and the own-key and spending watches that follow the account.
 *
 * Everything runs on the page's thread; an answer is applied only while the
 * account that asked is still the current one.
 */
import { readAccountStatus, type Identity } from "../account/accountStatus";
import { OwnKeyStore } from "../agents/ownKeys";
import { SpendingWatch } from "../agents/spending";
import type { CommandArgs, EventHandler, Unlisten } from "../ipc";
import { checkAppUpdate, openSecureUrl, restartApp, windowOperation, type WindowOperation } from "../ipc/shell";
import { ConfirmQueue, type ConfirmOptions } from "./confirm";
import { StateStore } from "./stateStore";
import { describeFailure } from "./errors";
import { NO_SELECTION, screenAllowed, type Screen, type Selection } from "./screens";
import type { SettingsStore } from "./settings";
import { isReady, sessionIsGone, type StartGate } from "./startGate";
import { toggledTheme } from "./theme";
import { UpdateFlow } from "./updateFlow";

export interface FrameIpc {
  invoke(command: string, args?: CommandArgs): Promise<unknown>;
  listen(event: string, handler: EventHandler): Unlisten;
}

export const SIDEBAR_COLLAPSED_KEY = "savrun.sidebar.collapsed";
export const UNDO_BAR_MS = 6_000;

/** A run the frame lists while it works (filled by the runs of the work view). */
export interface LiveRun {
  runId: string;
  title: string;
  threadId: string | null;
  /** The run belongs to a meeting's chat. */
  junta: boolean;
}

export interface AccountErrorCard {
  message: string;
  userId: string;
  /** The message asks the user to sign in again. */
  reenter: boolean;
}

export interface FrameState {
  screen: Screen;
  /** The last screen that was not settings. */
  settingsReturn: Screen;
  settingsTab: string;
  searchReturn: Screen;
  /** Grows each time search is asked for while it already shows: its field takes the focus. */
  searchFocus: number;
  paletteOpen: boolean;
  accountMenuOpen: boolean;
  sidebarCollapsed: boolean;
  selection: Selection;
  errorText: string | null;
  infoText: string | null;
  undo: { text: string; run: () => void } | null;
  liveRuns: LiveRun[];
  queuedMessages: number;
  accountSwitching: boolean;
  /** The dialog "Añadir otra cuenta" (an account addition under way). */
  addingAccount: boolean;
  accountsUpdating: boolean;
  accountError: AccountErrorCard | null;
  dataLocationOpen: boolean;
  projectSetupOpen: boolean;
  privateResultOpen: boolean;
}

const ACCOUNT_REENTER = /falta o está dañada|vuelve a entrar|sesión venció|no se pudo completar la autenticación/i;
const SETUP_OPEN_SWITCH = "Termina o cierra la preparación del proyecto antes de cambiar de cuenta.";
const SETUP_OPEN_ADD = "Termina o cierra la preparación del proyecto antes de añadir una cuenta.";

export const SWITCH_QUESTION: ConfirmOptions = {
  id: "cambiar-cuenta",
  title: "¿Cambiar de cuenta?",
  message: "Cambiar de cuenta detendrá los agentes en curso y vaciará la cola de mensajes.",
  confirmLabel: "Cambiar de cuenta",
  danger: true,
};

const identityKey = (id: Identity | null) => (id ? `${id.userId}#${id.generation}` : "");

function readCollapsed(storage: Storage): boolean {
  try {
    return storage.getItem(SIDEBAR_COLLAPSED_KEY) === "1";
  } catch {
    return false;
  }
}

export class FrameController extends StateStore<FrameState> {
  readonly confirm = new ConfirmQueue();
  readonly ownKeys: OwnKeyStore;
  readonly spending: SpendingWatch;
  readonly update: UpdateFlow;
  private cleanups: Array<() => void> = [];
  private undoTimer: ReturnType<typeof setTimeout> | null = null;
  private lastIdentity = "";
  private lastReadyUser = "";
  private lastReadyIdentity = "";
  private updateAsked = false;
  /** The work view's new chat; until it exists the frame just shows the work screen. */
  newChatHandler: (() => void) | null = null;
  /** The message queue pauses while the account changes. */
  queueControl: { pause(): void; resume(): void } | null = null;

  constructor(
    readonly ipc: FrameIpc,
    readonly gate: StartGate,
    readonly settings: SettingsStore,
    private readonly storage: Storage = window.localStorage,
  ) {
    super({
      screen: "work",
      settingsReturn: "work",
      settingsTab: "general",
      searchReturn: "work",
      searchFocus: 0,
      paletteOpen: false,
      accountMenuOpen: false,
      sidebarCollapsed: readCollapsed(storage),
      selection: NO_SELECTION,
      errorText: null,
      infoText: null,
      undo: null,
      liveRuns: [],
      queuedMessages: 0,
      accountSwitching: false,
      addingAccount: false,
      accountsUpdating: false,
      accountError: null,
      dataLocationOpen: false,
      projectSetupOpen: false,
      privateResultOpen: false,
    });
    this.ownKeys = new OwnKeyStore(ipc, () => this.gate.currentIdentity);
    this.spending = new SpendingWatch(ipc, storage);
    this.update = new UpdateFlow(
      {
        check: () => checkAppUpdate(ipc),
        stopForUpdate: () => ipc.invoke("exit_stop_for_update", {}),
        restart: () => restartApp(ipc),
      },
      (options) => this.confirmAction(options),
      () => this.state.liveRuns.length > 0,
    );
  }

  // ---- observation -------------------------------------------------------


  /** Follows the account; asks once whether the application has an update. */
  start(): void {
    if (this.cleanups.length > 0) return;
    this.cleanups.push(this.gate.subscribe(() => this.onGateChange()));
    this.cleanups.push(
      this.gate.onReset(() => {
        this.confirm.cancelAll();
        this.set({ selection: NO_SELECTION, liveRuns: [], queuedMessages: 0, accountMenuOpen: false });
      }),
    );
    this.onGateChange();
    if (!this.updateAsked) {
      this.updateAsked = true;
      void this.update.check();
    }
  }

  stop(): void {
    for (const c of this.cleanups.splice(0)) c();
    if (this.undoTimer !== null) clearTimeout(this.undoTimer);
    this.undoTimer = null;
  }

  private onGateChange(): void {
    const s = this.gate.getSnapshot();
    const identity = this.gate.currentIdentity;
    const key = identityKey(identity);
    if (key !== this.lastIdentity) {
      this.lastIdentity = key;
      // Another account: nothing of the previous one stays open.
      this.set({
        paletteOpen: false,
        privateResultOpen: false,
        infoText: null,
        screen: this.state.screen === "search" ? "work" : this.state.screen,
      });
    }
    const ready = isReady(s);
    const readyUser = ready ? (s.account?.user?.id ?? "") : "";
    if (readyUser !== this.lastReadyUser) {
      this.lastReadyUser = readyUser;
      if (readyUser) void this.ownKeys.refresh();
      else this.ownKeys.clear();
    }
    const readyIdentity = ready && identity ? key : "";
    if (readyIdentity !== this.lastReadyIdentity) {
      this.lastReadyIdentity = readyIdentity;
      if (readyIdentity && identity) void this.spending.load(identity);
      else this.spending.clear();
    }
  }

  // ---- what is allowed ----------------------------------------------------

  /** An account change or an account addition is under way: shortcuts and menus wait. */
  accountChangeUnderWay(): boolean {
    return this.state.accountSwitching || this.state.addingAccount;
  }

  settingsAllowed(): boolean {
    return isReady(this.gate.getSnapshot()) && !this.state.projectSetupOpen;
  }

  /** Searching and the palette need a ready account with nothing else in the way. */
  searchAllowed(): boolean {
    const s = this.gate.getSnapshot();
    return (
      isReady(s) &&
      s.firstRun === null &&
      !this.state.projectSetupOpen &&
      !this.state.privateResultOpen &&
      !this.accountChangeUnderWay() &&
      this.gate.currentIdentity !== null
    );
  }

  private allowed(screen: Screen): boolean {
    return screenAllowed(screen, {
      selection: this.state.selection,
      hasIdentity: this.gate.currentIdentity !== null,
      settingsAllowed: this.settingsAllowed(),
    });
  }

  // ---- screens -----------------------------------------------------------

  openScreen(screen: Screen): void {
    if (screen === "settings") return this.openSettings();
    if (screen === "search") return this.openSearch();
    if (!this.allowed(screen)) return;
    this.set({ screen });
  }

  openSettings(tab?: string): void {
    if (!this.settingsAllowed()) return;
    const settingsReturn = this.state.screen === "settings" ? this.state.settingsReturn : this.state.screen;
    this.set({ settingsReturn, settingsTab: tab ?? this.state.settingsTab, screen: "settings", accountMenuOpen: false });
  }

  closeSettings(): void {
    if (this.state.screen === "settings") this.set({ screen: this.state.settingsReturn });
  }

  openSearch(): void {
    if (!this.searchAllowed()) return;
    if (this.state.screen === "search") {
      this.set({ searchFocus: this.state.searchFocus + 1 });
      return;
    }
    this.set({ searchReturn: this.state.screen, screen: "search", accountMenuOpen: false, paletteOpen: false });
  }

  leaveSearch(): void {
    if (this.state.screen === "search") this.set({ screen: this.state.searchReturn });
  }

  select(selection: Selection): void {
    this.set({ selection });
    if (!this.allowed(this.state.screen)) this.set({ screen: "work" });
  }

  newChat(): void {
    if (this.newChatHandler) this.newChatHandler();
    else this.set({ screen: "work" });
  }

  // ---- palette, menus, sidebar ------------------------------------------

  openPalette(): void {
    if (!this.searchAllowed()) return;
    this.set({ paletteOpen: true, accountMenuOpen: false });
  }

  closePalette(): void {
    if (this.state.paletteOpen) this.set({ paletteOpen: false });
  }

  togglePalette(): void {
    if (this.state.paletteOpen) this.closePalette();
    else this.openPalette();
  }

  toggleAccountMenu(): void {
    if (this.accountChangeUnderWay()) return;
    this.set({ accountMenuOpen: !this.state.accountMenuOpen });
  }

  closeAccountMenu(): void {
    if (this.state.accountMenuOpen) this.set({ accountMenuOpen: false });
  }

  setSidebarCollapsed(collapsed: boolean): void {
    try {
      this.storage.setItem(SIDEBAR_COLLAPSED_KEY, collapsed ? "1" : "0");
    } catch {
      // Kept for this page only.
    }
    this.set({ sidebarCollapsed: collapsed });
  }

  toggleTheme(): void {
    this.settings.update({ theme: toggledTheme(this.settings.settings.theme) });
  }

  openDataLocation(open: boolean): void {
    this.set({ dataLocationOpen: open });
  }

  /** The local-mode banner's "Cambiar": the data section when settings can open, else the dialog. */
  changeDataLocation(): void {
    if (this.settingsAllowed()) this.openSettings("data");
    else this.openDataLocation(true);
  }

  // ---- bars --------------------------------------------------------------

  showError(text: string): void {
    this.set({ errorText: text });
  }

  clearError(): void {
    this.set({ errorText: null });
  }

  showInfo(text: string): void {
    this.set({ infoText: text });
  }

  clearInfo(): void {
    this.set({ infoText: null });
  }

  /** The undo bar closes itself after 6 seconds. */
  showUndo(text: string, run: () => void): void {
    if (this.undoTimer !== null) clearTimeout(this.undoTimer);
    this.undoTimer = setTimeout(() => {
      this.undoTimer = null;
      this.set({ undo: null });
    }, UNDO_BAR_MS);
    this.set({ undo: { text, run } });
  }

  clearUndo(): void {
    if (this.undoTimer !== null) clearTimeout(this.undoTimer);
    this.undoTimer = null;
    this.set({ undo: null });
  }

  setLiveRuns(liveRuns: LiveRun[]): void {
    this.set({ liveRuns });
  }

  setQueuedMessages(queuedMessages: number): void {
    this.set({ queuedMessages });
  }

  /** Agents whose own key reached its monthly cap: routing gives them no new work. */
  cappedAgents(now = new Date()): string[] {
    return this.spending.capped(this.settings.settings.agents, this.ownKeys.getSnapshot(), now);
  }

  // ---- shared dialog and guard ------------------------------------------

  confirmAction(options: ConfirmOptions): Promise<boolean> {
    return this.confirm.ask(options);
  }

  /**
   * Runs an account-bound action. A failure is dropped when the account
   * changed meanwhile, signs out when the session is gone, and otherwise
   * shows its decoded text in the error bar.
   */
  async guardAction<T>(action: () => Promise<T> | T): Promise<T | undefined> {
    const asked = identityKey(this.gate.currentIdentity);
    try {
      return await action();
    } catch (err) {
      if (identityKey(this.gate.currentIdentity) !== asked) return undefined;
      const text = describeFailure(err);
      const raw = typeof err === "string" ? err : err instanceof Error ? err.message : text;
      if (sessionIsGone(raw) || sessionIsGone(text)) this.gate.resetToSignedOut();
      else this.showError(text);
      return undefined;
    }
  }

  // ---- window and update -------------------------------------------------

  /** A window button or the drag; a shell that cannot do it yet says so in the error bar. */
  windowAction(op: WindowOperation): void {
    windowOperation(this.ipc, op).catch((err) => this.showError(describeFailure(err)));
  }

  /** A vendor's page in the system's browser (secure addresses only). */
  openExternal(url: string): void {
    openSecureUrl(this.ipc, url).catch((err) => this.showError(describeFailure(err)));
  }

  /** Calls an account-bound command for the current account. */
  invokeAs(command: string, args: CommandArgs = {}): Promise<unknown> {
    return this.ipc.invoke(command, { ...args, identity: this.gate.currentIdentity });
  }

  startUpdate(): void {
    void this.guardAction(() => this.update.start());
  }

  /** Stops one listed run ("Detener" on its bar). */
  stopRun(runId: string): void {
    void this.guardAction(() => this.ipc.invoke("cancel_run", { runId, identity: this.gate.currentIdentity }));
  }

  // ---- accounts ----------------------------------------------------------

  async listAccounts(): Promise<Array<{ id: string; email: string | null; name: string | null }>> {
    const answer = await this.ipc.invoke("account_list", {});
    if (!Array.isArray(answer)) return [];
    return answer
      .filter((a): a is Record<string, unknown> => typeof a === "object" && a !== null && typeof a.id === "string")
      .map((a) => ({
        id: a.id as string,
        email: typeof a.email === "string" ? a.email : null,
        name: typeof a.name === "string" ? a.name : null,
      }));
  }

  async switchAccount(userId: string): Promise<void> {
    if (this.accountChangeUnderWay()) return;
    if (this.state.projectSetupOpen) {
      this.showInfo(SETUP_OPEN_SWITCH);
      return;
    }
    if (this.state.liveRuns.length > 0 || this.state.queuedMessages > 0) {
      if (!(await this.confirmAction(SWITCH_QUESTION))) return;
    }
    this.set({ accountSwitching: true, accountMenuOpen: false, accountError: null });
    this.queueControl?.pause();
    try {
      await this.ipc.invoke("account_switch", { userId });
      await this.gate.adoptAccountStatus(readAccountStatus(await this.ipc.invoke("account_status", {})));
    } catch (err) {
      const message = describeFailure(err);
      try {
        await this.gate.adoptAccountStatus(readAccountStatus(await this.ipc.invoke("account_status", {})));
      } catch {
        this.gate.resetToSignedOut();
      }
      this.set({ accountError: { message, userId, reenter: ACCOUNT_REENTER.test(message) } });
    } finally {
      this.queueControl?.resume();
      this.set({ accountSwitching: false });
    }
  }

  async forgetAccount(userId: string): Promise<void> {
    await this.guardAction(() => this.ipc.invoke("account_forget", { userId }));
  }

  closeAccountError(): void {
    this.set({ accountError: null });
  }

  openAddAccount(): void {
    if (this.accountChangeUnderWay()) return;
    if (this.state.projectSetupOpen) {
      this.showInfo(SETUP_OPEN_ADD);
      return;
    }
    this.set({ addingAccount: true, accountMenuOpen: false, accountError: null });
  }

  closeAddAccount(): void {
    this.set({ addingAccount: false, accountsUpdating: false });
  }

  /** The account screen in the dialog signed in: adopt the new account. */
  async completeAddAccount(): Promise<void> {
    this.set({ accountsUpdating: true });
    try {
      await this.gate.completeSignIn();
      this.set({ addingAccount: false, screen: "work" });
    } finally {
      this.set({ accountsUpdating: false });
    }
  }

  async signOut(): Promise<void> {
    if (this.accountChangeUnderWay()) return;
    this.set({ accountMenuOpen: false, selection: NO_SELECTION });
    await this.gate.signOut();
    this.set({ screen: "work" });
  }
}
