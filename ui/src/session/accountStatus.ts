/** The account as the native side reports it (`account_status`). */
import type { AccountStatus } from "../ipc/readers/account";

export { readAccountStatus, type AccountStatus, type AccountUser } from "../ipc/readers/account";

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

