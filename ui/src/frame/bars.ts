/**
 * The error, undo and information bars above the current screen: one text
 * each, replaced by the next one. The undo bar closes itself after 6 seconds.
 */
import { StateStore } from "../base/stateStore";

export const UNDO_BAR_MS = 6_000;

export interface BarsState {
  errorText: string | null;
  infoText: string | null;
  undo: { text: string; run: () => void } | null;
}

export class Bars extends StateStore<BarsState> {
  private undoTimer: ReturnType<typeof setTimeout> | null = null;

  constructor() {
    super({ errorText: null, infoText: null, undo: null });
  }

  showError(text: string): void {
    this.set({ errorText: text });
  }

  clearError(): void {
    this.set({ errorText: null });
  }

  showInfo(text: string): void {
    this.set({ infoText: text });
  }

  clearInfo(): void {
    this.set({ infoText: null });
  }

  showUndo(text: string, run: () => void): void {
    if (this.undoTimer !== null) clearTimeout(this.undoTimer);
    this.undoTimer = setTimeout(() => {
      this.undoTimer = null;
      this.set({ undo: null });
    }, UNDO_BAR_MS);
    this.set({ undo: { text, run } });
  }

  clearUndo(): void {
    this.stop();
    this.set({ undo: null });
  }

  /** Forgets the undo bar's timer (the frame stops). */
  stop(): void {
    if (this.undoTimer !== null) clearTimeout(this.undoTimer);
    this.undoTimer = null;
  }
}
