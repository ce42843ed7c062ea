/**
 * The run slots: how many requests may work at once (1 to 5) and which may
 * share a project. A thread never has two; in one project only read-only
 * requests (chats and "plan" threads) may work beside each other, since two
 * editing ones would step on the same files and branch.
 */
import type { Identity } from "../base/identity";

export interface RunSlot {
  /** "run-<n>", counting from 1 in the session. */
  id: string;
  identity: Identity;
  projectId: string;
  threadId: string | null;
  cancelled: boolean;
  readOnly: boolean;
  /** The run the request waits on now. */
  runId: string | null;
  /** The team plan card whose run holds the slot. */
  planRun?: string;
}

/** The setting "maxParallelRuns" as a slot limit: 1 to 5, fractions rounded down, default 3. */
export function slotLimit(value: unknown): number {
  if (typeof value !== "number" || !Number.isFinite(value)) return 3;
  return Math.min(5, Math.max(1, Math.floor(value)));
}

export class RunSlots {
  private slots: RunSlot[] = [];
  private counter = 0;
  private max: number;

  constructor(limit = 3) {
    this.max = Math.max(1, Math.floor(limit));
  }

  get limit(): number {
    return this.max;
  }

  setLimit(n: number): void {
    this.max = Math.max(1, Math.floor(n));
  }

  canAcquire(projectId: string, threadId: string | null, readOnly: boolean): boolean {
    if (this.slots.length >= this.max) return false;
    if (threadId !== null && this.slots.some((s) => s.threadId === threadId)) return false;
    return this.slots.every((s) => s.projectId !== projectId || (s.readOnly && readOnly));
  }

  acquire(identity: Identity, projectId: string, threadId: string | null, readOnly: boolean): RunSlot | null {
    if (!this.canAcquire(projectId, threadId, readOnly)) return null;
    this.counter += 1;
    const slot: RunSlot = { id: `run-${this.counter}`, identity, projectId, threadId, cancelled: false, readOnly, runId: null };
    this.slots.push(slot);
    return slot;
  }

  release(slot: RunSlot): void {
    this.slots = this.slots.filter((s) => s !== slot);
  }

  has(slot: RunSlot): boolean {
    return this.slots.includes(slot);
  }

  /** The oldest slot. */
  owner(): RunSlot | null {
    return this.slots[0] ?? null;
  }

  owners(): RunSlot[] {
    return [...this.slots];
  }

  ofThread(threadId: string): RunSlot | null {
    return this.slots.find((s) => s.threadId === threadId) ?? null;
  }

  ofProject(projectId: string): RunSlot[] {
    return this.slots.filter((s) => s.projectId === projectId);
  }

  hasRoom(): boolean {
    return this.slots.length < this.max;
  }

  get count(): number {
    return this.slots.length;
  }

  /** An account change: every request is stopped and forgotten. */
  reset(): void {
    for (const s of this.slots) s.cancelled = true;
    this.slots = [];
  }
}
