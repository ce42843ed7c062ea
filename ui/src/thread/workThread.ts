/**
 * The shown thread: its messages read page by page, the steps of its plan
 * cards, what runs of this page write into it, and the lookup of a message
 * a search asked to show.
 */
import { describeFailure } from "../base/errors";
import type { DataLayer, Row } from "../data/dataLayer";
import { planCardIds } from "./teamPlans";
import { EMPTY_THREAD, interruptedText, isRunningSubtask, mergeMessages, sortMessages } from "./threadStore";
import { WorkCore, type WorkState } from "./workCore";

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

export class ShownThread extends WorkCore {
  private loadSeq = 0;
  private recording: { threadId: string; messages: Row[]; subtasks: Row[] | null } | null = null;
  private repairing = new Set<string>();
  private lookups = 0;

  /** A thread read for a previous account or view is forgotten. */
  protected forgetThread(): void {
    this.loadSeq += 1;
    this.recording = null;
  }

  protected applyMessage(row: Row): void {
    const threadId = typeof row.thread_id === "string" ? row.thread_id : null;
    if (this.recording && this.recording.threadId === threadId) this.recording.messages.push(row);
    const t = this.state.thread;
    if (!threadId || t.threadId !== threadId) {
      if (t.threadId === null || t.threadId !== threadId) return;
    }
    this.set({ thread: { ...t, messages: mergeMessages(t.messages, [row]) } });
  }

  protected applySubtasks(threadId: string, rows: Row[]): void {
    if (this.recording && this.recording.threadId === threadId) this.recording.subtasks = rows;
    const t = this.state.thread;
    if (t.threadId !== threadId) return;
    const planId = typeof rows[0]?.plan_id === "string" ? rows[0].plan_id : null;
    const planSteps = planId ? { ...this.state.planSteps, [planId]: { rows, live: true } } : this.state.planSteps;
    this.set({ thread: { ...t, subtasks: rows }, planSteps });
  }

  /** The steps of an agent message that the light page of messages left out. */
  async messageSteps(messageId: string): Promise<unknown[]> {
    return (await this.db().messages.steps(messageId)) ?? [];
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
}
