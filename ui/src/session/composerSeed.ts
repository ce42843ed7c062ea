/**
 * A text another screen hands to the composer for the user to finish (the
 * code map's "Preguntar en el chat"): the composer shown next takes it once.
 */
import { StateStore } from "../base/stateStore";

export class ComposerSeed extends StateStore<{ text: string | null }> {
  constructor() {
    super({ text: null });
  }

  put(text: string): void {
    this.set({ text });
  }

  /** The waiting text, once; null when none waits. */
  take(): string | null {
    const text = this.state.text;
    if (text !== null) this.set({ text: null });
    return text;
  }
}

export const composerSeed = new ComposerSeed();
