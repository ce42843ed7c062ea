/**
 * Sending: the user's messages and team plan runs into the queue, with what
 * the user saw when sending, and the agent team a thread is bound to.
 */
import type { AgentId } from "../base/agentCatalog";
import { translate } from "../base/i18n";
import type { Row } from "../data/dataLayer";
import { leerTarjetaPlan, type PlanAction } from "../orchestration/teamPlanCard";
import { effortOf, permModeOf } from "../orchestration/settingsRules";
import type { QueueSnapshot, SendOptions } from "./queue";
import { queuedPlanRun } from "./teamPlans";
import { isChatProject } from "./workCore";
import { ThreadRuns } from "./workRuns";

export const WAIT_FOR_THREADS = "Espera a que se carguen los hilos del proyecto antes de enviar; tu borrador se conserva.";

export abstract class ThreadSending extends ThreadRuns {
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
  queueTeamPlan(message: Row, action: PlanAction): boolean {
    const identity = this.host.currentIdentity();
    const sel = this.host.selection();
    const project = sel.project ? this.host.projects().find((p) => p.id === sel.project!.id) : undefined;
    const thread = sel.thread;
    const messageId = typeof message.id === "string" ? message.id : null;
    if (!identity || !project || !thread || !messageId || message.thread_id !== thread.id) return false;
    if (this.host.projectSetupOpen() || this.host.blocked() || this.state.savingTeams.includes(thread.id)) return false;
    if (queuedPlanRun(this.queue.pending, messageId) || this.slots.ofThread(thread.id)?.planRun === messageId) return false;
    if (!this.teamOf(project.id, thread.id)) {
      const plan = leerTarjetaPlan(message.meta);
      this.host.showError(translate("planEquipo.otroEquipo", { equipo: plan?.equipo.nombre ?? "" }));
      return false;
    }
    const settings = this.host.settings();
    this.queue.enqueue({
      identity,
      text: translate(`planEquipo.cola.${action}`),
      opts: { effort: effortOf(settings, thread.id, project.id), attachments: [], agent: null },
      target: { project: { id: project.id, path: project.path, name: project.name, brief: project.brief ?? null }, thread, chatMode: false },
      snapshot: this.snapshot(thread.id, false, project.id),
      planEquipo: { mensajeId: messageId, accion: action },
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
  protected snapshot(threadId: string | null, chatMode: boolean, projectId: string): QueueSnapshot {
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

  /** Agents that may receive work now, in catalogue order. */
  availableAgents(): AgentId[] {
    return (Object.keys(this.host.settings().agents) as AgentId[]).filter((a) => this.host.readiness(a).reason === null);
  }
}
