/**
 * The frame's notices: the error, information and undo bars, the shared
 * confirmation dialog, and what they do for an action that fails. To the
 * features it is their `FrameHost`.
 */
import { ConfirmQueue, type ConfirmOptions } from "../base/confirm";
import { describeFailure } from "../base/errors";
import type { FrameHost } from "../base/frameHost";
import { identityKey, type Identity } from "../base/identity";
import { openSecureUrl, windowOperation, type WindowOperation } from "../ipc/shell";
import { sessionIsGone, type StartGate } from "../session/startGate";
import { Bars } from "./bars";

export class Notices implements FrameHost {
  readonly bars = new Bars();
  readonly confirm = new ConfirmQueue();

  constructor(private readonly gate: StartGate) {}

  currentIdentity(): Identity | null {
    return this.gate.currentIdentity;
  }

  showError(text: string): void {
    this.bars.showError(text);
  }

  showInfo(text: string): void {
    this.bars.showInfo(text);
  }

  showUndo(text: string, run: () => void): void {
    this.bars.showUndo(text, run);
  }

  confirmAction(options: ConfirmOptions): Promise<boolean> {
    return this.confirm.ask(options);
  }

  async guardAction<T>(action: () => Promise<T> | T, failurePrefix = ""): Promise<T | undefined> {
    const asked = identityKey(this.gate.currentIdentity);
    try {
      return await action();
    } catch (err) {
      if (identityKey(this.gate.currentIdentity) !== asked) return undefined;
      this.reportFailure(failurePrefix, err);
      return undefined;
    }
  }

  /** A failure of the current account: signs out when the session is gone, else the error bar. */
  reportFailure(prefix: string, err: unknown): void {
    if (sessionIsGone(err)) this.gate.resetToSignedOut();
    else this.showError(`${prefix}${describeFailure(err)}`);
  }

  /** A window button or the drag; a shell that cannot do it yet says so in the error bar. */
  windowAction(op: WindowOperation): void {
    windowOperation(this.gate.calls, op).catch((err) => this.showError(describeFailure(err)));
  }

  /** A vendor's page in the system's browser (secure addresses only). */
  openExternal(url: string): void {
    openSecureUrl(this.gate.calls, url).catch((err) => this.showError(describeFailure(err)));
  }

  stop(): void {
    this.bars.stop();
  }
}
