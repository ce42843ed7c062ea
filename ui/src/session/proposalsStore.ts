/**
 * The account's proposals for the whole page: what `proposal_list` last
 * answered, whether it has answered since the account became active, and a
 * proposal someone asked to open (the search, the palette, a thread's card).
 * Every change replaces the whole state.
 */
import type { AccountDoor } from "../ipc/accountCalls";
import { useSyncExternalStore } from "react";
import type { ProposalRecord } from "../ipc/readers";
import { StateStore } from "../base/stateStore";

export type { ProposalRecord };

export interface ProposalsState {
  proposals: ProposalRecord[];
  loaded: boolean;
  openId: string | null;
}


const INITIAL: ProposalsState = { proposals: [], loaded: false, openId: null };

export class ProposalsStore extends StateStore<ProposalsState> {
  constructor() {
    super(INITIAL);
  }

  /** Never throws: a failure keeps the old list and marks the store loaded. */
  async load(calls: AccountDoor): Promise<void> {
    let records: ProposalRecord[] | null = null;
    try {
      records = await calls.call("proposal_list", {});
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

export const loadProposals = (calls: AccountDoor) => proposalsStore.load(calls);
export const openProposal = (id: string) => proposalsStore.open(id);

export function useProposals(store: ProposalsStore = proposalsStore): ProposalsState {
  return useSyncExternalStore(store.subscribe, store.getSnapshot);
}
