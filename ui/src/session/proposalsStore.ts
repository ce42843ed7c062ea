/**
 * The account's proposals for the whole page: what `proposal_list` last
 * answered, whether it has answered since the account became active, and a
 * proposal someone asked to open (the search, the palette, a thread's card).
 * Every change replaces the whole state.
 */
import { useSyncExternalStore } from "react";
import { isPlainObject } from "../base/values";
import { StateStore } from "../base/stateStore";

/** A record as `proposal_list` gives it; the members are the front end's own. */
export interface ProposalRecord {
  id: string;
  title?: unknown;
  summary?: unknown;
  reference?: unknown;
  projectId?: unknown;
  threadId?: unknown;
  agent?: unknown;
  createdAt?: unknown;
  status?: unknown;
  execution?: unknown;
  result?: unknown;
  [key: string]: unknown;
}

export interface ProposalsState {
  proposals: ProposalRecord[];
  loaded: boolean;
  openId: string | null;
}

export interface ProposalListCall {
  proposalList(): Promise<unknown>;
}

const INITIAL: ProposalsState = { proposals: [], loaded: false, openId: null };

function readRecords(answer: unknown): ProposalRecord[] | null {
  if (!Array.isArray(answer)) return null;
  return answer.filter((r): r is ProposalRecord => isPlainObject(r) && typeof r.id === "string");
}

export class ProposalsStore extends StateStore<ProposalsState> {
  constructor() {
    super(INITIAL);
  }

  /** Never throws: a failure keeps the old list and marks the store loaded. */
  async load(calls: ProposalListCall): Promise<void> {
    let records: ProposalRecord[] | null = null;
    try {
      records = readRecords(await calls.proposalList());
    } catch {
      records = null;
    }
    this.set(records ? { proposals: records, loaded: true } : { loaded: true });
  }

  reset(): void {
    this.set(INITIAL);
  }

  open(id: string | null): void {
    this.set({ openId: id });
  }

  find(id: string): ProposalRecord | undefined {
    return this.state.proposals.find((p) => p.id === id);
  }

  /** How many wait for the user's decision. */
  pendingCount(): number {
    return this.state.proposals.filter((p) => p.status === "pending").length;
  }
}

export const proposalsStore = new ProposalsStore();

export const loadProposals = (calls: ProposalListCall) => proposalsStore.load(calls);
export const openProposal = (id: string) => proposalsStore.open(id);

export function useProposals(store: ProposalsStore = proposalsStore): ProposalsState {
  return useSyncExternalStore(store.subscribe, store.getSnapshot);
}
