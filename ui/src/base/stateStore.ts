/**
 * A state object that screens read as an external store: every change makes
 * a new snapshot and tells the subscribers.
 */
export class StateStore<T extends object> {
  private listeners = new Set<() => void>();

  constructor(protected state: T) {}

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  getSnapshot = (): T => this.state;

  protected set(patch: Partial<T>): void {
    this.state = { ...this.state, ...patch };
    for (const l of this.listeners) l();
  }
}
