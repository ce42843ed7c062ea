/**
 * Moving a general chat into a project from the thread's work: who may move
 * it now, and where the view and the chat's effort go once it moved.
 */
import { moveChat } from "./moveChat";
import { isChatProject } from "./workCore";
import { ThreadProposals } from "./workProposals";

export abstract class ThreadMoves extends ThreadProposals {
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
}
