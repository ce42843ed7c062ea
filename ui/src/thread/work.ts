/**
 * The thread feature's controller: the queue, the run slots, the live runs,
 * the shown thread, and the user's answers to the agents (permissions,
 * hand-offs, requests). It runs on the page's single thread; requests
 * "run in parallel" by awaiting their runs at once, kept apart by the slot
 * rules, the queue's per-thread count, the identity checks around every
 * await and each slot's cancelled flag.
 */
import { agentName, parseMention, type AgentId } from "../base/agentCatalog";
import { translate } from "../base/i18n";
import { describeFailure } from "../base/errors";
import { identityKey, type Identity } from "../base/identity";
import { StateStore } from "../base/stateStore";
import { isPlainObject } from "../base/values";
import { createDataLayer, type DataLayer, type Row } from "../data/dataLayer";
import {
  createOrchestrator,
  type BoundHooks,
  type DataName,
  type HandoffQuestion,
  type PermissionAnswer,
  type RequestHooks,
  type RequestInput,
} from "../orchestration/request";
import { grantFor, type UserRequest } from "../orchestration/requests";
import { leerTarjetaPlan, type AccionDePlan, type TeamPlanHandler } from "../orchestration/teamPlanCard";
import { effortOf, moveDraftEffort, permModeOf, type PermMode } from "../orchestration/settingsRules";
import { checkEntry, type CheckEnv } from "./checks";
import { moveChat } from "./moveChat";
import {
  PREPARING,
  QUEUED_STEP,
  SIGN_IN_TO_RUN,
  THREAD_NOT_CREATED,
  proposalOutcome,
  proposalRequest,
  proposalThreadTitle,
  type Proposal,
  type ProposalChoice,
} from "./proposals";
import type { ListedRun, WorkHost, WorkSettings } from "./host";
import { applyRunEvent, newLiveEntry, switchRun, type LiveEntry } from "./live";
import { EntryRefused, MessageQueue, type QueueEntry, type QueueFailure, type QueueSnapshot, type SendOptions } from "./queue";
import { RunSlots, slotLimit, type RunSlot } from "./slots";
import { planCardIds, queuedPlanRun, teamRunInput } from "./teamPlans";
import { EMPTY_THREAD, interruptedText, isRunningSubtask, mergeMessages, permOf, sortMessages, type ThreadData } from "./threadStore";

export const NEW_THREAD_TITLE = "Nuevo hilo";
export const WAIT_FOR_THREADS = "Espera a que se carguen los hilos del proyecto antes de enviar; tu borrador se conserva.";
export const EMPTY_QUEUE_TITLE = "¿Vaciar también la cola de mensajes?";
export const EMPTY_QUEUE_TEXT =
  "Hay mensajes esperando en la cola. De cualquier forma se detiene la ejecución actual; si conservas la cola, sigue con el siguiente mensaje.";
export const RISKY_TITLE = "¿Aprobar un permiso de riesgo alto?";
export const RESULT_MAX = 4_000;
const BATCH_MS = 75;
const PAGE = 50;
/** A search's message lookup: at most this many older pages, and this long in all. */
const LOOKUP_PAGES = 10;
const LOOKUP_MS = 60_000;
export const MESSAGE_GONE = "No encontré ese mensaje en el hilo; puede haberse borrado.";
export const MESSAGE_PAGE_FAILED = "No se pudieron cargar los mensajes anteriores. Puedes reintentar con «Cargar mensajes anteriores».";
export const MESSAGE_NOT_IN_PAGES =
  "No encontré el mensaje en las 10 páginas anteriores que revisé (hasta 500 mensajes más). Sigue con «Cargar mensajes anteriores».";
export const MESSAGE_LOOKUP_SLOW = "La búsqueda del mensaje tardó demasiado. Inténtalo de nuevo.";
export const SEARCHED_THREAD_GONE = "Ese hilo ya no existe.";

export type Handle = (input: RequestInput, hooks: RequestHooks) => Promise<void>;

export interface HandoffAsk {
  id: string;
  slotId: string;
  threadId: string | null;
  question: HandoffQuestion;
}

export interface WorkState {
  live: LiveEntry[];
  pending: readonly QueueEntry[];
  failures: readonly QueueFailure[];
  thread: ThreadData;
  /** A message search asked to show: the thread view scrolls to it and marks it. */
  markedMessage: { id: string; n: number } | null;
  /** Permission messages a run waits on. */
  waitingPerms: string[];
  handoffs: HandoffAsk[];
  /** Areas that changed and the screens showing them should read again (grows on every flush). */
  dataVersion: number;
  changed: DataName[];
  /** Threads whose agent team is being stored. */
  savingTeams: string[];
  /** The agent team chosen for the new thread of each project. */
  draftTeams: Record<string, string | null>;
  /** The steps of each team plan card of the shown thread, by the card's id; `live` when a run of this page wrote them. */
  planSteps: Record<string, { rows: Row[]; live: boolean }>;
}

export interface WorkDeps {
  handle?: Handle;
  /** The run of a team's plan, loaded when a plan card's run has its turn. */
  teamPlan?: () => Promise<TeamPlanHandler>;
  uuid?: () => string;
  now?: () => Date;
}

/** The request record of a message, when it has one. */
export function requestOf(m: Row): UserRequest | null {
  return isPlainObject(m.meta) && isPlainObject(m.meta.request) ? (m.meta.request as unknown as UserRequest) : null;
}

/** Whether a request was given to this frame's chat folder (compared exactly: folders on Linux differ by case). */
export const isChatProject = (path: string, chatDir: string | null) => chatDir !== null && path === chatDir;

export class ThreadWork extends StateStore<WorkState> {
  readonly slots = new RunSlots(3);
  readonly queue: MessageQueue;
  private readonly handle: Handle;
  private readonly teamPlan: (() => Promise<TeamPlanHandler>) | null;
  private readonly uuid: () => string;
  private readonly now: () => Date;
  private perms = new Map<string, { slotId: string; resolve: (a: PermissionAnswer) => void }>();
  private handoffAnswers = new Map<string, (a: AgentId | null) => void>();
  private loadSeq = 0;
  private recording: { threadId: string; messages: Row[]; subtasks: Row[] | null } | null = null;
  private repairing = new Set<string>();
  private cleanups: Array<() => void> = [];
  private batch = new Set<DataName>();
  private batchTimer: ReturnType<typeof setTimeout> | null = null;
  /** The execution record of each proposal queued from here. */
  private proposalRuns = new Map<string, Record<string, unknown>>();

  constructor(
    readonly host: WorkHost,
    deps: WorkDeps = {},
  ) {
    super({ live: [], pending: [], failures: [], thread: EMPTY_THREAD, waitingPerms: [], handoffs: [], dataVersion: 0, changed: [], savingTeams: [], draftTeams: {}, markedMessage: null, planSteps: {} });
    this.uuid = deps.uuid ?? (() => crypto.randomUUID());
    this.now = deps.now ?? (() => new Date());
    this.queue = new MessageQueue(this.uuid);
    this.handle = deps.handle ?? ((input, hooks) => createOrchestrator({ calls: host.calls }).handleRequest(input, hooks));
    this.teamPlan = deps.teamPlan ?? null;
  }

  private db(identity?: Identity | null): DataLayer {
    return createDataLayer(this.host.calls, identity ?? this.host.currentIdentity());
  }

  start(): void {
    if (this.cleanups.length > 0) return;
    this.cleanups.push(this.queue.listen(() => this.onQueueChange()));
    this.cleanups.push(this.host.onRunEvent((event, payload) => this.onRunEvent(event, payload)));
    this.cleanups.push(this.host.onAccountReset(() => this.resetAccount()));
  }

  stop(): void {
    for (const c of this.cleanups.splice(0)) c();
  }

  // ---- queue and slots ------------------------------------------------------

  private onQueueChange(): void {
    this.set({ pending: [...this.queue.pending], failures: [...this.queue.failures] });
    this.host.setQueuedMessages(this.queue.pending.length);
  }

  /** The account changed: nothing of the previous one may run or stay queued. */
  resetAccount(): void {
    this.slots.reset();
    this.queue.reset();
    for (const p of this.perms.values()) p.resolve("cancel");
    this.perms.clear();
    for (const h of this.handoffAnswers.values()) h(null);
    this.handoffAnswers.clear();
    this.loadSeq += 1;
    this.recording = null;
    this.set({ live: [], thread: EMPTY_THREAD, waitingPerms: [], handoffs: [], savingTeams: [], draftTeams: {}, planSteps: {} });
    this.publishLive([]);
  }

  pause(): void {
    this.queue.pause(true);
  }

  resume(): void {
    this.queue.pause(false);
    void this.drain();
  }

  private readOnlyOf(entry: QueueEntry): boolean {
    return entry.target.chatMode || entry.snapshot?.permMode === "plan";
  }

  drain(): Promise<void> {
    this.slots.setLimit(slotLimit(this.host.settings().maxParallelRuns));
    return this.queue.drain({
      blocked: () => this.host.blocked() || this.host.firstRunUnderWay(),
      canStart: (e) => this.slots.canAcquire(e.target.project.id, e.target.thread?.id ?? null, this.readOnlyOf(e)),
      parallel: this.slots.limit > 1,
      current: (identity) => this.host.calls.isCurrentIdentity(identity),
      execute: (e) => this.executeEntry(e),
    });
  }

  /** Queues a message of the shown thread; false when it may not be sent now (the composer keeps the text). */
  sendMessage(text: string, opts: SendOptions): boolean {
    const identity = this.host.currentIdentity();
    const trimmed = text.trim();
    if (!identity || trimmed === "") return false;
    const sel = this.host.selection();
    const chat = this.host.chatDir();
    const projectRef = sel.project;
    if (!projectRef || this.host.projectSetupOpen()) return false;
    const project = this.host.projects().find((p) => p.id === projectRef.id);
    if (!project) return false;
    if (!this.host.threadsLoaded(project.id)) {
      this.host.showInfo(WAIT_FOR_THREADS);
      return false;
    }
    const thread = sel.thread;
    if (thread && this.state.savingTeams.includes(thread.id)) return false;
    const chatMode = isChatProject(project.path, chat);
    this.queue.enqueue({
      identity,
      text: trimmed,
      opts,
      target: {
        project: { id: project.id, path: project.path, name: project.name, brief: project.brief ?? null },
        thread,
        chatMode,
        ...(thread ? {} : { draftKey: this.queue.draftKey(project.id)! }),
      },
      snapshot: this.snapshot(thread?.id ?? null, chatMode, project.id),
    });
    void this.drain();
    return true;
  }

  /**
   * Queues the run of a team plan card of the shown thread, from the start
   * or to continue it; false when it may not be queued now. A thread no
   * longer bound to a team is told whose plan it was instead.
   */
  queueTeamPlan(message: Row, accion: AccionDePlan): boolean {
    const identity = this.host.currentIdentity();
    const sel = this.host.selection();
    const project = sel.project ? this.host.projects().find((p) => p.id === sel.project!.id) : undefined;
    const thread = sel.thread;
    const mensajeId = typeof message.id === "string" ? message.id : null;
    if (!identity || !project || !thread || !mensajeId || message.thread_id !== thread.id) return false;
    if (this.host.projectSetupOpen() || this.host.blocked() || this.state.savingTeams.includes(thread.id)) return false;
    if (queuedPlanRun(this.queue.pending, mensajeId) || this.slots.ofThread(thread.id)?.planRun === mensajeId) return false;
    if (!this.teamOf(project.id, thread.id)) {
      const plan = leerTarjetaPlan(message.meta);
      this.host.showError(translate("planEquipo.otroEquipo", { equipo: plan?.equipo.nombre ?? "" }));
      return false;
    }
    const settings = this.host.settings();
    this.queue.enqueue({
      identity,
      text: translate(`planEquipo.cola.${accion}`),
      opts: { effort: effortOf(settings, thread.id, project.id), attachments: [], agent: null },
      target: { project: { id: project.id, path: project.path, name: project.name, brief: project.brief ?? null }, thread, chatMode: false },
      snapshot: this.snapshot(thread.id, false, project.id),
      planEquipo: { mensajeId, accion },
    });
    void this.drain();
    return true;
  }

  /** The agent team of a thread, or of the project's new thread. */
  teamOf(projectId: string, threadId: string | null): string | null {
    return threadId ? (this.host.threadTeam?.(threadId) ?? null) : (this.state.draftTeams[projectId] ?? null);
  }

  /**
   * Binds a thread to an agent team (none: "Sin equipo"); for a thread not
   * created yet the choice waits for its creation. Messages of the thread
   * wait while the binding is stored.
   */
  async setThreadTeam(projectId: string, threadId: string | null, teamId: string | null): Promise<void> {
    if (!threadId) {
      this.set({ draftTeams: { ...this.state.draftTeams, [projectId]: teamId } });
      return;
    }
    if (this.state.savingTeams.includes(threadId)) return;
    const identity = this.host.currentIdentity();
    if (!identity) return;
    this.set({ savingTeams: [...this.state.savingTeams, threadId] });
    try {
      await this.host.guardAction(() => this.db(identity).threads.setAgentTeam(threadId, teamId));
    } finally {
      this.set({ savingTeams: this.state.savingTeams.filter((t) => t !== threadId) });
    }
    if (this.host.calls.isCurrentIdentity(identity)) this.host.threadsChanged(projectId);
  }

  /** What the user sees now, kept with a queued message for the check before it runs. */
  private snapshot(threadId: string | null, chatMode: boolean, projectId: string): QueueSnapshot {
    const settings = this.host.settings();
    const agentTeamId = chatMode ? null : this.teamOf(projectId, threadId);
    return {
      settings: structuredClone(settings),
      available: this.availableAgents(),
      team: null,
      permMode: permModeOf(settings, threadId),
      toolsOff: chatMode ? Object.entries(settings.chatTools ?? {}).filter(([, on]) => on === false).map(([k]) => k) : [],
      paidApi: (Object.keys(settings.agents) as AgentId[]).filter((a) => this.host.readiness(a).paidApi),
      agentTeam: agentTeamId !== null,
      agentTeamId,
      ...this.host.quota?.(),
      ...(agentTeamId !== null && this.host.usage ? { usage: structuredClone(this.host.usage()) } : {}),
    };
  }

  /**
   * Runs an approved proposal in a new thread "Propuesta: <título>" with the
   * chosen permission mode; the chosen agent is forced unless the choice is
   * automatic. False when it could not be queued.
   */
  async executeProposal(proposal: Proposal, document: string, choice: ProposalChoice): Promise<boolean> {
    if (this.host.blocked()) {
      this.host.showError(PREPARING);
      return false;
    }
    const identity = this.host.currentIdentity();
    if (!identity) {
      this.host.showError(SIGN_IN_TO_RUN);
      return false;
    }
    const project = this.host.projects().find((p) => p.id === choice.projectId);
    if (!project) return false;
    let row: Row | null = null;
    try {
      row = await this.db(identity).threads.create(project.id, proposalThreadTitle(proposal.title));
    } catch {
      row = null;
    }
    if (!this.host.calls.isCurrentIdentity(identity)) return false;
    if (!row || typeof row.id !== "string") {
      this.host.showError(THREAD_NOT_CREATED);
      return false;
    }
    const thread = { id: row.id, title: String(row.title ?? proposalThreadTitle(proposal.title)) };
    this.host.updateSettings((s) => ({ threadPerm: { ...s.threadPerm, [thread.id]: choice.mode } }));
    const execution = {
      projectId: project.id,
      mode: choice.mode,
      threadId: thread.id,
      orchestrator: choice.orchestrator,
      startedAt: this.now().toISOString(),
      step: QUEUED_STEP,
    };
    const stored = await this.host.guardAction(() =>
      this.host.calls.callAs(identity, "proposal_update", { id: proposal.id, patch: { status: "running", execution } }),
    );
    if (stored === undefined) return false;
    this.host.threadsChanged(project.id);
    const settings = this.host.settings();
    this.queue.enqueue({
      identity,
      text: proposalRequest(proposal, document),
      opts: { effort: effortOf(settings, thread.id, project.id), attachments: [], agent: choice.orchestrator === "auto" ? null : choice.orchestrator },
      target: { project: { id: project.id, path: project.path, name: project.name, brief: project.brief ?? null }, thread, chatMode: false },
      snapshot: this.snapshot(thread.id, false, project.id),
      proposalId: proposal.id,
    });
    this.proposalRuns.set(proposal.id, execution);
    void this.drain();
    return true;
  }

  /** Stores how far the proposal's thread got once its request ended. */
  private async recordProposal(entry: QueueEntry, threadId: string): Promise<void> {
    const id = entry.proposalId!;
    const execution = this.proposalRuns.get(id) ?? { threadId };
    this.proposalRuns.delete(id);
    try {
      const { rows } = await this.db(entry.identity).messages.all(threadId);
      const patch = proposalOutcome(sortMessages(rows), execution, this.now().toISOString());
      await this.host.calls.callAs(entry.identity, "proposal_update", { id, patch });
      this.addToBatch(["proposals"]);
    } catch {
      // The proposal stays "running"; its thread shows how far it got.
    }
  }

  /** Agents that may receive work now, in catalogue order. */
  availableAgents(): AgentId[] {
    return (Object.keys(this.host.settings().agents) as AgentId[]).filter((a) => this.host.readiness(a).reason === null);
  }

  removeQueued(id: string): void {
    this.queue.remove(id);
  }

  dismissFailure(id: string): void {
    this.queue.dismiss(id);
  }

  /** The live entries of the runs that wait for the user's answer, with what they wait for. */
  waitingRuns(): Array<{ entry: LiveEntry; what: "handoff" | "change" }> {
    const out: Array<{ entry: LiveEntry; what: "handoff" | "change" }> = [];
    const add = (slotId: string, what: "handoff" | "change") => {
      const entry = this.state.live.find((e) => e.key === slotId);
      if (entry && !out.some((o) => o.entry.key === slotId)) out.push({ entry, what });
    };
    for (const h of this.state.handoffs) add(h.slotId, "handoff");
    for (const id of this.state.waitingPerms) {
      const perm = this.perms.get(id);
      if (perm) add(perm.slotId, "change");
    }
    return out;
  }

  private checkEnv(identity: Identity): CheckEnv {
    const db = this.db(identity);
    return {
      teamSaving: (id) => this.state.savingTeams.includes(id),
      // The account's list as the frame keeps it (it reloads after every change of projects).
      projects: async () => this.host.projects(),
      threadExists: async (id) => (await db.threads.get(id)) !== null,
      readAttachment: (dir, path) => this.host.calls.callAs(identity, "read_attachment", { dir, path }),
      readiness: (a) => this.host.readiness(a),
    };
  }

  private liveUpdate(key: string, fn: (e: LiveEntry) => LiveEntry): void {
    const live = this.state.live.map((e) => (e.key === key ? fn(e) : e));
    this.set({ live });
    this.publishLive(live);
  }

  private publishLive(live: readonly LiveEntry[]): void {
    const runs: ListedRun[] = live.map((e) => ({
      runId: e.working?.runId ?? e.key,
      title: e.title,
      threadId: e.threadId,
      junta: false,
      projectId: e.projectId,
      agent: e.working?.agent ?? null,
    }));
    this.host.setLiveRuns(runs);
  }

  private held(slot: RunSlot): boolean {
    return this.slots.has(slot) && this.host.calls.isCurrentIdentity(slot.identity);
  }

  async executeEntry(entry: QueueEntry): Promise<boolean> {
    if (this.host.blocked() || !this.host.calls.isCurrentIdentity(entry.identity)) return false;
    const { project } = entry.target;
    let thread = entry.target.thread;
    const slot = this.slots.acquire(entry.identity, project.id, thread?.id ?? null, this.readOnlyOf(entry));
    if (!slot) return false;
    const live = [...this.state.live, newLiveEntry(slot.id, project.id, thread?.id ?? null, thread?.title ?? NEW_THREAD_TITLE, this.now().getTime())];
    this.set({ live });
    this.publishLive(live);
    const db = this.db(entry.identity);
    try {
      const refused = await checkEntry(entry, this.checkEnv(entry.identity));
      if (refused) throw new EntryRefused(refused);
      this.host.calls.assertIdentity(entry.identity);
      if (slot.cancelled) return true;
      const snap = entry.snapshot!;
      let threadRow: Row | null = thread ? await db.threads.get(thread.id) : null;
      if (!thread) {
        threadRow = await db.threads.create(project.id, NEW_THREAD_TITLE, snap.team ?? [], snap.agentTeamId ?? null);
        this.host.calls.assertIdentity(entry.identity);
        if (!threadRow || typeof threadRow.id !== "string") throw new Error("No se pudo crear el hilo.");
        thread = { id: threadRow.id, title: String(threadRow.title ?? NEW_THREAD_TITLE) };
        slot.threadId = thread.id;
        if (entry.target.draftKey) this.queue.bindDraft(entry.target.draftKey, thread.id);
        this.liveUpdate(slot.id, (e) => ({ ...e, threadId: thread!.id, title: thread!.title }));
        this.host.threadsChanged(project.id);
        const sel = this.host.selection();
        if (sel.project?.id === project.id && sel.thread === null) this.host.select({ ...sel, thread });
        if (entry.target.draftKey) this.host.updateSettings((s) => moveDraftEffort(s, thread!.id, project.id, entry.opts.effort));
      }
      const input = this.requestInput(entry, thread, threadRow);
      if (entry.planEquipo) {
        if (!this.teamPlan) return true;
        slot.planRun = entry.planEquipo.mensajeId;
        const handleTeamPlanRun = await this.teamPlan();
        await handleTeamPlanRun({ calls: this.host.calls, input, hooks: this.hooksFor(slot, entry), plan: entry.planEquipo });
        return true;
      }
      await this.handle(input, this.hooksFor(slot, entry));
      return true;
    } finally {
      this.flushBatch();
      const wasHeld = this.held(slot);
      this.slots.release(slot);
      this.dropSlotQuestions(slot);
      if (wasHeld) {
        const rest = this.state.live.filter((e) => e.key !== slot.id);
        this.set({ live: rest });
        this.publishLive(rest);
        this.host.threadsChanged(project.id);
      }
      // Every way out of the run ends the proposal's execution (a refused entry, a stop, a failure).
      if (entry.proposalId && thread && this.host.calls.isCurrentIdentity(entry.identity)) void this.recordProposal(entry, thread.id);
    }
  }

  private requestInput(entry: QueueEntry, thread: { id: string; title: string }, row: Row | null): RequestInput {
    const snap = entry.snapshot!;
    const base = snap.settings as WorkSettings;
    let settings: WorkSettings = structuredClone(base);
    const { project, chatMode } = entry.target;
    if (chatMode) {
      settings = {
        ...settings,
        allowEdits: false,
        codeGraph: false,
        projectGit: { ...settings.projectGit, [project.id]: { branches: false, commit: false } },
      };
    }
    const chosen = entry.opts.agent;
    if (chosen && entry.opts.model) {
      settings = { ...settings, agents: { ...settings.agents, [chosen]: { ...settings.agents[chosen], model: entry.opts.model } } };
    }
    // The project as it is now: its rules may have changed since the message was queued.
    const now = this.host.projects().find((p) => p.id === project.id) ?? project;
    return {
      project: {
        id: project.id,
        path: project.path,
        brief: now.brief ?? null,
        verify_commands: now.verify_commands ?? [],
        routing_rules: now.routing_rules ?? [],
      },
      thread: {
        id: thread.id,
        // The stored title: an earlier request of this thread may have given it one meanwhile.
        title: typeof row?.title === "string" ? row.title : thread.title,
        team: Array.isArray(row?.team) ? (row!.team as string[]) : snap.team,
        agent_team_id: typeof row?.agent_team_id === "string" ? row.agent_team_id : null,
      },
      text: entry.text,
      available: snap.available,
      settings,
      identity: entry.identity,
      effort: entry.opts.effort,
      attachments: entry.opts.attachments,
      permMode: snap.permMode ?? permModeOf(base, thread.id),
      forcedAgent: chosen,
      toolsOff: snap.toolsOff,
      ...(snap.quota ? { quota: snap.quota } : {}),
      ...(snap.quotaPct ? { quotaPct: snap.quotaPct } : {}),
      paidApi: snap.paidApi,
      ...(typeof row?.agent_team_id === "string" ? teamRunInput(snap, (a) => this.host.readiness(a)) : {}),
    };
  }

  private hooksFor(slot: RunSlot, entry: QueueEntry): BoundHooks {
    const alive = () => this.held(slot);
    return {
      onMessage: (row) => {
        if (alive()) this.applyMessage(row);
      },
      onSubtasks: (rows) => {
        if (alive() && slot.threadId) this.applySubtasks(slot.threadId, rows);
      },
      onThreadUpdated: (row) => {
        if (!alive()) return;
        const title = typeof row.title === "string" ? row.title : null;
        if (title) {
          this.liveUpdate(slot.id, (e) => ({ ...e, title }));
          // The open thread's header and the window's title follow.
          const sel = this.host.selection();
          if (sel.thread && sel.thread.id === row.id) this.host.select({ ...sel, thread: { ...sel.thread, title } });
        }
        this.host.threadsChanged(entry.target.project.id);
      },
      onWorking: (agent, runId, planning) => {
        if (!alive()) return;
        slot.runId = runId;
        this.liveUpdate(slot.id, (e) => switchRun(e, agent && runId ? { agent, runId, ...(planning ? { planning } : {}) } : null, this.now().getTime()));
      },
      onDataChanged: (names) => {
        if (alive()) this.addToBatch(names);
      },
      askHandoff: (question) => {
        if (!alive() || slot.cancelled) return Promise.resolve(null);
        const id = this.uuid();
        return new Promise<AgentId | null>((resolve) => {
          this.handoffAnswers.set(id, resolve);
          this.set({ handoffs: [...this.state.handoffs, { id, slotId: slot.id, threadId: slot.threadId, question }] });
        });
      },
      askPermission: (message) => {
        const id = typeof message.id === "string" ? message.id : null;
        if (!alive() || slot.cancelled || !id) return Promise.resolve("cancel" as const);
        return new Promise<PermissionAnswer>((resolve) => {
          this.perms.set(id, { slotId: slot.id, resolve });
          this.set({ waitingPerms: [...this.perms.keys()] });
        });
      },
      onPermMode: (mode: PermMode) => {
        if (!alive() || !slot.threadId) return;
        const threadId = slot.threadId;
        this.host.updateSettings((s) => ({ threadPerm: { ...s.threadPerm, [threadId]: mode } }));
      },
      isCancelled: () => slot.cancelled || !this.host.calls.isCurrentIdentity(slot.identity),
    };
  }

  private addToBatch(names: readonly DataName[]): void {
    for (const n of names) this.batch.add(n);
    if (this.batchTimer) clearTimeout(this.batchTimer);
    this.batchTimer = setTimeout(() => this.flushBatch(), BATCH_MS);
  }

  private flushBatch(): void {
    if (this.batchTimer) clearTimeout(this.batchTimer);
    this.batchTimer = null;
    if (this.batch.size === 0) return;
    const changed = [...this.batch];
    this.batch.clear();
    if (changed.includes("requests")) this.host.pendingChanged();
    this.set({ dataVersion: this.state.dataVersion + 1, changed });
  }

  /** Questions of a slot that ended are answered: nobody waits on them any more. */
  private dropSlotQuestions(slot: RunSlot): void {
    this.answerSlotQuestions(slot.id);
  }

  private answerSlotQuestions(slotId: string): void {
    for (const [id, p] of [...this.perms]) {
      if (p.slotId !== slotId) continue;
      this.perms.delete(id);
      p.resolve("cancel");
      void this.storePermAnswer(id, "cancel");
    }
    const mine = this.state.handoffs.filter((h) => h.slotId === slotId);
    for (const h of mine) {
      this.handoffAnswers.get(h.id)?.(null);
      this.handoffAnswers.delete(h.id);
    }
    this.set({ waitingPerms: [...this.perms.keys()], handoffs: this.state.handoffs.filter((h) => h.slotId !== slotId) });
  }

  // ---- live runs -------------------------------------------------------------

  private onRunEvent(event: string, payload: Record<string, unknown>): void {
    const next = applyRunEvent(this.state.live, event, payload);
    if (next) this.set({ live: next });
  }

  /** The live run of a thread, if one works there. */
  liveOf(threadId: string | null): LiveEntry | null {
    if (!threadId) return null;
    return this.state.live.find((e) => e.threadId === threadId) ?? null;
  }

  // ---- stopping -----------------------------------------------------------------

  /** Stops the given request, else the shown thread's, else the oldest. */
  async stopRequest(slotId?: string | null): Promise<void> {
    const shown = this.host.selection().thread?.id ?? null;
    const slot =
      (slotId ? this.slots.owners().find((s) => s.id === slotId || s.runId === slotId) : undefined) ??
      (shown ? this.slots.ofThread(shown) : null) ??
      this.slots.owner();
    if (!slot) return;
    this.queue.pause(true);
    try {
      const following = this.queue.pending.filter((e) => this.slots.limit <= 1 || (slot.threadId !== null && e.target.thread?.id === slot.threadId));
      if (following.length > 0) {
        const empty = await this.host.confirmAction({
          id: `vaciar-cola-${slot.id}`,
          title: EMPTY_QUEUE_TITLE,
          message: EMPTY_QUEUE_TEXT,
          confirmLabel: "Vaciar la cola",
          cancelLabel: "Conservar la cola",
        });
        if (empty) {
          const ids = new Set(following.map((e) => e.id));
          this.queue.clearWhere((e) => ids.has(e.id));
        }
      }
    } finally {
      this.queue.pause(false);
    }
    slot.cancelled = true;
    if (slot.runId) {
      const runId = slot.runId;
      void this.host.guardAction(() => this.host.calls.callAs(slot.identity, "cancel_run", { runId }));
    }
    this.answerSlotQuestions(slot.id);
    void this.drain();
  }

  // ---- permissions and hand-offs ------------------------------------------------

  async resolvePermission(message: Row, answer: PermissionAnswer): Promise<void> {
    const id = typeof message.id === "string" ? message.id : null;
    if (!id) return;
    const waiting = this.perms.get(id);
    this.perms.delete(id);
    this.set({ waitingPerms: [...this.perms.keys()] });
    waiting?.resolve(answer);
    await this.storePermAnswer(id, answer, message);
  }

  private async storePermAnswer(id: string, answer: PermissionAnswer, given?: Row): Promise<void> {
    const message = given ?? this.state.thread.messages.find((m) => m.id === id);
    if (!message) return;
    const perm = permOf(message);
    if (!perm) return;
    const status = { allow: "permitido", always: "siempre", deny: "rechazado", cancel: "cancelado" }[answer];
    const meta = { ...(message.meta as Row), perm: { ...perm, status, resolvedAt: this.now().toISOString() } };
    const updated = { ...message, meta };
    this.applyMessage(updated);
    try {
      await this.db().messages.update(id, { meta });
    } catch {
      // The run already has its answer; the stored card catches up at the next answer.
    }
  }

  answerHandoff(id: string, agent: AgentId | null, autoNext = false): void {
    const resolve = this.handoffAnswers.get(id);
    this.handoffAnswers.delete(id);
    this.set({ handoffs: this.state.handoffs.filter((h) => h.id !== id) });
    if (agent && autoNext) this.host.updateSettings({ handoffPolicy: "auto" });
    resolve?.(agent);
  }

  // ---- requests to the user ---------------------------------------------------------

  /** Approve, reject or mark done a request still pending; approving grants what it asked. */
  async resolveRequest(message: Row, action: "approve" | "reject" | "done", result: string, projectId: string | null): Promise<boolean> {
    const req = requestOf(message);
    if (!req || !projectId || req.status !== "pendiente" || typeof message.id !== "string") return false;
    if (action === "approve") {
      if (req.risky) {
        const ok = await this.host.confirmAction({
          title: RISKY_TITLE,
          message: `${req.text}\n\nEs un permiso de riesgo alto que pidió ${agentName(req.by)}. Solo apruébalo si sabes qué hará.`,
          danger: true,
          confirmLabel: "Aprobar",
        });
        if (!ok) return false;
      }
      const granted = grantFor(req, this.host.settings(), projectId);
      if (granted) this.host.updateSettings({ commands: granted.commands, projectTerminal: granted.projectTerminal });
    }
    const status = action === "approve" ? "aprobada" : action === "reject" ? "rechazada" : "hecha";
    const kept = result.trim();
    const next: UserRequest = { ...req, status, resolvedAt: this.now().toISOString() };
    delete next.result;
    if (kept !== "") next.result = kept.slice(0, RESULT_MAX);
    return this.storeRequest(message, next);
  }

  /** Back to pending, without its time and result; an approved permission stays granted. */
  async reopenRequest(message: Row): Promise<boolean> {
    const req = requestOf(message);
    if (!req || req.status === "pendiente" || !canReopen(req)) return false;
    const { resolvedAt: _r, result: _s, ...rest } = req;
    return this.storeRequest(message, { ...rest, status: "pendiente" });
  }

  private async storeRequest(message: Row, request: UserRequest): Promise<boolean> {
    const meta = { ...(isPlainObject(message.meta) ? message.meta : {}), request };
    const stored = await this.host.guardAction(() => this.db().messages.update(String(message.id), { meta }));
    if (stored === undefined) return false;
    this.applyMessage({ ...message, meta });
    this.host.pendingChanged();
    return true;
  }

  // ---- the shown thread -----------------------------------------------------------------

  private applyMessage(row: Row): void {
    const threadId = typeof row.thread_id === "string" ? row.thread_id : null;
    if (this.recording && this.recording.threadId === threadId) this.recording.messages.push(row);
    const t = this.state.thread;
    if (!threadId || t.threadId !== threadId) {
      if (t.threadId === null || t.threadId !== threadId) return;
    }
    this.set({ thread: { ...t, messages: mergeMessages(t.messages, [row]) } });
  }

  private applySubtasks(threadId: string, rows: Row[]): void {
    if (this.recording && this.recording.threadId === threadId) this.recording.subtasks = rows;
    const t = this.state.thread;
    if (t.threadId !== threadId) return;
    const planId = typeof rows[0]?.plan_id === "string" ? rows[0].plan_id : null;
    const planSteps = planId ? { ...this.state.planSteps, [planId]: { rows, live: true } } : this.state.planSteps;
    this.set({ thread: { ...t, subtasks: rows }, planSteps });
  }

  /** Reads the shown thread; subtasks a previous session left running are marked stopped. */
  async loadThread(threadId: string | null): Promise<void> {
    const seq = ++this.loadSeq;
    const identity = this.host.currentIdentity();
    if (!threadId || !identity) {
      this.recording = null;
      this.set({ thread: EMPTY_THREAD });
      return;
    }
    this.recording = { threadId, messages: [], subtasks: null };
    this.set({ thread: { ...EMPTY_THREAD, threadId, loading: true } });
    const db = this.db(identity);
    try {
      const [page, requests, perms, plan] = await Promise.all([
        db.messages.page(threadId, { limit: PAGE }),
        db.messages.requests(threadId),
        db.messages.permissions(threadId),
        db.subtasks.latestPlan(threadId),
      ]);
      if (seq !== this.loadSeq || !this.host.calls.isCurrentIdentity(identity)) return;
      const rec = this.recording;
      this.recording = null;
      let messages = mergeMessages([...page.rows, ...requests, ...perms], rec?.messages ?? []);
      let subtasks: Row[] = rec?.subtasks ?? plan;
      if (!this.slots.ofThread(threadId) && !this.repairing.has(threadId)) {
        // A team plan's step left running stays so: its card shows it paused and «Continuar» runs it again.
        const running = subtasks.filter((s) => isRunningSubtask(s) && s.kind !== "equipo");
        if (running.length > 0) {
          this.repairing.add(threadId);
          try {
            await Promise.all(running.map((s) => db.subtasks.update(String(s.id), { status: "stopped" })));
            subtasks = subtasks.map((s) => (isRunningSubtask(s) ? { ...s, status: "stopped" } : s));
            const note = await db.messages.add({
              thread_id: threadId,
              kind: "system",
              agent: null,
              content: interruptedText(running.map((s) => String(s.title ?? ""))),
              meta: { tone: "error" },
            });
            if (note) messages = mergeMessages(messages, [note]);
          } finally {
            this.repairing.delete(threadId);
          }
          if (seq !== this.loadSeq) return;
        }
      }
      const planSteps = await this.loadPlanSteps(db, threadId, messages);
      if (seq !== this.loadSeq) return;
      this.set({
        thread: { ...EMPTY_THREAD, threadId, messages: sortMessages(messages), subtasks, hasMore: page.hasMore, cursor: page.cursor },
        planSteps,
      });
    } catch (err) {
      if (seq !== this.loadSeq || !this.host.calls.isCurrentIdentity(identity)) return;
      this.recording = null;
      this.set({ thread: { ...this.state.thread, loading: false } });
      this.host.showError(`No se pudo cargar el hilo: ${describeFailure(err)}`);
    }
  }

  /** The steps of the plan cards among the loaded messages; a card whose steps cannot be read shows none. */
  private async loadPlanSteps(db: DataLayer, threadId: string, messages: readonly Row[]): Promise<WorkState["planSteps"]> {
    const ids = planCardIds(messages);
    const read = await Promise.all(ids.map((id) => db.subtasks.byPlan(threadId, id).catch(() => [] as Row[])));
    const out: WorkState["planSteps"] = {};
    ids.forEach((id, i) => {
      const live = this.state.planSteps[id];
      out[id] = live?.live ? live : { rows: read[i]!, live: false };
    });
    return out;
  }

  private lookups = 0;

  /**
   * Finds a message of the shown thread for search: once the thread shows,
   * older pages are loaded one after another (at most ten, a failed page
   * tried once more) until the message is among them; found, it is marked.
   * Answers null when found or when the lookup was left (another thread,
   * another lookup), else the text that says why it was not found.
   */
  async findMessage(threadId: string, messageId: string, pause = (ms: number) => new Promise<void>((r) => setTimeout(r, ms))): Promise<string | null> {
    const n = ++this.lookups;
    const started = this.now().getTime();
    const left = () => n !== this.lookups || this.host.selection().thread?.id !== threadId;
    if (await this.threadGone(threadId)) return left() ? null : SEARCHED_THREAD_GONE;
    let pages = 0;
    let retried = false;
    for (;;) {
      if (left()) return null;
      if (this.now().getTime() - started >= LOOKUP_MS) return MESSAGE_LOOKUP_SLOW;
      const t = this.state.thread;
      if (t.threadId !== threadId || t.loading || t.olderLoading) {
        await pause(100);
        continue;
      }
      if (t.messages.some((m) => String(m.id) === messageId)) {
        this.set({ markedMessage: { id: messageId, n } });
        return null;
      }
      if (t.olderError) {
        if (retried) return MESSAGE_PAGE_FAILED;
        retried = true;
      } else if (!t.hasMore) {
        return MESSAGE_GONE;
      } else if (pages >= LOOKUP_PAGES) {
        return MESSAGE_NOT_IN_PAGES;
      } else {
        pages += 1;
      }
      await this.loadOlder();
    }
  }

  /** The thread was asked for and is not there; a failed question says nothing. */
  async threadGone(threadId: string): Promise<boolean> {
    const identity = this.host.currentIdentity();
    if (!identity) return false;
    try {
      return (await this.db(identity).threads.get(threadId)) === null;
    } catch {
      return false;
    }
  }

  /** The mark of a found message goes after a while. */
  clearMarkedMessage(n: number): void {
    if (this.state.markedMessage?.n === n) this.set({ markedMessage: null });
  }

  async loadOlder(): Promise<void> {
    const t = this.state.thread;
    const identity = this.host.currentIdentity();
    if (!t.threadId || !t.hasMore || !t.cursor || t.olderLoading || !identity) return;
    const seq = this.loadSeq;
    const { threadId, cursor } = t;
    this.set({ thread: { ...t, olderLoading: true, olderError: null } });
    try {
      const page = await this.db(identity).messages.page(threadId, { limit: PAGE, before: cursor });
      const now = this.state.thread;
      if (seq !== this.loadSeq || now.threadId !== threadId || now.cursor !== cursor || !this.host.calls.isCurrentIdentity(identity)) return;
      this.set({ thread: { ...now, messages: mergeMessages(now.messages, page.rows), hasMore: page.hasMore, cursor: page.cursor, olderLoading: false } });
    } catch (err) {
      if (seq !== this.loadSeq) return;
      this.set({ thread: { ...this.state.thread, olderLoading: false, olderError: describeFailure(err) } });
    }
  }

  /**
   * Moves a general chat into a project; the view follows it to its new
   * thread, which keeps the chat's effort. False when it was refused or failed.
   */
  async moveChat(targetProjectId: string, thread: { id: string; title: string }): Promise<boolean> {
    const identity = this.host.currentIdentity();
    const chatDir = this.host.chatDir();
    const projects = this.host.projects();
    const source = this.host.selection().project;
    const chat = projects.find((p) => p.id === source?.id && isChatProject(p.path, chatDir));
    const target = projects.find((p) => p.id === targetProjectId && !isChatProject(p.path, chatDir));
    if (!identity || !chat || !target || this.slots.ofThread(thread.id) || this.host.blocked()) return false;
    const outcome = await moveChat(
      {
        db: this.db(identity),
        identity,
        assertIdentity: (i) => this.host.calls.assertIdentity(i),
        running: (id) => this.slots.ofThread(id) !== null,
        uuid: this.uuid,
      },
      thread,
      target.id,
    );
    if (!this.host.calls.isCurrentIdentity(identity)) return false;
    this.host.threadsChanged(chat.id);
    if (!outcome.ok) {
      this.host.showError(outcome.message);
      return false;
    }
    const moved = { id: String(outcome.thread.id), title: String(outcome.thread.title ?? thread.title) };
    this.host.updateSettings((s) => ({
      threadEffort: { ...s.threadEffort, [moved.id]: s.threadEffort[thread.id] ?? s.chatEffort },
    }));
    this.host.threadsChanged(target.id);
    // The view follows the chat only while it still shows it.
    if (this.host.selection().thread?.id === thread.id) this.host.select({ project: { id: target.id, name: target.name }, thread: moved, generalChat: false });
    return true;
  }

  /** A request of this thread could not take a slot now: the one that blocks it. */
  blockerOf(projectId: string, threadId: string | null): RunSlotView | null {
    if (this.slots.canAcquire(projectId, threadId, false)) return null;
    const own = threadId ? this.slots.ofThread(threadId) : null;
    if (own) return null;
    const same = this.slots.ofProject(projectId)[0] ?? this.slots.owner();
    if (!same) return null;
    const entry = this.state.live.find((e) => e.key === same.id);
    return { slotId: same.id, threadId: same.threadId, projectId: same.projectId, title: entry?.title ?? NEW_THREAD_TITLE };
  }

  identityKey(): string {
    return identityKey(this.host.currentIdentity());
  }
}

export interface RunSlotView {
  slotId: string;
  threadId: string | null;
  projectId: string;
  title: string;
}

/** An approved permission stays granted; everything else may be reopened. */
export const canReopen = (r: UserRequest) => !(r.status === "aprobada" && (r.kind === "terminal" || r.kind === "comando"));

export { parseMention };
