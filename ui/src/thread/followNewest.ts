/** The thread's list kept at the newest message, or at the one the reader was reading. */
import { useEffect, useLayoutEffect, useRef } from "react";

/**
 * The list's place across updates: it goes to the newest message when the
 * scope (account, project, thread) changed, or when a new last message or
 * a new run appeared (not while an older page loads); after an older page
 * came in, the message that was first in view stays where it was.
 */
export function useFollowNewest(
  list: { current: HTMLDivElement | null },
  now: { scope: string; first: string | null; last: string | null; runId: string | null; olderLoading: boolean },
) {
  const seen = useRef<{ scope: string; first: string | null; last: string | null; runId: string | null; anchor: { id: string; top: number } | null } | null>(null);
  // Held at the newest message after a jump until the reader scrolls away: a message that grows once drawn (its Markdown arrives later) keeps it there.
  const atEnd = useRef(false);
  const sizes = useRef<ResizeObserver | null>(null);
  useEffect(() => () => sizes.current?.disconnect(), []);
  useLayoutEffect(() => {
    const el = list.current;
    const before = seen.current;
    if (el) {
      const toBottom =
        !before ||
        before.scope !== now.scope ||
        (!now.olderLoading && ((now.last !== null && now.last !== before.last) || (now.runId !== null && now.runId !== before.runId)));
      if (toBottom) {
        el.scrollTop = el.scrollHeight;
        atEnd.current = true;
      } else if (before.anchor && now.first !== before.first) {
        const row = [...el.querySelectorAll<HTMLElement>("[data-message-id]")].find((r) => r.dataset.messageId === before.anchor!.id);
        if (row) el.scrollTop += row.getBoundingClientRect().top - el.getBoundingClientRect().top - before.anchor.top;
      }
      if (!sizes.current && typeof ResizeObserver !== "undefined") {
        sizes.current = new ResizeObserver(() => {
          const shown = list.current;
          if (shown && atEnd.current) shown.scrollTop = shown.scrollHeight;
        });
      }
      // Another thread's rows are let go.
      if (before && before.scope !== now.scope) sizes.current?.disconnect();
      for (const row of el.children) sizes.current?.observe(row);
    }
    seen.current = { scope: now.scope, first: now.first, last: now.last, runId: now.runId, anchor: el ? firstInView(el) : null };
  });
  // The reader's own scrolling moves the place to keep.
  return () => {
    const el = list.current;
    if (!el) return;
    atEnd.current = el.scrollHeight - el.scrollTop - el.clientHeight < 8;
    if (seen.current) seen.current.anchor = firstInView(el);
  };
}

/** The first message whose box reaches into the list's view, with its offset from the list's top. */
function firstInView(el: HTMLElement): { id: string; top: number } | null {
  const top = el.getBoundingClientRect().top;
  for (const row of el.querySelectorAll<HTMLElement>("[data-message-id]")) {
    const box = row.getBoundingClientRect();
    if (box.bottom > top) return { id: row.dataset.messageId ?? "", top: box.top - top };
  }
  return null;
}
