/**
 * The start's calls, loaded once the first screen has had its frame: the
 * preference restore and the start-up calls that do not depend on each
 * other, all sent at once, nothing waiting for an answer, and the first
 * screen's window operations. The application takes up the answers
 * (`startApp`).
 */
import type { CommandName, Ipc } from "../ipc";
import { AccountCalls } from "../ipc/accountCalls";
import { sendEarly, type EarlyCalls } from "../ipc/early";
import { windowOperation, type WindowOperation } from "../ipc/shell";
import { isSignedIn, readAccountStatus } from "../session/accountStatus";
import { UiStateMirror } from "../session/uiStateMirror";

export { ipc } from "../ipc";

/** Asked at once: the gate's account, agents and data location, and the title bar's update. */
export const START_CALLS: readonly CommandName[] = ["account_status", "detect_agents", "backend_status", "plugin:updater|check"];

export interface DrawnScreen {
  /** Refusals of window buttons pressed before the application drew: its error bar shows them. */
  windowFailures: unknown[];
}

export interface FirstScreen extends DrawnScreen {
  storage: Storage;
  mirror: UiStateMirror;
  early: EarlyCalls;
}

/** A window button or drag of the first screen; a refusal waits for the application's error bar. */
export function windowAction(ipc: Ipc, op: WindowOperation, drawn: DrawnScreen): void {
  void windowOperation(new AccountCalls(ipc), op).catch((err) => drawn.windowFailures.push(err));
}

/** Starts the preference restore and sends the start-up calls, all at once. */
export function sendStartCalls(ipc: Ipc, drawn: DrawnScreen, storage: Storage = window.localStorage): FirstScreen {
  // The mirror calls before any account exists: its own door, for unbound calls only.
  const mirror = new UiStateMirror(new AccountCalls(ipc), storage);
  void mirror.start();
  const early = sendEarly(ipc, START_CALLS);
  return { ...drawn, storage, mirror, early };
}

/** Whether the start's `account_status` says someone is signed in (its answer stays for the gate). */
export async function signedInAtStart(first: Pick<FirstScreen, "early">): Promise<boolean> {
  try {
    return isSignedIn(readAccountStatus(await first.early.account_status));
  } catch {
    return false;
  }
}
