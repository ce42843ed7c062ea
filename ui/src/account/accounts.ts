/**
 * What the front end uses to talk about accounts: the account commands that
 * check their answer or the identity, the texts shown for their failures, and the accounts remembered
 * in this window's storage ("savrun.accounts.v1"), which the account screen
 * offers as quick choices. Remembered accounts belong to a backend (the
 * hosted one, "cloud", or the local one); only those of the backend in use
 * are offered, the others are kept as they are.
 */
import { describeFailure, failureIs } from "../base/errors";
import type { Identity } from "../base/identity";
import { isPlainObject } from "../base/values";
import type { Door } from "../ipc/accountCalls";
import { getOrigin, setOrigin, type Origin } from "../session/backendOrigin";
import type { AccountStatus, AccountUser } from "../ipc/readers/account";
import { nameFromEmail } from "../session/accountStatus";
import { ACCOUNT_REENTER } from "./accountSwitch";

// ---- failures ----------------------------------------------------------------

/** The text to show for a failed account call ("Error: " dropped, "[CODE] …" through the catalog). */
export const accountErrorText = (error: unknown): string => describeFailure(error);

/** The failure asks to sign in to that account again (its saved session is gone). */
export const needsSignInAgain = (error: unknown): boolean => failureIs(error, ACCOUNT_REENTER);

/** What an OAuth sign-in cancelled by the user fails with; never shown. */
export const OAUTH_CANCELLED = "Cancelado";

// ---- the commands that answer a user --------------------------------------------

/** An answer that must be a user: anything else is a failure the screen shows. */
function userOf(user: AccountUser | null): AccountUser {
  if (!user) throw "Savrun no recibió la cuenta; intenta de nuevo.";
  return user;
}

/** The identity holder the account's calls keep (AccountCalls). */
export interface IdentityHolder {
  setCurrentIdentity(identity: Identity | null): void;
}

// The account's commands go unbound (they act before any account is current).
// The screens send the others through the door as they are; these four must
// answer the user now signed in.

export const switchAccount = async (calls: Door, userId: string): Promise<AccountUser> =>
  userOf(await calls.call("account_switch", { userId }, { unbound: true }));

export const signIn = async (calls: Door, email: string, password: string): Promise<AccountUser> =>
  userOf(await calls.call("account_sign_in", { email, password }, { unbound: true }));

export const verifyCode = async (calls: Door, email: string, code: string, registration: string | null = null): Promise<AccountUser> =>
  userOf(await calls.call("account_verify_code", { email, code, registration }, { unbound: true }));

export const oauthSignIn = async (calls: Door, provider: "google" | "github"): Promise<AccountUser> =>
  userOf(await calls.call("account_oauth", { provider }, { unbound: true }));

/** With apply, the answer's identity (or none) becomes the one every account-bound call carries. */
export async function accountStatus(calls: Door & IdentityHolder, apply = true): Promise<AccountStatus> {
  const status = await calls.call("account_status", {}, { unbound: true });
  if (apply) calls.setCurrentIdentity(status.identity);
  return status;
}

/** The identity goes first, so calls started meanwhile are refused even when the command fails. */
export function signOut(calls: Door & IdentityHolder): Promise<null> {
  calls.setCurrentIdentity(null);
  return calls.call("account_sign_out", {}, { unbound: true });
}

// ---- remembered accounts ---------------------------------------------------------

export { getOrigin, setOrigin, type Origin };

export interface RememberedHere {
  email: string;
  name: string;
  /** ISO time of the last sign-in on this machine ("" when unknown). */
  at: string;
  origin: Origin;
}

export const REMEMBERED_KEY = "savrun.accounts.v1";
export const REMEMBERED_PER_ORIGIN = 6;


type RawEntry = Record<string, unknown> & { email: string };

const originOf = (e: RawEntry): Origin => (e.origin === "local" ? "local" : "cloud");

function defaultStorage(): Storage | null {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
}

/** The stored entries that have an e-mail, as stored (other origins are written back untouched). */
function readRaw(storage: Storage | null): RawEntry[] {
  try {
    const parsed: unknown = JSON.parse(storage?.getItem(REMEMBERED_KEY) ?? "[]");
    if (!Array.isArray(parsed)) return [];
    return parsed.filter((e): e is RawEntry => isPlainObject(e) && typeof e.email === "string" && e.email !== "");
  } catch {
    return [];
  }
}

function writeRaw(storage: Storage | null, entries: RawEntry[]): void {
  try {
    storage?.setItem(REMEMBERED_KEY, JSON.stringify(entries));
  } catch {
    // Full or unavailable storage: the list is simply not kept.
  }
}

function typed(e: RawEntry): RememberedHere {
  return {
    email: e.email,
    name: typeof e.name === "string" && e.name !== "" ? e.name : nameFromEmail(e.email),
    at: typeof e.at === "string" ? e.at : "",
    origin: originOf(e),
  };
}

export function readRemembered(storage = defaultStorage()): RememberedHere[] {
  return readRaw(storage).map(typed);
}

export function rememberedHere(storage = defaultStorage()): RememberedHere[] {
  return readRaw(storage).filter((e) => originOf(e) === getOrigin()).map(typed);
}

export function rememberedElsewhere(storage = defaultStorage()): RememberedHere[] {
  return readRaw(storage).filter((e) => originOf(e) !== getOrigin()).map(typed);
}

/** After a sign-in: first in this origin's list when kept, removed otherwise. */
export function remember(user: AccountUser, keep: boolean, storage = defaultStorage(), now = new Date()): void {
  const email = user.email ?? "";
  const all = readRaw(storage);
  let here = all.filter((e) => originOf(e) === getOrigin() && e.email !== email);
  if (keep && email !== "") {
    const entry: RawEntry = { email, name: user.name || nameFromEmail(email), at: now.toISOString(), origin: getOrigin() };
    here = [entry, ...here].slice(0, REMEMBERED_PER_ORIGIN);
  }
  writeRaw(storage, [...here, ...all.filter((e) => originOf(e) !== getOrigin())]);
}

export function forgetRemembered(email: string, storage = defaultStorage()): void {
  writeRaw(
    storage,
    readRaw(storage).filter((e) => !(originOf(e) === getOrigin() && e.email === email)),
  );
}

/** Every remembered account of one backend (its data were erased). */
export function forgetOrigin(origin: Origin, storage = defaultStorage()): void {
  writeRaw(
    storage,
    readRaw(storage).filter((e) => originOf(e) !== origin),
  );
}
