/**
 * What a meeting's panels share: its states live while the window lives,
 * one per account generation, project and meeting key, and a change of
 * account drops them all; the agent chosen in one panel is the others'.
 */
import type { AgentId } from "../base/agentCatalog";
import { describeFailure } from "../base/errors";
import { identityKey, type Identity } from "../base/identity";
import { StateStore } from "../base/stateStore";
import type { AccountCalls } from "../ipc/accountCalls";
import type { Line } from "./formats";
import type { MeetingAgent, MeetingsHost } from "./meetingsFace";
import { maxCharsMeeting } from "./chat";
import type { MeetingRun } from "./meetingRun";
import type { ThreadMeeting } from "./savedThread";

/** A finished meeting as its chat and summary work on it. */
export interface OpenMeeting extends ThreadMeeting {
  projectName: string;
  /** The transcript is final (not still being written). */
  final: boolean;
  lineas: readonly Line[];
  /** Start, in milliseconds. */
  inicio: number;
  /** Seconds. */
  duracion: number;
}

/** States by project and meeting key, for one account at a time. */
export function recordByMeeting<T>(create: (identity: Identity, meeting: ThreadMeeting) => T, release?: (t: T) => void) {
  let account = "";
  const states = new Map<string, T>();
  return (identity: Identity, meeting: ThreadMeeting): T => {
    const k = identityKey(identity);
    if (k !== account) {
      if (release) for (const e of states.values()) release(e);
      states.clear();
      account = k;
    }
    const key = JSON.stringify([meeting.proyectoId, meeting.clave]);
    let e = states.get(key);
    if (e === undefined) {
      e = create(identity, meeting);
      states.set(key, e);
    }
    return e;
  };
}

/** The agent a meeting's panels use, chosen once for the meeting. */
class ChosenAgent {
  private chosen: AgentId | null = null;
  private listeners = new Set<() => void>();
  subscribe = (l: () => void) => {
    this.listeners.add(l);
    return () => this.listeners.delete(l);
  };
  getSnapshot = () => this.chosen;
  set(agent: AgentId): void {
    this.chosen = agent;
    for (const l of this.listeners) l();
  }
}

export const meetingAgent = recordByMeeting(() => new ChosenAgent());

/**
 * The agent in use: the one chosen for the meeting while the project still
 * offers it, else the settings' default when available, else the first
 * available, else the first of the project's agents.
 */
export function agentInUse(chosen: AgentId | null, agents: readonly MeetingAgent[], byDefault: AgentId | null): MeetingAgent | null {
  const of = (id: AgentId | null) => (id ? agents.find((a) => a.id === id) : undefined);
  const own = of(chosen);
  if (own) return own;
  const def = of(byDefault);
  if (def?.available) return def;
  return agents.find((a) => a.available) ?? agents[0] ?? null;
}

/** The characters a meeting's prompts may use, from the host's context-limit setting. */
export const maxCharsOf = (host: Pick<MeetingsHost, "runs">): number => maxCharsMeeting(host.runs?.contextLimit() ?? 0);

/**
 * A meeting panel's state for one account: its loads are numbered (only
 * the latest, for the account that asked, writes its result) and its work
 * holds the run it may stop.
 */
export abstract class MeetingState<T extends { error: string | null }> extends StateStore<T> {
  private loadCount = 0;
  protected run: MeetingRun | null = null;

  constructor(
    readonly identity: Identity,
    protected readonly meeting: ThreadMeeting,
    initial: T,
  ) {
    super(initial);
  }

  /** Starts a load; the answer says whether it may still write its result. */
  protected loadNew(calls: Pick<AccountCalls, "isCurrentIdentity">): () => boolean {
    const n = ++this.loadCount;
    return () => n === this.loadCount && calls.isCurrentIdentity(this.identity);
  }

  /** Shows a failure of the work for the account still current: `stopped` when the user stopped it. */
  protected fail(calls: Pick<AccountCalls, "isCurrentIdentity">, err: unknown, stopped?: string): void {
    if (!calls.isCurrentIdentity(this.identity)) return;
    this.set({ error: stopped && this.run?.stopped ? stopped : describeFailure(err) } as Partial<T>);
  }

  /** "Detener": no further step starts and the running one is cancelled. */
  stop(): void {
    this.run?.stop();
  }
}
