/**
 * The questions runs ask the user: permissions a run waits on and hand-offs
 * to another agent. A question whose run ended is answered for the user.
 */
import type { AgentId } from "../base/agentCatalog";
import type { Row } from "../data/dataLayer";
import type { HandoffQuestion, PermissionAnswer } from "../orchestration/request";
import type { LiveEntry } from "./live";
import type { RunSlot } from "./slots";
import { permOf } from "./threadStore";
import { ShownThread } from "./workThread";

export class RunQuestions extends ShownThread {
  private perms = new Map<string, { slotId: string; resolve: (a: PermissionAnswer) => void }>();
  private handoffAnswers = new Map<string, (a: AgentId | null) => void>();

  /** A run asks which agent takes over; the answer comes from the user. */
  protected waitForHandoff(slot: RunSlot, question: HandoffQuestion): Promise<AgentId | null> {
    const id = this.uuid();
    return new Promise<AgentId | null>((resolve) => {
      this.handoffAnswers.set(id, resolve);
      this.set({ handoffs: [...this.state.handoffs, { id, slotId: slot.id, threadId: slot.threadId, question }] });
    });
  }

  /** A run waits on the user's answer to a permission message. */
  protected waitForPermission(slot: RunSlot, id: string): Promise<PermissionAnswer> {
    return new Promise<PermissionAnswer>((resolve) => {
      this.perms.set(id, { slotId: slot.id, resolve });
      this.set({ waitingPerms: [...this.perms.keys()] });
    });
  }

  /** Every question waiting is answered: nothing of the previous account may wait on the user. */
  protected dropAllQuestions(): void {
    for (const p of this.perms.values()) p.resolve("cancel");
    this.perms.clear();
    for (const h of this.handoffAnswers.values()) h(null);
    this.handoffAnswers.clear();
  }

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

  /** Questions of a slot that ended are answered: nobody waits on them any more. */
  protected dropSlotQuestions(slot: RunSlot): void {
    this.answerSlotQuestions(slot.id);
  }

  protected answerSlotQuestions(slotId: string): void {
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
}
