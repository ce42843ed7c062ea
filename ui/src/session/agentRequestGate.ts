/**
 * Which answers about an agent may still be applied. A request takes a
 * check when it starts; the check stays true only while no newer request of
 * its kind started and the agent was not paused, resumed or invalidated
 * meanwhile. A sign-out or an Antigravity take-over pauses its agent so
 * that nothing asked before it lands afterwards.
 */
import type { AgentId } from "../base/agentCatalog";

export type RequestKind = "auth" | "usage";
export type RequestCheck = () => boolean;

export class AgentRequestGate {
  private epochs = new Map<AgentId, number>();
  private counters = new Map<string, number>();
  private paused = new Set<AgentId>();

  private epoch(agent: AgentId): number {
    return this.epochs.get(agent) ?? 0;
  }

  private bump(agent: AgentId): void {
    this.epochs.set(agent, this.epoch(agent) + 1);
  }

  /** Null while the agent is paused. */
  start(agent: AgentId, kind: RequestKind): RequestCheck | null {
    if (this.paused.has(agent)) return null;
    const epoch = this.epoch(agent);
    const key = `${agent}\u0000${kind}`;
    const n = (this.counters.get(key) ?? 0) + 1;
    this.counters.set(key, n);
    return () => !this.paused.has(agent) && this.epoch(agent) === epoch && this.counters.get(key) === n;
  }

  isPaused(agent: AgentId): boolean {
    return this.paused.has(agent);
  }

  /** False when the agent is already paused (another sign-out or take-over holds it). */
  pause(agent: AgentId): boolean {
    if (this.paused.has(agent)) return false;
    this.paused.add(agent);
    this.bump(agent);
    return true;
  }

  resume(agent: AgentId): void {
    this.paused.delete(agent);
    this.bump(agent);
  }

  invalidate(agent: AgentId): void {
    this.bump(agent);
  }

  /** Another account: every earlier request goes stale and no pause is held over. */
  reset(): void {
    for (const agent of new Set([...this.epochs.keys(), ...this.paused])) this.bump(agent);
    this.paused.clear();
  }
}
