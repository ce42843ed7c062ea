/**
 * The search in the account's history, as the palette and the search
 * screen ask it. The account feature provides it; the frame only holds it.
 */
import type { Identity } from "./identity";

export const HIT_KINDS = ["mensaje", "hilo", "decision", "memoria", "resultado", "propuesta"] as const;
export type HitKind = (typeof HIT_KINDS)[number];

/** Encloses the matched text inside a snippet. */
export const MATCH_START = "\uE000";
export const MATCH_END = "\uE001";

export interface HistoryHit {
  kind: HitKind;
  id: string;
  projectId: string | null;
  threadId: string | null;
  title: string;
  snippet: string;
  createdAt: string;
  rank: number;
}

export interface HistoryAnswer {
  hits: HistoryHit[];
  /** The backend could only search titles (and the local proposals). */
  reduced: boolean;
}

/** Searches for `identity` only; a failure is a rejection. */
export type HistorySearch = (query: string, limit: number, identity: Identity) => Promise<HistoryAnswer>;
