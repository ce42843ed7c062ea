/**
 * The frame's root, below the start gate: it makes the frame's stores
 * (navigation, dialogs, runs, notices) and the pieces it composes (account
 * switching, the own-key and spending watches, the sidebar's lists, the
 * thread work, the sign-in and set-up flows, the application's update),
 * and connects them: each store owns its state and its actions; the root
 * only follows the account and hands each store what it needs of the others
 * (the agents' tab's forced update of an agent is the updates' own, asked
 * through the root: `updateAgentNow`).
 *
 * Everything runs on the page's thread; an answer is applied only while the
 * account that asked is still the current one.
 */
import { AccountSwitcher } from "../account/accountSwitch";
import { OwnKeyStore } from "../agents/ownKeys";
import { SpendingWatch } from "../agents/spending";
import type { AgentId } from "../base/agentCatalog";
import type { HistorySearch } from "../base/historySearch";
import { identityKey } from "../base/identity";
import { NO_SELECTION } from "../base/screens";
import { createDataLayer, type DataLayer } from "../data/dataLayer";
import { createOrchestrator } from "../orchestration/request";
import type { BackgroundJobs } from "../session/backgroundJobs";
import type { SettingsStore } from "../session/settings";
import { SidebarLists } from "../session/sidebarLists";
import { isReady, type StartGate } from "../session/startGate";
import type { SetupActions } from "../setup/setupActions";
import { createSetupActions, createSignInFlows } from "../setup/setupControllers";
import type { SignInFlows } from "../setup/signInFlows";
import { ThreadWork } from "../thread/work";
import { installMissing, updateNow, type AutoJobsFrame } from "../updates/backgroundJobsAuto";
import { UpdateFlow } from "../updates/updateFlow";
import { Dialogs } from "./dialogs";
import { FrameStores } from "./frameStores";
import { Navigation, readCollapsed } from "./navigation";
import { Notices } from "./notices";
import { Runs } from "./runs";
import { meetingJiraOf, meetingRunsOf } from "./meetingRuns";
import type { MeetingRuns, MeetingJira } from "../meetings/meetingsFace";
import { createWorkHost } from "../thread/workHost";

export { FOCUS_WAIT_MS, ITEM_NOT_FOUND, SIDEBAR_COLLAPSED_KEY } from "./navigation";

export class Frame {
  readonly navigation: Navigation;
  readonly dialogs: Dialogs;
  readonly runs: Runs;
  readonly notices: Notices;
  readonly accounts: AccountSwitcher;
  readonly ownKeys: OwnKeyStore;
  readonly spending: SpendingWatch;
  readonly update: UpdateFlow;
  /** The data layer of whichever account is current (each request carries it). */
  readonly db: DataLayer;
  /** The sidebar's projects, chats and threads, and their menu actions. */
  readonly lists: SidebarLists;
  /** The queue, run slots, live runs and the shown thread. */
  readonly work: ThreadWork;
  /** Connect, take-over, adoption and sign-out of agents, and which sign-in or install dialog is open. */
  readonly signIn: SignInFlows;
  /** What the set-up rows do (connect, retry, add or skip the local models). */
  readonly setup: SetupActions;
  /** The meetings' runs: read-only run slots and their entries in the running work. */
  readonly meetingRuns: MeetingRuns;
  /** The Jira the meetings' pending items are sent to. */
  readonly meetingsJira: MeetingJira;
  /** The sign-in states and usage reports the background work keeps (none until attached). */
  jobs: BackgroundJobs | null = null;
  /** The automatic installs and updates of the main agents and their notices (none until attached). */
  autoJobs: AutoJobsFrame | null = null;
  /** The account's history search, which the palette uses; without it the palette has commands only. */
  historySearch: HistorySearch | null;
  private readonly cells: FrameStores;
  private accountChangeHandlers = new Set<() => void>();
  private cleanups: Array<() => void> = [];
  private lastIdentity = "";
  private lastReadyUser = "";
  private lastReadyIdentity = "";
  private updateAsked = false;

  constructor(
    readonly gate: StartGate,
    readonly settings: SettingsStore,
    storage: Storage = window.localStorage,
  ) {
    this.cells = new FrameStores({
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
    const accountsUnderWay = () => this.accounts.underWay();
    this.notices = new Notices(gate);
    this.db = createDataLayer(gate.calls);
    this.ownKeys = new OwnKeyStore(gate.calls);
    this.spending = new SpendingWatch((identity) => createDataLayer(gate.calls, identity), storage);
    this.dialogs = new Dialogs(this.cells, { gate, accountsUnderWay });
    this.runs = new Runs(this.cells, {
      gate,
      settings,
      ownKeys: this.ownKeys,
      spending: this.spending,
      notices: this.notices,
      work: () => this.work,
      jobs: () => this.jobs,
      readyIdentity: () => this.lastReadyIdentity,
    });
    this.navigation = new Navigation(this.cells, {
      gate,
      settings,
      db: this.db,
      dialogs: this.dialogs,
      notices: this.notices,
      storage,
      lists: () => this.lists,
      work: () => this.work,
      accountsUnderWay,
    });
    this.accounts = new AccountSwitcher(gate.calls, gate, this.notices, {
      projectSetupOpen: () => this.dialogs.projectSetupOpen(),
      workUnderWay: () => this.runs.workUnderWay(),
      pauseQueue: () => this.runs.pauseQueue(),
      resumeQueue: () => this.runs.resumeQueue(),
    });
    const runs = () => this.cells.getSnapshot().liveRuns;
    this.lists = new SidebarLists({
      calls: gate.calls,
      chatDir: () => gate.getSnapshot().chatDir,
      selection: () => this.navigation.getSnapshot().selection,
      select: (selection) => this.navigation.select(selection),
      threadWorking: (id) => runs().some((r) => r.threadId === id),
      projectWorking: (id) => runs().some((r) => r.projectId === id),
      reportFailure: (prefix, err) => this.notices.reportFailure(prefix, err),
      showUndo: (text, run) => this.notices.showUndo(text, run),
    });
    // A team thread's requests and plan runs load their modules the first time one runs.
    this.work = new ThreadWork(createWorkHost(this), {
      handle: (input, hooks) =>
        createOrchestrator({ calls: gate.calls, teamRequest: () => import("../teams/plan/teamRequest").then((m) => m.handleTeamRequest) }).handleRequest(
          input,
          hooks,
        ),
      teamPlan: () => import("../teams/plan/teamPlanRun").then((m) => m.handleTeamPlanRun),
    });
    this.runs.queueControl = { pause: () => this.work.pause(), resume: () => this.work.resume() };
    this.meetingRuns = meetingRunsOf(this);
    this.meetingsJira = meetingJiraOf(this.settings);
    // The palette searches the history of the account it asks for.
    this.historySearch = (query, limit, identity) => createDataLayer(gate.calls, identity).search(query, { limit });
    this.signIn = createSignInFlows(this);
    this.setup = createSetupActions(this, storage, () => {
      if (this.autoJobs) void installMissing(this.autoJobs);
    });
    this.update = new UpdateFlow(
      gate.calls,
      (options) => this.notices.confirmAction(options),
      () => this.cells.getSnapshot().liveRuns.length > 0,
    );
  }

  // ---- connecting ----------------------------------------------------------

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
    this.cleanups.push(this.accounts.subscribe(() => (this.accounts.underWay() ? this.dialogs.closeAccountMenu() : undefined)));
    this.cleanups.push(
      this.gate.onReset(() => {
        this.notices.confirm.cancelAll();
        this.cells.set({ selection: NO_SELECTION, liveRuns: [], queuedMessages: 0, accountMenuOpen: false });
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
    this.notices.stop();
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
      const screen = this.cells.getSnapshot().screen;
      this.cells.set({
        projectSetupOpen: false,
        projectSetupTarget: null,
        paletteOpen: false,
        privateResultOpen: false,
        privateResult: null,
        focus: null,
        screen: screen === "search" ? "work" : screen,
      });
      this.notices.bars.clearInfo();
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

  attachJobs(jobs: BackgroundJobs): void {
    this.jobs = jobs;
  }

  attachAutoJobs(autoJobs: AutoJobsFrame): void {
    this.autoJobs = autoJobs;
  }

  /** The agents' tab's "Actualizar": the update the updates' notice asks for, once the automatic jobs are attached; a failure shows as an action's. */
  updateAgentNow(agent: AgentId): void {
    const autoJobs = this.autoJobs;
    if (autoJobs) void this.notices.guardAction(() => updateNow(autoJobs, agent));
  }
}
