/**
 * Running an approved proposal from here: its thread, its execution record
 * while it runs, and how far it got once its run ended.
 */
import type { Row } from "../data/dataLayer";
import { effortOf } from "../orchestration/settingsRules";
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
import type { QueueEntry } from "./queue";
import { sortMessages } from "./threadStore";
import { ThreadSending } from "./workSending";

export abstract class ThreadProposals extends ThreadSending {
  /** The execution record of each proposal queued from here. */
  private proposalRuns = new Map<string, Record<string, unknown>>();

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
      // Nothing was claimed: the proposal still waits for approval.
      this.host.showError(THREAD_NOT_CREATED);
      return false;
    }
    const thread = { id: row.id, title: String(row.title ?? proposalThreadTitle(proposal.title)) };
    // Claimed with its thread, so that "running" always names the thread that
    // runs it; the store lets it start only from pending (or from a "running"
    // that names no thread, which nothing runs), so a second approval (a
    // second window, a second click) is refused and its thread removed.
    const execution = {
      projectId: project.id,
      mode: choice.mode,
      threadId: thread.id,
      orchestrator: choice.orchestrator,
      startedAt: this.now().getTime(),
      step: QUEUED_STEP,
    };
    const claimed = await this.host.guardAction(() =>
      this.host.calls.call("proposal_update", { id: proposal.id, patch: { status: "running", execution } }, { identity }),
    );
    this.addToBatch(["proposals"]);
    if (claimed === undefined) {
      await this.db(identity).threads.remove(thread.id).catch(() => undefined);
      return false;
    }
    this.host.updateSettings((s) => ({ threadPerm: { ...s.threadPerm, [thread.id]: choice.mode } }));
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
  protected override async recordProposal(entry: QueueEntry, threadId: string): Promise<void> {
    const id = entry.proposalId!;
    const execution = this.proposalRuns.get(id) ?? { threadId };
    this.proposalRuns.delete(id);
    try {
      const { rows } = await this.db(entry.identity).messages.all(threadId);
      const patch = proposalOutcome(sortMessages(rows), execution, this.now().getTime());
      await this.host.calls.call("proposal_update", { id, patch }, { identity: entry.identity });
      this.addToBatch(["proposals"]);
    } catch {
      // The proposal stays "running"; its thread shows how far it got.
    }
  }
}
