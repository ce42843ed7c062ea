/**
 * Where the page is, and the ways there: the screen, settings and their
 * tab, search, the selection, the item a screen is asked to mark, the
 * sidebar's fold; the palette's commands and the hits of history search;
 * a new chat, a new project, and signing out.
 */
import { isAgentId } from "../base/agentCatalog";
import type { HistoryHit } from "../base/historySearch";
import { identityKey } from "../base/identity";
import { insideProject, NO_SELECTION, screenAllowed, type Screen, type Selection } from "../base/screens";
import { isPlainObject } from "../base/values";
import type { DataLayer } from "../data/dataLayer";
import type { SearchHit } from "../data/search";
import type { PaletteEffect } from "../base/contribution";
import { openProposal } from "../session/proposalsStore";
import type { SettingsStore } from "../session/settings";
import type { SidebarLists } from "../session/sidebarLists";
import type { StartGate } from "../session/startGate";
import { toggledTheme } from "../session/theme";
import { readRoutingRules } from "../setup/projectSetup";
import { canonicalUses } from "../setup/routing";
import { addProjectFolder } from "../sidebar/projectFolder";
import type { ThreadWork } from "../thread/work";
import { SEARCHED_THREAD_GONE } from "../thread/workThread";
import type { Dialogs } from "./dialogs";
import { FrameStoreView, type FrameStores, type NavigationState } from "./frameStores";
import type { Notices } from "./notices";

export const SIDEBAR_COLLAPSED_KEY = "savrun.sidebar.collapsed";
/** How long a decision or memory item found by search may take to be marked on its screen. */
export const FOCUS_WAIT_MS = 8_000;
export const ITEM_NOT_FOUND = "No encontré ese elemento en el proyecto; puede haberse borrado.";
const CHAT_BRIEF =
  "Chat general de Savrun: conversaciones sin proyecto ni carpeta de código. No hay archivos que leer ni editar; responde, planea, redacta y usa los conectores que tengas (p. ej. Jira). Si la conversación necesita código, sugiere moverla a un proyecto.";

export function readCollapsed(storage: Storage): boolean {
  try {
    return storage.getItem(SIDEBAR_COLLAPSED_KEY) === "1";
  } catch {
    return false;
  }
}

export interface NavigationNeeds {
  readonly gate: StartGate;
  readonly settings: SettingsStore;
  readonly db: DataLayer;
  readonly dialogs: Dialogs;
  readonly notices: Notices;
  readonly storage: Storage;
  /** The sidebar's lists and the thread work (made after the stores). */
  lists(): SidebarLists;
  work(): ThreadWork;
  /** An account change or addition is under way. */
  accountsUnderWay(): boolean;
}

export class Navigation extends FrameStoreView<NavigationState> {
  private focusCount = 0;

  constructor(
    cells: FrameStores,
    private readonly needs: NavigationNeeds,
  ) {
    super(cells, cells.navigation);
  }

  private allowed(screen: Screen): boolean {
    return screenAllowed(screen, {
      selection: this.state.selection,
      hasIdentity: this.needs.gate.currentIdentity !== null,
      settingsAllowed: this.needs.dialogs.settingsAllowed(),
    });
  }

  // ---- screens -----------------------------------------------------------

  openScreen(screen: Screen): void {
    if (screen === "settings") return this.openSettings();
    if (screen === "search") return this.openSearch();
    if (!this.allowed(screen)) return;
    this.write({ screen });
  }

  openSettings(tab?: string): void {
    if (!this.needs.dialogs.settingsAllowed()) return;
    const settingsReturn = this.state.screen === "settings" ? this.state.settingsReturn : this.state.screen;
    this.write({ settingsReturn, settingsTab: tab ?? this.state.settingsTab, screen: "settings", accountMenuOpen: false });
  }

  /** Another tab while settings show (the screen itself switches its tab). */
  setSettingsTab(settingsTab: string): void {
    if (settingsTab !== this.state.settingsTab) this.write({ settingsTab });
  }

  closeSettings(): void {
    if (this.state.screen === "settings") this.write({ screen: this.state.settingsReturn });
  }

  openSearch(): void {
    if (!this.needs.dialogs.searchAllowed()) return;
    if (this.state.screen === "search") {
      this.write({ searchFocus: this.state.searchFocus + 1 });
      return;
    }
    this.write({ searchReturn: this.state.screen, screen: "search", accountMenuOpen: false, paletteOpen: false });
  }

  leaveSearch(): void {
    if (this.state.screen === "search") this.write({ screen: this.state.searchReturn });
  }

  /** A search hit opens where it lives: its project, its thread, and the screen of its kind. */
  openSearchHit(hit: SearchHit, project: { id: string; name: string } | null): void {
    if (hit.kind === "resultado") return void this.needs.dialogs.openPrivateResult(hit);
    const screen: Screen =
      hit.kind === "decision" ? "decisions" : hit.kind === "memoria" ? "memory" : hit.kind === "propuesta" ? "proposals" : "work";
    if (project) {
      const thread = hit.threadId ? { id: hit.threadId, title: hit.kind === "hilo" ? hit.title : "" } : null;
      this.write({ selection: { project: { id: project.id, name: project.name }, thread, generalChat: false } });
    }
    this.write({ screen: this.allowed(screen) ? screen : "work" });
    if (project) this.focusItem(hit);
    if (project) this.findMessageOf(hit);
  }

  /**
   * Asks the decisions or memory screen to focus an item; when it has not
   * marked it within 8 s, the information bar says it was not found.
   */
  private focusItem(hit: { kind: string; id: string }): void {
    if (hit.kind !== "decision" && hit.kind !== "memoria") return;
    const n = ++this.focusCount;
    this.write({ focus: { kind: hit.kind, id: hit.id, n } });
    setTimeout(() => {
      if (this.state.focus?.n !== n) return;
      this.write({ focus: null });
      this.needs.notices.showInfo(ITEM_NOT_FOUND);
    }, FOCUS_WAIT_MS);
  }

  /** The screen marked the item it was asked to focus. */
  focusHandled(n: number): void {
    if (this.state.focus?.n === n) this.write({ focus: null });
  }

  select(selection: Selection): void {
    const before = insideProject(this.state.selection)?.id ?? null;
    this.write({ selection });
    const after = insideProject(selection)?.id ?? null;
    if (after !== before) void this.needs.lists().loadThreads(after);
    if (!this.allowed(this.state.screen)) this.write({ screen: "work" });
  }

  // ---- projects and chats ----------------------------------------------------

  addProject(): void {
    void this.needs.notices.guardAction(() => this.addProjectFolder());
  }

  /** The folder picker, then the folder's project: the existing one, or a new one with its older brief or the template. */
  addProjectFolder(): Promise<void> {
    let createdId: string | null = null;
    const lists = this.needs.lists();
    return addProjectFolder({
      calls: this.needs.gate.calls,
      projects: () => lists.getSnapshot().projects,
      create: async (row) => {
        const created = await this.needs.db.projects.create(row);
        if (!created || typeof created.id !== "string") return null;
        createdId = created.id;
        await lists.reload();
        return { id: created.id, name: typeof created.name === "string" ? created.name : row.name };
      },
      open: (project) => {
        this.select({ project, thread: null, generalChat: false });
        if (project.id === createdId) void this.needs.notices.guardAction(() => this.setUpNewProject(project));
      },
    });
  }

  /**
   * A new project follows the general set-up when there is one; otherwise
   * the wizard opens, unless a request is running.
   */
  private async setUpNewProject(project: { id: string; name: string }): Promise<void> {
    const { settings } = this.needs;
    const general = settings.settings.globalSetup;
    if (isPlainObject(general) && general.aplicado === true) {
      const routing_rules = readRoutingRules(general.routing_rules);
      await this.needs.db.projects.update(project.id, { routing_rules });
      const team = Array.isArray(general.team) ? general.team.filter(isAgentId) : [];
      const setup = { usos: canonicalUses(Array.isArray(general.usos) ? general.usos : []), prioridad: general.prioridad, aplicado: true, team, general: true };
      settings.update({ projectSetup: { ...settings.settings.projectSetup, [project.id]: setup } });
      await this.needs.lists().reload();
      return;
    }
    if (this.state.liveRuns.length > 0) {
      this.needs.notices.showInfo(`«${project.name}» quedó agregado. Cuando termine la petición en curso, configura su entorno desde Ajustes.`);
      return;
    }
    this.needs.dialogs.openProjectSetup(project.id);
  }

  /** A new general chat: the chat project (created when missing) without a thread yet. */
  newChat(): void {
    void this.startNewChat();
  }

  private async startNewChat(): Promise<void> {
    this.write({ screen: "work" });
    const dir = this.needs.gate.getSnapshot().chatDir;
    if (!dir || this.state.projectSetupOpen) return;
    const lists = this.needs.lists();
    let id = lists.getSnapshot().chatProjectId;
    if (!id) {
      const row = await this.needs.notices.guardAction(() => this.needs.db.projects.create({ name: "Chats", path: dir, brief: CHAT_BRIEF }));
      if (!row || typeof row.id !== "string") return;
      id = row.id;
      await lists.reload();
    }
    this.needs.work().queue.newDraft(id);
    this.select({ project: { id, name: "Chats" }, thread: null, generalChat: true });
  }

  // ---- palette, history search, sidebar ------------------------------------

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
    const { dialogs } = this.needs;
    if (!dialogs.searchAllowed()) {
      if (this.needs.accountsUnderWay() || this.state.projectSetupOpen) this.needs.notices.showInfo("Termina la configuración en curso antes de abrir un resultado.");
      return;
    }
    if (hit.kind === "propuesta") {
      openProposal(hit.id);
      return this.openScreen("proposals");
    }
    if (hit.kind === "resultado") return void dialogs.openPrivateResult(hit);
    const project = this.needs.lists().getSnapshot().projects.find((p) => p.id === hit.projectId);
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
    const { gate } = this.needs;
    const work = this.needs.work();
    const asked = identityKey(gate.currentIdentity);
    const threadId = hit.threadId;
    const looked =
      hit.kind === "mensaje"
        ? work.findMessage(threadId, hit.id)
        : work.threadGone(threadId).then((gone) => (gone && this.state.selection.thread?.id === threadId ? SEARCHED_THREAD_GONE : null));
    void looked.then((why) => {
      if (why && identityKey(gate.currentIdentity) === asked) this.needs.notices.showInfo(why);
    });
  }

  setSidebarCollapsed(collapsed: boolean): void {
    try {
      this.needs.storage.setItem(SIDEBAR_COLLAPSED_KEY, collapsed ? "1" : "0");
    } catch {
      // Kept for this page only.
    }
    this.write({ sidebarCollapsed: collapsed });
  }

  toggleTheme(): void {
    this.needs.settings.update({ theme: toggledTheme(this.needs.settings.settings.theme) });
  }

  /** The local-mode banner's "Cambiar": the data section when settings can open, else the dialog. */
  changeDataLocation(): void {
    if (this.needs.dialogs.settingsAllowed()) this.openSettings("data");
    else this.needs.dialogs.openDataLocation(true);
  }

  // ---- signing out -------------------------------------------------------

  async signOut(): Promise<void> {
    if (this.needs.accountsUnderWay()) return;
    this.write({ accountMenuOpen: false, selection: NO_SELECTION });
    await this.needs.gate.signOut();
    this.write({ screen: "work" });
  }
}
