/** The account as the native side reports it (`account_status`). */
import { readIdentity, type Identity } from "../base/identity";
import { isRecord } from "../base/values";

export interface AccountUser {
  id: string;
  email: string | null;
  name: string | null;
}

export interface AccountStatus {
  configured: boolean;
  user: AccountUser | null;
  identity: Identity | null;
  device: { id: string; name: string } | null;
  principal: boolean;
}

const textOrNull = (v: unknown) => (typeof v === "string" ? v : null);

/** Reads an `account_status` answer; anything missing or of the wrong kind counts as absent. */
export function readAccountStatus(v: unknown): AccountStatus {
  const o = isRecord(v) ? v : {};
  const d = o.device;
  return {
    configured: o.configured === true,
    user: readAccountUser(o.user),
    identity: readIdentity(o.identity),
    device: isRecord(d) && typeof d.id === "string" ? { id: d.id, name: textOrNull(d.name) ?? "" } : null,
    principal: o.principal === true,
  };
}

/** Someone is signed in on a configured backend: the start goes past the sign-in screen. */
export const isSignedIn = (status: AccountStatus | null): boolean => !!status?.configured && !!status.user;

/** "ana.maria_lopez92@x.mx" → "Ana Maria Lopez"; when no piece is left ("123@x.mx"), the whole address. */
export function nameFromEmail(email: string): string {
  const local = email.split("@")[0] ?? "";
  const name = local
    .split(/[._-]/)
    .map((part) => part.replace(/\d+$/, ""))
    .filter((part) => part.length > 0)
    .map((part) => part.charAt(0).toUpperCase() + part.slice(1))
    .join(" ");
  return name === "" ? email : name;
}

/** Reads an `AccountUser` answer (a sign-in's, a switch's); null when it has no text id. */
export function readAccountUser(v: unknown): AccountUser | null {
  if (!isRecord(v) || typeof v.id !== "string") return null;
  return { id: v.id, email: textOrNull(v.email), name: textOrNull(v.name) };
}
