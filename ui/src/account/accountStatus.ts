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
  const u = o.user;
  const d = o.device;
  return {
    configured: o.configured === true,
    user: isRecord(u) && typeof u.id === "string" ? { id: u.id, email: textOrNull(u.email), name: textOrNull(u.name) } : null,
    identity: readIdentity(o.identity),
    device: isRecord(d) && typeof d.id === "string" ? { id: d.id, name: textOrNull(d.name) ?? "" } : null,
    principal: o.principal === true,
  };
}

/** "ana.maria_lopez92@x.mx" → "Ana Maria Lopez". */
export function nameFromEmail(email: string): string {
  const local = email.split("@")[0] ?? "";
  return local
    .split(/[._-]/)
    .map((part) => part.replace(/\d+$/, ""))
    .filter((part) => part.length > 0)
    .map((part) => part.charAt(0).toUpperCase() + part.slice(1))
    .join(" ");
}
