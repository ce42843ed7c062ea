/**
 * The account's pending skill drafts for the whole page, and a draft someone
 * asked to open in the review. Every change replaces the whole state.
 */
import { useSyncExternalStore } from "react";
import type { AccountDoor } from "../ipc/accountCalls";
import type { SkillDraft } from "../ipc/readers";
import { StateStore } from "../base/stateStore";

export type { SkillDraft };

export interface DraftsState {
  drafts: SkillDraft[];
  openId: string | null;
}


const INITIAL: DraftsState = { drafts: [], openId: null };

export class DraftsStore extends StateStore<DraftsState> {
  constructor() {
    super(INITIAL);
  }

  /** Never throws: a failure leaves no drafts; openId stays. */
  async load(calls: AccountDoor): Promise<void> {
    let drafts: SkillDraft[] = [];
    try {
      drafts = await calls.call("skill_drafts_list", {});
    } catch {
      drafts = [];
    }
    this.set({ drafts });
  }

  reset(): void {
    this.set(INITIAL);
  }

  open(id: string | null): void {
    this.set({ openId: id });
  }
}

export const draftsStore = new DraftsStore();

export const openDraft = (id: string) => draftsStore.open(id);

export function useDrafts(store: DraftsStore = draftsStore): DraftsState {
  return useSyncExternalStore(store.subscribe, store.getSnapshot);
}
