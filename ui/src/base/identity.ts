/**
 * The identity that guards account-bound commands: the account's user id and
 * the generation of its session. An answer or event is applied only while
 * the identity that asked is still the current one.
 */
import { isRecord } from "./values";

export interface Identity {
  userId: string;
  generation: number;
}


export function sameIdentity(a: Identity | null | undefined, b: Identity | null | undefined): boolean {
  if (!a || !b) return false;
  return a.userId === b.userId && a.generation === b.generation;
}

export function readIdentity(v: unknown): Identity | null {
  if (!isRecord(v) || typeof v.userId !== "string" || typeof v.generation !== "number") return null;
  return { userId: v.userId, generation: v.generation };
}

/** One text per identity ("" for none), for remembering which identity a piece of work belongs to. */
export const identityKey = (id: Identity | null | undefined): string => (id ? `${id.userId}#${id.generation}` : "");
