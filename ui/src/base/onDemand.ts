/**
 * Screens whose code loads on demand, so that the application's start
 * carries only what the first screen draws. Once a screen's code is in, it
 * draws at once: React's `lazy` gets an answer it can read synchronously,
 * with no fallback drawn in between.
 */
import { lazy, type ComponentType, type LazyExoticComponent } from "react";

export type OnDemand<P extends object> = LazyExoticComponent<ComponentType<P>> & {
  /** Fetches the screen's code; later calls share the first fetch. */
  preload(): Promise<void>;
};

const registered: Array<() => Promise<void>> = [];

/** A component loaded on first draw (or on `preload`); `load` picks it out of a dynamic import. */
export function onDemand<P extends object>(load: () => Promise<ComponentType<P>>): OnDemand<P> {
  let loaded: { default: ComponentType<P> } | undefined;
  let pending: Promise<void> | undefined;
  const preload = () =>
    (pending ??= load().then(
      (component) => {
        loaded = { default: component };
      },
      (err: unknown) => {
        // A failed fetch may be tried again on the next draw.
        pending = undefined;
        throw err;
      },
    ));
  const component = lazy(() => {
    if (loaded) {
      const ready = loaded;
      // Already loaded: answered synchronously, so React draws it in this pass.
      return { then: (resolve: (m: { default: ComponentType<P> }) => void) => resolve(ready) } as Promise<{ default: ComponentType<P> }>;
    }
    return preload().then(() => loaded!);
  });
  registered.push(preload);
  return Object.assign(component, { preload });
}

/**
 * Loads every on-demand screen known so far, and those their code declares,
 * until none is left: whole-frame tests draw without waiting.
 */
export async function preloadAllOnDemand(): Promise<void> {
  let done = 0;
  while (done < registered.length) {
    const batch = registered.slice(done);
    done = registered.length;
    await Promise.all(batch.map((preload) => preload()));
  }
}
