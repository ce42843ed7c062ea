/**
 * The queue and the runs it starts: draining it into the run slots, each
 * entry's run from its check to its end, the live runs shown while they
 * work, the areas they changed, and stopping them.
 */
import type { Identity } from "../base/identity";
import type { RunEvent } from "../ipc/commands";
import { createOrchestrator, type BoundHooks, type DataName, type RequestInput } from "../orchestration/request";
import type { TeamPlanHandler } from "../orchestration/teamPlanCard";
import { moveDraftEffort, permModeOf, type PermMode } from "../orchestration/settingsRules";
import type { Row } from "../data/dataLayer";
import { checkEntry, type CheckEnv } from "./checks";
import type { ListedRun, WorkHost, WorkSettings } from "./host";
import { applyRunEvent, newLiveEntry, switchRun, type LiveEntry } from "./live";
import { EntryRefused, MessageQueue, type QueueEntry } from "./queue";
import { slotLimit, type RunSlot } from "./slots";
import { teamRunInput } from "./teamPlans";
import { EMPTY_THREAD } from "./threadStore";
import type { Handle, RunSlotView, WorkDeps } from "./workCore";
import { RunQuestions } from "./workQuestions";
import { failure } from "../base/errors";

export const NEW_THREAD_TITLE = "Nuevo hilo";
export const EMPTY_QUEUE_TITLE = "¿Vaciar también la cola de mensajes?";
export const EMPTY_QUEUE_TEXT =
  "Hay mensajes esperando en la cola. De cualquier forma se detiene la ejecución actual; si conservas la cola, sigue con el siguiente mensaje.";
const BATCH_MS = 75;

export abstract class ThreadRuns extends RunQuestions {
  readonly queue: MessageQueue;
  private readonly handle: Handle;
  private readonly teamPlan: (() => Promise<TeamPlanHandler>) | null;
  private cleanups: Array<() => void> = [];
  private batch = new Set<DataName>();
  private batchTimer: ReturnType<typeof setTimeout> | null = null;

  constructor(host: WorkHost, deps: WorkDeps = {}) {
    super(host, deps);
    this.queue = new MessageQueue(this.uuid);
    this.handle = deps.handle ?? ((input, hooks) => createOrchestrator({ calls: host.calls }).handleRequest(input, hooks));
    this.teamPlan = deps.teamPlan ?? null;
  }

  /** Stores how far a proposal's thread got once the run of its entry ended. */
  protected abstract recordProposal(entry: QueueEntry, threadId: string): Promise<void>;

  start(): void {
    if (this.cleanups.length > 0) return;
    this.cleanups.push(this.queue.listen(() => this.onQueueChange()));
    this.cleanups.push(this.host.onRunEvent((...event) => this.onRunEvent(event)));
    this.cleanups.push(this.host.onAccountReset(() => this.resetAccount()));
  }

  stop(): void {
    for (const c of this.cleanups.splice(0)) c();
  }

  private onQueueChange(): void {
    this.set({ pending: [...this.queue.pending], failures: [...this.queue.failures] });
    this.host.setQueuedMessages(this.queue.pending.length);
  }

  /** The account changed: nothing of the previous one may run or stay queued. */
  resetAccount(): void {
    this.slots.reset();
    this.queue.reset();
    this.dropAllQuestions();
    this.forgetThread();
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

  removeQueued(id: string): void {
    this.queue.remove(id);
  }

  dismissFailure(id: string): void {
    this.queue.dismiss(id);
  }

  private checkEnv(identity: Identity): CheckEnv {
    const db = this.db(identity);
    return {
      teamSaving: (id) => this.state.savingTeams.includes(id),
      // The account's list as the frame keeps it (it reloads after every change of projects).
      projects: async () => this.host.projects(),
      threadExists: async (id) => (await db.threads.get(id)) !== null,
      calls: this.host.calls.forAccount(identity),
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
        if (!threadRow || typeof threadRow.id !== "string") throw failure("THREAD_NOT_CREATED", "No se pudo crear el hilo.");
        thread = { id: threadRow.id, title: String(threadRow.title ?? NEW_THREAD_TITLE) };
        slot.threadId = thread.id;
        if (entry.target.draftKey) this.queue.bindDraft(entry.target.draftKey, thread.id);
        this.liveUpdate(slot.id, (e) => ({ ...e, threadId: thread!.id, title: thread!.title }));
        this.host.threadsChanged(project.id);
        const sel = this.host.selection();
        if (sel.project?.id === project.id && sel.thread === null) this.host.select({ ...sel, thread });
        if (entry.target.draftKey) this.host.updateSettings((s) => moveDraftEffort(s, thread!.id, project.id, entry.opts.effort));
        // The team chosen for the new thread went with it: the project's next
        // new thread starts from the project's default again.
        if (project.id in this.state.draftTeams) {
          const { [project.id]: _taken, ...draftTeams } = this.state.draftTeams;
          this.set({ draftTeams });
        }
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
        return this.waitForHandoff(slot, question);
      },
      askPermission: (message) => {
        const id = typeof message.id === "string" ? message.id : null;
        if (!alive() || slot.cancelled || !id) return Promise.resolve("cancel" as const);
        return this.waitForPermission(slot, id);
      },
      onPermMode: (mode: PermMode) => {
        if (!alive() || !slot.threadId) return;
        const threadId = slot.threadId;
        this.host.updateSettings((s) => ({ threadPerm: { ...s.threadPerm, [threadId]: mode } }));
      },
      isCancelled: () => slot.cancelled || !this.host.calls.isCurrentIdentity(slot.identity),
    };
  }

  protected addToBatch(names: readonly DataName[]): void {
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

  // ---- live runs -------------------------------------------------------------

  private onRunEvent(event: RunEvent): void {
    const next = applyRunEvent(this.state.live, event);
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
      void this.host.guardAction(() => this.host.calls.call("cancel_run", { runId }, { identity: slot.identity }));
    }
    this.answerSlotQuestions(slot.id);
    void this.drain();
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
}
