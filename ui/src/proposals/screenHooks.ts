/** What the proposals' and the drafts' screens do alike. */
import { useEffect, useRef, type MutableRefObject } from "react";

/** The store read when the screen first shows; the calls as they are at each render. */
export function useLoadOnShow<S, C extends S>(store: { load(calls: S): Promise<void> }, calls: C): MutableRefObject<C> {
  const ref = useRef(calls);
  ref.current = calls;
  useEffect(() => {
    void store.load(ref.current);
  }, [store]);
  return ref;
}

/** A notice hides itself `ms` after it appeared; a new one starts the time again. */
export function useHideAfter<T>(notice: T | null, hide: () => void, ms: number): void {
  // The newest `hide` runs; a new function alone does not start the time again.
  const hideNow = useRef(hide);
  hideNow.current = hide;
  useEffect(() => {
    if (notice === null) return;
    const timer = setTimeout(() => hideNow.current(), ms);
    return () => clearTimeout(timer);
  }, [notice, ms]);
}
