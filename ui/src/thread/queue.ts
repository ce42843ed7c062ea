/**
 * The message queue: what the user sent and no slot has taken yet. Draining
 * walks it from the front, skipping entries that cannot start now (their
 * thread works, or the slots refuse them) so that a later message of
 * another thread may go first; an entry of another account empties it.
 */
import { describeFailure } from "../base/errors";
import type { Identity } from "../base/identity";
import type { AgentId } from "../base/agentCatalog";
import type { Attachment, OrchestratorSettings } from "../orchestration/request";
import type { PermMode } from "../orchestration/settingsRules";

export interface SendOptions {
  /** 0..4 */
  effort: number;
  attachments: Attachment[];
  /** Chosen in a chat's composer. */
  agent: AgentId | null;
  model?: string | null;
}

export interface QueueTarget {
  project: { id: string; path: string; name?: string; brief?: string | null; verify_commands?: string[]; routing_rules?: unknown[] };
  /** None for a thread not created yet. */
  thread: { id: string; title: string } | null;
  chatMode: boolean;
  draftKey?: string;
}

/** What the user saw when sending; the check before running compares with it. */
export interface QueueSnapshot {
  settings: OrchestratorSettings & { threadPerm?: Record<string, PermMode>; permMode?: PermMode };
  available: AgentId[];
  team: string[] | null;
  permMode: PermMode | null;
  toolsOff: string[];
  paidApi: AgentId[];
  /** The thread belongs to an agent team: its own flow picks the agents. */
  agentTeam: boolean;
  /** The agent team the thread is bound to (a new thread is created bound to it). */
  agentTeamId?: string | null;
  quota?: Partial<Record<string, string>>;
  quotaPct?: Partial<Record<string, { pct: number; label: string }>>;
  /** For a team thread: the agents' usage reports. */
  usage?: unknown;
}

export interface QueueEntry {
  id: string;
  identity: Identity;
  text: string;
  opts: SendOptions;
  target: QueueTarget;
  snapshot: QueueSnapshot | null;
  /** The entry carries out this approved proposal. */
  proposalId?: string;
  /** The entry runs, or continues, the team plan of this card. */
  planEquipo?: { mensajeId: string; accion: "ejecutar" | "reanudar" };
}

export interface QueueFailure {
  id: string;
  entry: QueueEntry;
  message: string;
}

export interface DrainOps {
  blocked(): boolean;
  canStart(entry: QueueEntry): boolean;
  parallel: boolean;
  current(identity: Identity): boolean;
  /** True when done; false to put it back. A throw records the failure. */
  execute(entry: QueueEntry): Promise<boolean>;
}

/** A failure that ends an entry with its own words (the check before running). */
export class EntryRefused extends Error {}

const keyOf = (e: QueueEntry) => e.target.thread?.id ?? e.target.draftKey ?? e.id;

export class MessageQueue {
  private entries: QueueEntry[] = [];
  private failed: QueueFailure[] = [];
  private paused = false;
  private generation = 0;
  private executing = 0;
  private running = new Map<string, number>();
  private listeners = new Set<() => void>();
  private drafts = new Map<string, string>();

  constructor(private readonly uuid: () => string = () => crypto.randomUUID()) {}

  listen(fn: () => void): () => void {
    this.listeners.add(fn);
    return () => this.listeners.delete(fn);
  }

  private changed(): void {
    for (const l of [...this.listeners]) l();
  }

  enqueue(entry: Omit<QueueEntry, "id"> & { id?: string }): string {
    const id = entry.id ?? this.uuid();
    this.entries.push({ ...entry, id });
    this.changed();
    return id;
  }

  remove(id: string): void {
    const before = this.entries.length;
    this.entries = this.entries.filter((e) => e.id !== id);
    if (this.entries.length !== before) this.changed();
  }

  dismiss(failureId: string): void {
    this.failed = this.failed.filter((f) => f.id !== failureId);
    this.changed();
  }

  clear(): void {
    this.entries = [];
    this.changed();
  }

  clearWhere(pred: (e: QueueEntry) => boolean): void {
    this.entries = this.entries.filter((e) => !pred(e));
    this.changed();
  }

  pause(flag: boolean): void {
    this.paused = flag;
  }

  get isPaused(): boolean {
    return this.paused;
  }

  reset(): void {
    this.generation += 1;
    this.entries = [];
    this.failed = [];
    this.drafts.clear();
    this.changed();
  }

  /** The key a project's new thread is queued under until it exists. */
  draftKey(projectId: string, make = true): string | null {
    const known = this.drafts.get(projectId);
    if (known || !make) return known ?? null;
    const key = `draft-${this.uuid()}`;
    this.drafts.set(projectId, key);
    return key;
  }

  newDraft(projectId: string): string {
    this.drafts.delete(projectId);
    return this.draftKey(projectId)!;
  }

  /** The draft's thread now exists: later messages of that draft go to it. */
  bindDraft(key: string, threadId: string): void {
    for (const e of this.entries) {
      if (e.target.draftKey === key && !e.target.thread) e.target = { ...e.target, thread: { id: threadId, title: "Nuevo hilo" } };
    }
    for (const [project, k] of this.drafts) if (k === key) this.drafts.delete(project);
  }

  get pending(): readonly QueueEntry[] {
    return this.entries;
  }

  get failures(): readonly QueueFailure[] {
    return this.failed;
  }

  get executingCount(): number {
    return this.executing;
  }

  async drain(ops: DrainOps): Promise<void> {
    if (this.paused || ops.blocked() || (!ops.parallel && this.executing > 0)) return;
    const generation = this.generation;
    const started: Promise<void>[] = [];
    let putBack = false;
    let i = 0;
    while (
      i < this.entries.length &&
      generation === this.generation &&
      !this.paused &&
      !putBack &&
      !ops.blocked() &&
      (ops.parallel || this.executing === 0)
    ) {
      const entry = this.entries[i]!;
      if (!ops.current(entry.identity)) {
        this.reset();
        return;
      }
      const key = keyOf(entry);
      if ((this.running.get(key) ?? 0) > 0 || !ops.canStart(entry)) {
        i += 1;
        continue;
      }
      const position = i;
      this.entries.splice(i, 1);
      this.executing += 1;
      this.running.set(key, (this.running.get(key) ?? 0) + 1);
      this.changed();
      const run = (async () => {
        let again = false;
        try {
          const done = await ops.execute(entry);
          if (!done && generation === this.generation && ops.current(entry.identity)) {
            this.entries.splice(Math.min(position, this.entries.length), 0, entry);
            putBack = true;
          }
        } catch (err) {
          if (!ops.current(entry.identity)) this.reset();
          else if (generation === this.generation) {
            this.failed.push({ id: this.uuid(), entry, message: describeFailure(err) });
          }
        } finally {
          this.executing -= 1;
          const n = (this.running.get(key) ?? 1) - 1;
          if (n > 0) this.running.set(key, n);
          else this.running.delete(key);
          this.changed();
          again = !putBack && this.entries.length > 0;
        }
        if (again) await this.drain(ops);
      })();
      started.push(run);
    }
    await Promise.all(started);
  }
}
