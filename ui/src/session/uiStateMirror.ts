/**
 * Mirrors every local-storage key that begins with "savrun." into the data
 * folder's "ui-state.json" (`ui_state_read` / `ui_state_write`), so the
 * preferences survive a loss of the web view's storage.
 *
 * Guard: after a failed read the file may hold preferences this page lacks,
 * so nothing is written until a later read succeeds or the user changes a
 * preference here. Writes the page makes on its own (see `withoutUserChange`)
 * do not count as such a change.
 *
 * A read may also answer after the page has drawn. Until a read has
 * succeeded, keys the page wrote on its own that local storage did not hold
 * when the page started (defaults, and their write-backs at load) yield to
 * the file's values; `onRestored` tells the owners of those keys to read
 * them again. Keys local storage held at start, and keys the user changed
 * here, keep local storage's value.
 */
import { failure } from "../base/errors";
import type { Door } from "../ipc/accountCalls";

export const MIRROR_PREFIX = "savrun.";
export const MIRROR_WRITE_DELAY_MS = 500;
export const MIRROR_MAX_TEXT = 1_800_000;

let quietDepth = 0;

/** Runs `fn` with its local-storage writes not counted as the user's changes. */
export function withoutUserChange<T>(fn: () => T): T {
  quietDepth++;
  try {
    return fn();
  } finally {
    quietDepth--;
  }
}

type ReadState = "pending" | "ok" | "failed";

export class UiStateMirror {
  private readState: ReadState = "pending";
  private userChanged = false;
  private goodRead = false;
  /** Keys local storage held when the page started. */
  private presentAtStart = new Set<string>();
  /** Keys the page wrote on its own, absent at start, not changed by the user: the file's value wins. */
  private pageKeys = new Set<string>();
  private userKeys = new Set<string>();
  private restoredListeners = new Set<(keys: string[]) => void>();
  private timer: ReturnType<typeof setTimeout> | null = null;
  private unpatch: (() => void) | null = null;
  /** Settles once the first restore has finished, well or not. */
  ready: Promise<void> = Promise.resolve();

  constructor(
    private readonly calls: Door,
    private readonly storage: Storage = window.localStorage,
  ) {}

  /** Patches local storage and restores the file's keys; call once per page. */
  start(): Promise<void> {
    for (let i = 0; i < this.storage.length; i++) {
      const key = this.storage.key(i);
      if (key !== null && key.startsWith(MIRROR_PREFIX)) this.presentAtStart.add(key);
    }
    this.patchStorage();
    this.ready = this.restore().then(() => this.afterRestore());
    return this.ready;
  }

  /** Called with the keys a read put into local storage, after it did. */
  onRestored(listener: (keys: string[]) => void): () => void {
    this.restoredListeners.add(listener);
    return () => this.restoredListeners.delete(listener);
  }

  stop(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
    this.unpatch?.();
    this.unpatch = null;
  }

  private async restore(): Promise<void> {
    this.readState = "pending";
    try {
      const text = await this.calls.call("ui_state_read", {}, { unbound: true });
      if (typeof text !== "string") throw failure("UI_STATE_UNREADABLE", "ui_state_read");
      const saved: unknown = JSON.parse(text);
      if (typeof saved !== "object" || saved === null || Array.isArray(saved)) throw failure("UI_STATE_UNREADABLE", "ui_state_read");
      const restored: string[] = [];
      withoutUserChange(() => {
        for (const [key, value] of Object.entries(saved)) {
          if (!key.startsWith(MIRROR_PREFIX) || typeof value !== "string") continue;
          const current = this.storage.getItem(key);
          if (current === null || (this.pageKeys.has(key) && current !== value)) {
            this.storage.setItem(key, value);
            restored.push(key);
          }
        }
      });
      this.goodRead = true;
      this.pageKeys.clear();
      this.readState = "ok";
      if (restored.length > 0) for (const l of this.restoredListeners) l(restored);
    } catch {
      this.readState = "failed";
    }
  }

  private afterRestore(): void {
    if (this.readState === "ok" || this.userChanged) this.scheduleWrite();
  }

  private patchStorage(): void {
    const proto = Object.getPrototypeOf(this.storage) as Storage;
    const { setItem, removeItem, clear } = proto;
    const mirror = this;
    proto.setItem = function (this: Storage, key: string, value: string) {
      setItem.call(this, key, value);
      if (this === mirror.storage && String(key).startsWith(MIRROR_PREFIX)) mirror.changed(String(key));
    };
    proto.removeItem = function (this: Storage, key: string) {
      removeItem.call(this, key);
      if (this === mirror.storage && String(key).startsWith(MIRROR_PREFIX)) mirror.changed(String(key));
    };
    proto.clear = function (this: Storage) {
      clear.call(this);
      if (this === mirror.storage) mirror.changed(null);
    };
    this.unpatch = () => {
      proto.setItem = setItem;
      proto.removeItem = removeItem;
      proto.clear = clear;
    };
  }

  /** A key changed (null: all of them). */
  private changed(key: string | null): void {
    if (quietDepth === 0) {
      this.userChanged = true;
      if (key === null) this.pageKeys.clear();
      else {
        this.userKeys.add(key);
        this.pageKeys.delete(key);
      }
    } else if (key !== null && !this.goodRead && !this.presentAtStart.has(key) && !this.userKeys.has(key)) {
      this.pageKeys.add(key);
    }
    this.scheduleWrite();
  }

  private scheduleWrite(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = setTimeout(() => {
      this.timer = null;
      this.flush();
    }, MIRROR_WRITE_DELAY_MS);
  }

  private flush(): void {
    if (this.readState === "pending") return; // the restore schedules its own write
    if (this.readState === "failed" && !this.userChanged) {
      // Try the read again; only a good read lets the page's state reach the file.
      void this.restore().then(() => this.afterRestore());
      return;
    }
    const snapshot: Record<string, string> = {};
    for (let i = 0; i < this.storage.length; i++) {
      const key = this.storage.key(i);
      if (key === null || !key.startsWith(MIRROR_PREFIX)) continue;
      const value = this.storage.getItem(key);
      if (value !== null) snapshot[key] = value;
    }
    const json = JSON.stringify(snapshot);
    if (json.length > MIRROR_MAX_TEXT) return;
    this.calls.call("ui_state_write", { json }, { unbound: true }).catch(() => undefined);
  }
}
