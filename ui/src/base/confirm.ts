/**
 * The shared confirmation dialog's queue. Questions are shown one at a time,
 * first come first shown; a question whose id is already waiting joins it and
 * receives the same answer instead of asking twice.
 */

export interface ConfirmOptions {
  id?: string;
  title: string;
  message: string;
  /** A dangerous question: red confirm button, and the focus starts on cancel. */
  danger?: boolean;
  /** A notice with only the confirm button. */
  info?: boolean;
  confirmLabel?: string;
  cancelLabel?: string;
}

export interface ConfirmRequest {
  options: ConfirmOptions;
  confirmLabel: string;
  cancelLabel: string;
}

interface Entry {
  request: ConfirmRequest;
  waiters: Array<(answer: boolean) => void>;
}

export class ConfirmQueue {
  private entries: Entry[] = [];
  private listeners = new Set<() => void>();

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  /** The question on screen, or none. */
  getSnapshot = (): ConfirmRequest | null => this.entries[0]?.request ?? null;

  get length(): number {
    return this.entries.length;
  }

  ask(options: ConfirmOptions): Promise<boolean> {
    return new Promise<boolean>((resolve) => {
      const same = options.id === undefined ? undefined : this.entries.find((e) => e.request.options.id === options.id);
      if (same) {
        same.waiters.push(resolve);
        return;
      }
      this.entries.push({
        request: {
          options,
          confirmLabel: options.confirmLabel ?? "Aceptar",
          cancelLabel: options.cancelLabel ?? "Cancelar",
        },
        waiters: [resolve],
      });
      if (this.entries.length === 1) this.notify();
    });
  }

  /** Answers the question on screen and shows the next one. */
  answer(value: boolean): void {
    const entry = this.entries.shift();
    if (!entry) return;
    for (const w of entry.waiters) w(value);
    this.notify();
  }

  /** Every waiting question is answered "cancel" (the account went away). */
  cancelAll(): void {
    const entries = this.entries.splice(0);
    for (const e of entries) for (const w of e.waiters) w(false);
    if (entries.length > 0) this.notify();
  }

  private notify(): void {
    for (const l of this.listeners) l();
  }
}
