/**
 * The account's pending skill drafts for the whole page, and a draft someone
 * asked to open in the review. Every change replaces the whole state.
 */
import { useSyncExternalStore } from "react";
import { isPlainObject } from "../base/values";
import type { SkillDraftFields } from "../orchestration/answers";
import { StateStore } from "../base/stateStore";

/** A stored draft: what the agent's answer gave, where it came from and when. */
export interface SkillDraft extends SkillDraftFields {
  id: string;
  agent: string;
  thread: string;
  createdAt: number;
  similarTo?: string;
}

export interface DraftsState {
  drafts: SkillDraft[];
  openId: string | null;
}

export interface DraftListCall {
  skillDraftsList(): Promise<unknown>;
}

const INITIAL: DraftsState = { drafts: [], openId: null };

const str = (v: unknown) => (typeof v === "string" ? v : "");
const num = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? v : 0);

export function readDrafts(answer: unknown): SkillDraft[] {
  if (!Array.isArray(answer)) return [];
  return answer.filter(isPlainObject).flatMap((d) =>
    typeof d.id !== "string"
      ? []
      : [
          {
            id: d.id,
            name: str(d.name),
            description: str(d.description),
            when: str(d.when),
            steps: str(d.steps),
            mistakes: str(d.mistakes),
            verify: str(d.verify),
            agent: str(d.agent),
            thread: str(d.thread),
            createdAt: num(d.createdAt),
            corrections: num(d.corrections),
            ...(typeof d.similarTo === "string" ? { similarTo: d.similarTo } : {}),
          },
        ],
  );
}

export class DraftsStore extends StateStore<DraftsState> {
  constructor() {
    super(INITIAL);
  }

  /** Never throws: a failure leaves no drafts; openId stays. */
  async load(calls: DraftListCall): Promise<void> {
    let drafts: SkillDraft[] = [];
    try {
      drafts = readDrafts(await calls.skillDraftsList());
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
