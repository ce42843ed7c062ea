/**
 * The frame's own state, below the start gate: which screen shows, where
 * settings and search return to, the palette and the account menu, and the
 * pieces it composes and hands to the screens: the bars (`bars.ts`), the
 * shared confirmation dialog, account switching (`account/accountSwitch.ts`),
 * and the own-key and spending watches that follow the account. To the
 * features it is their `FrameHost`.
 *
 * Everything runs on the page's thread; an answer is applied only while the
 * account that asked is still the current one.
 */
import { createAccountApi, type AccountApi } from "../account/accounts";
import { AccountSwitcher } from "../account/accountSwitch";
import { createBackendApi, type BackendApi } from "../account/backendChoice";
import { OwnKeyStore } from "../agents/ownKeys";
import { SpendingWatch } from "../agents/spending";
import { ConfirmQueue, type ConfirmOptions } from "../base/confirm";
import { describeFailure } from "../base/errors";
import type { FrameHost, WorkInProgress } from "../base/frameHost";
import type { HistoryHit, HistorySearch } from "../base/historySearch";
import { identityKey, type Identity } from "../base/identity";
import { createDataLayer, type DataLayer } from "../data/dataLayer";
import { createOrchestrator } from "../orchestration/request";
import { isAgentId } from "../base/agentCatalog";
import { isPlainObject } from "../base/values";
import { readRoutingRules } from "../setup/projectSetup";
import { canonicalUses } from "../setup/routing";
import type { SearchHit } from "../data/search";
import { workInProgress } from "../base/workInProgress";
import type { Ipc } from "../ipc";
import { checkAppUpdate, openSecureUrl, restartApp, windowOperation, type WindowOperation } from "../ipc/shell";
import { Bars } from "./bars";
import { FrameStores } from "./frameStores";
import { addProjectFolder } from "../sidebar/projectFolder";
import { insideProject, NO_SELECTION, screenAllowed, type Screen, type Selection } from "../base/screens";
import type { SettingsStore } from "../session/settings";
import type { PaletteEffect } from "../palette/palette";
import { SidebarLists } from "../session/sidebarLists";
import { isReady, sessionIsGone, type StartGate } from "../session/startGate";
import { toggledTheme } from "../session/theme";
import { UpdateFlow } from "../updates/updateFlow";
import type { BackgroundJobs } from "../session/backgroundJobs";
import type { AutoJobsFrame } from "../updates/backgroundJobsAuto";
import { isExhausted, quotaSnapshot, type UsageMap } from "../base/usage";
import { ThreadWork } from "../thread/work";
import { SEARCHED_THREAD_GONE } from "../thread/workThread";
import { createWorkHost } from "./workHost";
import { createSetupActions, createSignInFlows } from "./setupControllers";
import type { SetupActions } from "../setup/setupActions";
import type { SignInFlows } from "../setup/signInFlows";
import { openProposal } from "../proposals/proposalsStore";

export const SIDEBAR_COLLAPSED_KEY = "savrun.sidebar.collapsed";
/** How long a decision or memory item found by search may take to be marked on its screen. */
export const FOCUS_WAIT_MS = 8_000;
export const ITEM_NOT_FOUND = "No encontré ese elemento en el proyecto; puede haberse borrado.";
const CHAT_BRIEF =
  "Chat general de Savrun: conversaciones sin proyecto ni carpeta de código. No hay archivos que leer ni editar; responde, planea, redacta y usa los conectores que tengas (p. ej. Jira). Si la conversación necesita código, sugiere moverla a un proyecto.";

export type { FrameState, ItemFocus, LiveRun, PrivateResult, ProjectSetupTarget } from "../base/frameState";
import type { FrameState, LiveRun } from "../base/frameState";

function readCollapsed(storage: Storage): boolean {
  try {
    return storage.getItem(SIDEBAR_COLLAPSED_KEY) === "1";
  } catch {
    return false;
  }
}

export class FrameController implements FrameHost, WorkInProgress {
  /** The frame's own state, one store per concern (`frameStores.ts`). */
  private readonly stores: FrameStores;
  readonly navigation: FrameStores["navigation"];
  readonly dialogs: FrameStores["dialogs"];
  readonly runs: FrameStores["runs"];
  readonly confirm = new ConfirmQueue();
  readonly bars = new Bars();
  readonly accounts: AccountSwitcher;
  /** The account commands the account screen and settings use. */
  readonly accountApi: AccountApi;
  /** Where the data live: status, choice, test and restart. */
  readonly backendApi: BackendApi;
  readonly ownKeys: OwnKeyStore;
  readonly spending: SpendingWatch;
  readonly update: UpdateFlow;
  /** The data layer of whichever account is current (each request carries it). */
  readonly db: DataLayer;
  /** The sidebar's projects, chats and threads, and their menu actions. */
  readonly lists: SidebarLists;
  /** The queue, run slots, live runs and the shown thread. */
  readonly work: ThreadWork;
  /** The sign-in states and usage reports the background work keeps (none until attached). */
  jobs: BackgroundJobs | null = null;
  /** The automatic installs and updates of the main agents and their notices (none until attached). */
  autoJobs: AutoJobsFrame | null = null;
  private accountChangeHandlers = new Set<() => void>();
  private cleanups: Array<() => void> = [];
  private lastIdentity = "";
  private lastReadyUser = "";
  private lastReadyIdentity = "";
  private updateAsked = false;
  /** The work view's new chat; until it exists the frame just shows the work screen. */
  newChatHandler: (() => void) | null = null;
  /** The account's history search, which the account area provides; without it the palette has commands only. */
  historySearch: HistorySearch | null = null;
  /** The project set-up's start; until it exists "Agregar proyecto" does nothing. */
  addProjectHandler: (() => void) | null = null;
  /** The project set-up wizard's start for one project; until it exists «Configurar entorno» stays disabled. */
  projectSetupHandler: ((projectId: string) => void) | null = null;
  /** The message queue pauses while the account changes. */
  queueControl: { pause(): void; resume(): void } | null = null;
  /** Connect, take-over, adoption and sign-out of agents, and which sign-in or install dialog is open. */
  readonly signIn: SignInFlows;
  /** What the set-up rows do (connect, retry, add or skip the local models). */
  readonly setup: SetupActions;

  constructor(
    readonly ipc: Ipc,
    readonly gate: StartGate,
    readonly settings: SettingsStore,
    private readonly storage: Storage = window.localStorage,
  ) {
    this.stores = new FrameStores({
      screen: "work",
      settingsReturn: "work",
      settingsTab: "general",
      searchReturn: "work",
      searchFocus: 0,
      paletteOpen: false,
      accountMenuOpen: false,
      sidebarCollapsed: readCollapsed(storage),
      selection: NO_SELECTION,
      liveRuns: [],
      queuedMessages: 0,
      dataLocationOpen: false,
      dataLocationOnLocal: false,
      projectSetupOpen: false,
      projectSetupTarget: null,
      privateResultOpen: false,
      privateResult: null,
      focus: null,
    });
    this.navigation = this.stores.navigation;
    this.dialogs = this.stores.dialogs;
    this.runs = this.stores.runs;
    this.accounts = new AccountSwitcher(ipc, gate, this, this);
    this.accountApi = createAccountApi(ipc, gate.calls);
    this.backendApi = createBackendApi(ipc);
    this.ownKeys = new OwnKeyStore(gate.calls);
    this.db = createDataLayer(gate.calls);
    this.lists = new SidebarLists({
      calls: gate.calls,
      chatDir: () => this.gate.getSnapshot().chatDir,
      selection: () => this.state.selection,
      select: (selection) => this.select(selection),
      threadWorking: (id) => this.state.liveRuns.some((r) => r.threadId === id),
      projectWorking: (id) => this.state.liveRuns.some((r) => r.projectId === id),
      reportFailure: (prefix, err) => this.reportFailure(prefix, err),
      showUndo: (text, run) => this.showUndo(text, run),
    });
    // A team thread's requests and plan runs load their modules the first time one runs.
    this.work = new ThreadWork(createWorkHost(this), {
      handle: (input, hooks) =>
        createOrchestrator({ calls: gate.calls, teamRequest: () => import("../teams/teamRequest").then((m) => m.handleTeamRequest) }).handleRequest(
          input,
          hooks,
        ),
      teamPlan: () => import("../teams/teamPlanRun").then((m) => m.handleTeamPlanRun),
    });
    this.queueControl = { pause: () => this.work.pause(), resume: () => this.work.resume() };
    this.newChatHandler = () => void this.startNewChat();
    this.projectSetupHandler = (projectId) => this.openProjectSetup(projectId);
    this.spending = new SpendingWatch((identity) => createDataLayer(gate.calls, identity), storage);
    // The palette searches the history of the account it asks for.
    this.historySearch = (query, limit, identity) => createDataLayer(gate.calls, identity).search(query, { limit });
    this.signIn = createSignInFlows(this);
    this.setup = createSetupActions(this, storage);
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

  private get state(): FrameState {
    return this.stores.getSnapshot();
  }

  private set(patch: Partial<FrameState>): void {
    this.stores.set(patch);
  }

  // ---- observation -------------------------------------------------------

  /** Follows the account; asks once whether the application has an update. */
  start(): void {
    if (this.cleanups.length > 0) return;
    this.work.start();
    this.cleanups.push(() => this.work.stop());
    this.cleanups.push(this.gate.subscribe(() => this.onGateChange()));
    // Projects and meetings are stored and listed by this machine's id, which every status reports.
    this.db.setDeviceId(this.gate.getSnapshot().account?.device?.id ?? null);
    this.cleanups.push(this.gate.onAdopt((status) => this.db.setDeviceId(status.device?.id ?? null)));
    // The account menu closes as soon as an account change or addition starts.
    this.cleanups.push(this.accounts.subscribe(() => (this.accounts.underWay() ? this.closeAccountMenu() : undefined)));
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
    this.bars.stop();
  }

  private onGateChange(): void {
    const s = this.gate.getSnapshot();
    const identity = this.gate.currentIdentity;
    const key = identityKey(identity);
    if (key !== this.lastIdentity) {
      const before = this.lastIdentity;
      this.lastIdentity = key;
      if (before !== "") for (const h of [...this.accountChangeHandlers]) h();
      this.signIn.reset();
      this.setup.reset();
      // Another account: nothing of the previous one stays open.
      this.set({
        projectSetupOpen: false,
        projectSetupTarget: null,
        paletteOpen: false,
        privateResultOpen: false,
      privateResult: null,
        focus: null,
        screen: this.state.screen === "search" ? "work" : this.state.screen,
      });
      this.bars.clearInfo();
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
      void this.lists.load(readyIdentity ? identity : null);
    }
    // The first run's end or a newly ready account lets waiting messages start.
    if (this.work.queue.pending.length > 0) void this.work.drain();
  }

  /** Called when the account changes (to another one or to none). */
  onAccountChange(handler: () => void): () => void {
    this.accountChangeHandlers.add(handler);
    return () => this.accountChangeHandlers.delete(handler);
  }

  // ---- what is allowed ----------------------------------------------------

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
      !this.accounts.underWay() &&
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

  /** Another tab while settings show (the screen itself switches its tab). */
  setSettingsTab(settingsTab: string): void {
    if (settingsTab !== this.state.settingsTab) this.set({ settingsTab });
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

  /** A search hit opens where it lives: its project, its thread, and the screen of its kind. */
  openSearchHit(hit: SearchHit, project: { id: string; name: string } | null): void {
    if (hit.kind === "resultado") return void this.openPrivateResult(hit);
    const screen: Screen =
      hit.kind === "decision" ? "decisions" : hit.kind === "memoria" ? "memory" : hit.kind === "propuesta" ? "proposals" : "work";
    if (project) {
      const thread = hit.threadId ? { id: hit.threadId, title: hit.kind === "hilo" ? hit.title : "" } : null;
      this.set({ selection: { project: { id: project.id, name: project.name }, thread, generalChat: false } });
    }
    this.set({ screen: this.allowed(screen) ? screen : "work" });
    if (project) this.focusItem(hit);
    if (project) this.findMessageOf(hit);
  }

  private focusCount = 0;

  /**
   * Asks the decisions or memory screen to focus an item; when it has not
   * marked it within 8 s, the information bar says it was not found.
   */
  private focusItem(hit: { kind: string; id: string }): void {
    if (hit.kind !== "decision" && hit.kind !== "memoria") return;
    const n = ++this.focusCount;
    this.set({ focus: { kind: hit.kind, id: hit.id, n } });
    setTimeout(() => {
      if (this.state.focus?.n !== n) return;
      this.set({ focus: null });
      this.showInfo(ITEM_NOT_FOUND);
    }, FOCUS_WAIT_MS);
  }

  /** The screen marked the item it was asked to focus. */
  focusHandled(n: number): void {
    if (this.state.focus?.n === n) this.set({ focus: null });
  }

  select(selection: Selection): void {
    const before = insideProject(this.state.selection)?.id ?? null;
    this.set({ selection });
    const after = insideProject(selection)?.id ?? null;
    if (after !== before) void this.lists.loadThreads(after);
    if (!this.allowed(this.state.screen)) this.set({ screen: "work" });
  }

  addProject(): void {
    if (this.addProjectHandler) this.addProjectHandler();
    else void this.guardAction(() => this.addProjectFolder());
  }

  /** The folder picker, then the folder's project: the existing one, or a new one with its older brief or the template. */
  addProjectFolder(): Promise<void> {
    let createdId: string | null = null;
    return addProjectFolder({
      ipc: this.ipc,
      projects: () => this.lists.getSnapshot().projects,
      readLegacyBrief: (dir) => this.gate.calls.invokeWithIdentity("read_legacy_brief", { dir }),
      create: async (row) => {
        const created = await this.db.projects.create(row);
        if (!created || typeof created.id !== "string") return null;
        createdId = created.id;
        await this.lists.reload();
        return { id: created.id, name: typeof created.name === "string" ? created.name : row.name };
      },
      open: (project) => {
        this.select({ project, thread: null, generalChat: false });
        if (project.id === createdId) void this.guardAction(() => this.setUpNewProject(project));
      },
    });
  }

  /**
   * A new project follows the general set-up when there is one; otherwise
   * the wizard opens, unless a request is running.
   */
  private async setUpNewProject(project: { id: string; name: string }): Promise<void> {
    const general = this.settings.settings.globalSetup;
    if (isPlainObject(general) && general.aplicado === true) {
      const routing_rules = readRoutingRules(general.routing_rules);
      await this.db.projects.update(project.id, { routing_rules });
      const team = Array.isArray(general.team) ? general.team.filter(isAgentId) : [];
      const setup = { usos: canonicalUses(Array.isArray(general.usos) ? general.usos : []), prioridad: general.prioridad, aplicado: true, team, general: true };
      this.settings.update({ projectSetup: { ...this.settings.settings.projectSetup, [project.id]: setup } });
      await this.lists.reload();
      return;
    }
    if (this.state.liveRuns.length > 0) {
      this.showInfo(`«${project.name}» quedó agregado. Cuando termine la petición en curso, configura su entorno desde Ajustes.`);
      return;
    }
    this.openProjectSetup(project.id);
  }

  newChat(): void {
    if (this.newChatHandler) this.newChatHandler();
    else this.set({ screen: "work" });
  }

  /** A new general chat: the chat project (created when missing) without a thread yet. */
  private async startNewChat(): Promise<void> {
    this.set({ screen: "work" });
    const dir = this.gate.getSnapshot().chatDir;
    if (!dir || this.state.projectSetupOpen) return;
    let id = this.lists.getSnapshot().chatProjectId;
    if (!id) {
      const row = await this.guardAction(() => this.db.projects.create({ name: "Chats", path: dir, brief: CHAT_BRIEF }));
      if (!row || typeof row.id !== "string") return;
      id = row.id;
      await this.lists.reload();
    }
    this.work.queue.newDraft(id);
    this.select({ project: { id, name: "Chats" }, thread: null, generalChat: true });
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

  setHistorySearch(search: HistorySearch | null): void {
    this.historySearch = search;
  }

  /** What a palette command does. */
  runPaletteEffect(effect: PaletteEffect): void {
    switch (effect.kind) {
      case "screen":
        return this.openScreen(effect.screen);
      case "settings":
        return this.openSettings(effect.tab);
      case "newChat":
        return this.newChat();
      case "theme":
        return this.toggleTheme();
      case "search":
        return this.openSearch();
    }
  }

  /**
   * Opens a history hit that may be opened here: a proposal on the
   * proposals screen, a decision or memory item on its project's screen, a
   * thread or message in its project's thread, a private result in its dialog.
   */
  openHit(hit: HistoryHit): void {
    if (!this.searchAllowed()) {
      if (this.accounts.underWay() || this.state.projectSetupOpen) this.showInfo("Termina la configuración en curso antes de abrir un resultado.");
      return;
    }
    if (hit.kind === "propuesta") {
      openProposal(hit.id);
      return this.openScreen("proposals");
    }
    if (hit.kind === "resultado") return void this.openPrivateResult(hit);
    const project = this.lists.getSnapshot().projects.find((p) => p.id === hit.projectId);
    if (!project) return;
    const ref = { id: project.id, name: project.name };
    if (hit.kind === "decision" || hit.kind === "memoria") {
      if (insideProject(this.state.selection)?.id !== project.id) this.select({ project: ref, thread: null, generalChat: false });
      this.focusItem(hit);
      return this.openScreen(hit.kind === "decision" ? "decisions" : "memory");
    }
    if (hit.threadId) {
      this.select({ project: ref, thread: { id: hit.threadId, title: hit.kind === "hilo" ? hit.title : "" }, generalChat: false });
      this.openScreen("work");
      this.findMessageOf(hit);
    }
  }

  /**
   * A thread or message hit's thread shows: a message is looked for and
   * marked; why it was not found (or that the thread is gone) goes to the
   * information bar.
   */
  private findMessageOf(hit: { kind: string; id: string; threadId: string | null }): void {
    if ((hit.kind !== "mensaje" && hit.kind !== "hilo") || !hit.threadId) return;
    const asked = identityKey(this.currentIdentity());
    const threadId = hit.threadId;
    const looked =
      hit.kind === "mensaje"
        ? this.work.findMessage(threadId, hit.id)
        : this.work.threadGone(threadId).then((gone) => (gone && this.state.selection.thread?.id === threadId ? SEARCHED_THREAD_GONE : null));
    void looked.then((why) => {
      if (why && identityKey(this.currentIdentity()) === asked) this.showInfo(why);
    });
  }

  private resultReads = 0;

  /** Reads a private result of the account into its dialog; only the latest reading of this account writes it. */
  async openPrivateResult(hit: HistoryHit): Promise<void> {
    const n = ++this.resultReads;
    const identity = this.currentIdentity();
    const asked = identityKey(identity);
    this.set({ privateResultOpen: true, privateResult: { title: hit.title.trim() || "Resultado privado", text: null, error: null }, paletteOpen: false });
    const current = () => n === this.resultReads && identityKey(this.currentIdentity()) === asked && this.state.privateResult !== null;
    try {
      const answer = await this.gate.calls.invokeWithIdentity("read_artifact", {
        projectId: hit.projectId ?? "",
        reference: `savrun-artifact:${hit.id}`,
      });
      if (!current()) return;
      const text = typeof answer === "string" ? answer : isPlainObject(answer) && typeof answer.content === "string" ? answer.content : "";
      this.set({ privateResult: { ...this.state.privateResult!, text } });
    } catch (err) {
      if (!current()) return;
      if (sessionIsGone(err)) {
        this.closePrivateResult();
        return this.gate.resetToSignedOut();
      }
      this.set({ privateResult: { ...this.state.privateResult!, error: `No se pudo abrir el resultado: ${describeFailure(err)}` } });
    }
  }

  closePrivateResult(): void {
    if (this.state.privateResultOpen) this.set({ privateResultOpen: false, privateResult: null });
  }

  toggleAccountMenu(): void {
    if (this.accounts.underWay()) return;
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

  openDataLocation(open: boolean, onLocal = false): void {
    this.set({ dataLocationOpen: open, dataLocationOnLocal: open && onLocal });
  }

  /** The local-mode banner's "Cambiar": the data section when settings can open, else the dialog. */
  changeDataLocation(): void {
    if (this.settingsAllowed()) this.openSettings("data");
    else this.openDataLocation(true);
  }

  // ---- work under way ----------------------------------------------------

  /** The work view's runs; the meetings' runs stay listed beside them. */
  setLiveRuns(liveRuns: LiveRun[]): void {
    this.listRuns([...liveRuns.filter((r) => !r.junta), ...this.state.liveRuns.filter((r) => r.junta)]);
  }

  /** The meetings' runs, listed beside the work view's. */
  setMeetingRuns(runs: LiveRun[]): void {
    this.listRuns([...this.state.liveRuns.filter((r) => !r.junta), ...runs.map((r) => ({ ...r, junta: true }))]);
  }

  private listRuns(liveRuns: LiveRun[]): void {
    const ended = this.state.liveRuns.length > 0 && liveRuns.length === 0;
    this.set({ liveRuns });
    if (ended) this.runsEnded();
  }

  /** The last run ended: the quotas and the month's runs are read again. */
  private runsEnded(): void {
    this.jobs?.refreshAll(false);
    const identity = this.gate.currentIdentity;
    if (identity && this.lastReadyIdentity === identityKey(identity)) void this.spending.load(identity);
  }

  attachJobs(jobs: BackgroundJobs): void {
    this.jobs = jobs;
  }

  attachAutoJobs(autoJobs: AutoJobsFrame): void {
    this.autoJobs = autoJobs;
  }

  /** "Actualizar cuota" and "Volver a detectar": the agents detected again, their sign-in states, then their usage. */
  refreshQuota(): void {
    void this.gate.detectAgents().then(() => this.jobs?.refreshAll(true));
  }

  /** The latest usage report of each agent. */
  usage(): UsageMap {
    return this.jobs?.getSnapshot().usage ?? {};
  }

  private modelOf(agent: string): string | null {
    const s = (this.settings.settings.agents as Partial<Record<string, { model?: unknown }>>)[agent];
    return typeof s?.model === "string" ? s.model : null;
  }

  /** The agent's worst quota window is used up for its chosen model. */
  quotaExhausted(agent: string): boolean {
    return isExhausted(this.usage()[agent], this.modelOf(agent));
  }

  /** The orchestrator's quota fields: each agent's summary and its worst window's share. */
  quotaForSnapshot() {
    return quotaSnapshot(this.usage(), (agent) => this.modelOf(agent));
  }

  setQueuedMessages(queuedMessages: number): void {
    this.set({ queuedMessages });
  }

  projectSetupOpen(): boolean {
    return this.state.projectSetupOpen;
  }

  private setupOpenings = 0;

  /** Opens the project set-up wizard over the open project and its thread. */
  openProjectSetup(projectId: string): void {
    const selection = this.state.selection;
    if (this.state.projectSetupOpen || !isReady(this.gate.getSnapshot()) || selection.project?.id !== projectId) return;
    this.set({
      projectSetupOpen: true,
      projectSetupTarget: { projectId, threadId: selection.thread?.id ?? null, n: ++this.setupOpenings },
      accountMenuOpen: false,
      paletteOpen: false,
    });
  }

  closeProjectSetup(): void {
    if (this.state.projectSetupOpen) this.set({ projectSetupOpen: false, projectSetupTarget: null });
  }

  workUnderWay(): boolean {
    return workInProgress(this.state).busy;
  }

  pauseQueue(): void {
    this.queueControl?.pause();
  }

  resumeQueue(): void {
    this.queueControl?.resume();
  }

  /** Agents whose own key reached its monthly cap: routing gives them no new work. */
  cappedAgents(now = new Date()): string[] {
    return this.spending.capped(this.settings.settings.agents, this.ownKeys.getSnapshot(), now);
  }

  // ---- what features ask of the frame -------------------------------------

  currentIdentity(): Identity | null {
    return this.gate.currentIdentity;
  }

  showError(text: string): void {
    this.bars.showError(text);
  }

  showInfo(text: string): void {
    this.bars.showInfo(text);
  }

  showUndo(text: string, run: () => void): void {
    this.bars.showUndo(text, run);
  }

  confirmAction(options: ConfirmOptions): Promise<boolean> {
    return this.confirm.ask(options);
  }

  async guardAction<T>(action: () => Promise<T> | T, failurePrefix = ""): Promise<T | undefined> {
    const asked = identityKey(this.gate.currentIdentity);
    try {
      return await action();
    } catch (err) {
      if (identityKey(this.gate.currentIdentity) !== asked) return undefined;
      this.reportFailure(failurePrefix, err);
      return undefined;
    }
  }

  /** A failure of the current account: signs out when the session is gone, else the error bar. */
  reportFailure(prefix: string, err: unknown): void {
    if (sessionIsGone(err)) this.gate.resetToSignedOut();
    else this.showError(`${prefix}${describeFailure(err)}`);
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

  startUpdate(): void {
    void this.guardAction(() => this.update.start());
  }

  /** Stops one listed run ("Detener" on its bar): its request, when the work view runs it, else the run alone. */
  stopRun(runId: string): void {
    if (this.work.slots.owners().some((s) => s.id === runId || s.runId === runId)) {
      void this.work.stopRequest(runId);
      return;
    }
    void this.guardAction(() => this.gate.calls.invokeWithIdentity("cancel_run", { runId }));
  }

  // ---- signing out -------------------------------------------------------

  async signOut(): Promise<void> {
    if (this.accounts.underWay()) return;
    this.set({ accountMenuOpen: false, selection: NO_SELECTION });
    await this.gate.signOut();
    this.set({ screen: "work" });
  }
}
