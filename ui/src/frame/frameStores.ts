/**
 * The cells of the frame's state, one per concern, each with its own
 * subscription: where the page is (screen, selection, settings' tab,
 * search, the item to mark, the sidebar's fold), what is open over it (the
 * palette, the account menu, the data-location, project set-up and private
 * result dialogs), and the work under way (the listed runs and the queued
 * messages). The stores that own the actions (`navigation.ts`,
 * `dialogs.ts`, `runs.ts`) read and are followed through their own cell and
 * write through the shared writer; a screen reads the stores it shows, and
 * a change to one leaves the readers of the others alone.
 */
import type { FrameState } from "../base/frameState";
import type { Readable } from "../base/frameHost";

export const NAVIGATION_KEYS = ["screen", "settingsReturn", "settingsTab", "searchReturn", "searchFocus", "selection", "focus", "sidebarCollapsed"] as const;
export const DIALOG_KEYS = ["paletteOpen", "accountMenuOpen", "dataLocationOpen", "dataLocationOnLocal", "projectSetupOpen", "projectSetupTarget", "privateResultOpen", "privateResult"] as const;
export const RUN_KEYS = ["liveRuns", "queuedMessages"] as const;

export type NavigationState = Pick<FrameState, (typeof NAVIGATION_KEYS)[number]>;
export type DialogsState = Pick<FrameState, (typeof DIALOG_KEYS)[number]>;
export type RunsState = Pick<FrameState, (typeof RUN_KEYS)[number]>;

/** One store of the frame's state; the frame writes it, screens read it. */
export class FrameStore<T extends object> implements Readable<T> {
  private listeners = new Set<() => void>();

  constructor(private state: T) {}

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  getSnapshot = (): T => this.state;

  /** Takes the patch. Tells no one: `tell` does, once every store has its part. */
  take(patch: Partial<T>): void {
    this.state = { ...this.state, ...patch };
  }

  tell(): void {
    for (const l of [...this.listeners]) l();
  }
}

function pick<K extends keyof FrameState>(from: Partial<FrameState>, keys: readonly K[]): Partial<Pick<FrameState, K>> | null {
  let out: Partial<Pick<FrameState, K>> | null = null;
  for (const key of keys) {
    if (!(key in from)) continue;
    out ??= {};
    out[key] = from[key];
  }
  return out;
}

/** The three stores, written together so that no reader sees one changed and another not yet. */
export class FrameStores {
  readonly navigation: FrameStore<NavigationState>;
  readonly dialogs: FrameStore<DialogsState>;
  readonly runs: FrameStore<RunsState>;
  private whole: FrameState;

  constructor(initial: FrameState) {
    this.navigation = new FrameStore(pick(initial, NAVIGATION_KEYS) as NavigationState);
    this.dialogs = new FrameStore(pick(initial, DIALOG_KEYS) as DialogsState);
    this.runs = new FrameStore(pick(initial, RUN_KEYS) as RunsState);
    this.whole = initial;
  }

  /** The whole state, for the frame's own rules only: screens read the store they show. */
  getSnapshot = (): FrameState => this.whole;

  set(patch: Partial<FrameState>): void {
    const parts: Array<[FrameStore<object>, object | null]> = [
      [this.navigation, pick(patch, NAVIGATION_KEYS)],
      [this.dialogs, pick(patch, DIALOG_KEYS)],
      [this.runs, pick(patch, RUN_KEYS)],
    ];
    const changed: Array<FrameStore<object>> = [];
    for (const [store, part] of parts) {
      if (part === null) continue;
      store.take(part);
      changed.push(store);
    }
    this.whole = { ...this.navigation.getSnapshot(), ...this.dialogs.getSnapshot(), ...this.runs.getSnapshot() };
    for (const store of changed) store.tell();
  }
}

/**
 * A store of the frame with its actions: it reads and is followed through
 * its own part of the state, and writes through the shared writer (so a
 * change that touches another store's part reaches both at once).
 */
export abstract class FrameStoreView<T extends object> implements Readable<T> {
  readonly subscribe: (listener: () => void) => () => void;
  readonly getSnapshot: () => T;

  constructor(
    private readonly cells: FrameStores,
    own: FrameStore<T>,
  ) {
    this.subscribe = own.subscribe;
    this.getSnapshot = own.getSnapshot;
  }

  /** The whole state, for the rules that weigh another store's part. */
  protected get state(): FrameState {
    return this.cells.getSnapshot();
  }

  protected write(patch: Partial<FrameState>): void {
    this.cells.set(patch);
  }
}
