/**
 * A modal box over a shade: the focus moves into it (to an autofocus
 * element, the first field or the first button) and returns to where it was
 * when it closes; Tab and Shift+Tab stay inside; Escape or a press on the
 * shade closes it. Escape also closes the topmost one when the focus fell
 * out of every box (after the system's folder chooser, for instance).
 */
import { useEffect, useLayoutEffect, useRef, type KeyboardEvent, type ReactNode } from "react";

const FOCUSABLE = "button:not([disabled]), input:not([disabled]), textarea:not([disabled]), select:not([disabled]), a[href], [tabindex]:not([tabindex='-1'])";

/** The enabled controls and focusable regions of a box, in page order. */
export function focusablesOf(box: HTMLElement): HTMLElement[] {
  return [...box.querySelectorAll<HTMLElement>(FOCUSABLE)];
}

export function Modal(props: {
  label: string;
  onClose: () => void;
  children: ReactNode;
  className?: string;
  /** Escape is taken before any handler inside the box sees it. */
  escapeFirst?: boolean;
}) {
  const box = useRef<HTMLDivElement>(null);
  const { onClose } = props;
  useLayoutEffect(() => {
    const before = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    const first = box.current?.querySelector<HTMLElement>("[autofocus], input, button");
    (first ?? box.current)?.focus();
    return () => {
      if (before && before.isConnected) before.focus();
    };
  }, []);
  const closeRef = useRef(onClose);
  closeRef.current = onClose;
  useEffect(() => {
    const onStray = (e: globalThis.KeyboardEvent) => {
      if (e.key !== "Escape" || e.defaultPrevented || !box.current) return;
      // Keys with the focus in some element are that element's; only a
      // press with the focus on the page itself reaches the topmost box.
      if (e.target !== document.body && e.target !== document.documentElement) return;
      const boxes = document.querySelectorAll('[role="dialog"][aria-modal="true"]');
      if (boxes[boxes.length - 1] !== box.current) return;
      e.preventDefault();
      closeRef.current();
    };
    document.addEventListener("keydown", onStray);
    return () => document.removeEventListener("keydown", onStray);
  }, []);
  const onEscape = (e: KeyboardEvent) => {
    if (e.key !== "Escape") return;
    e.preventDefault();
    e.stopPropagation();
    onClose();
  };
  const onTab = (e: KeyboardEvent) => {
    if (e.key !== "Tab" || !box.current) return;
    const items = focusablesOf(box.current);
    if (items.length === 0) return;
    const at = items.indexOf(document.activeElement as HTMLElement);
    const next = e.shiftKey ? (at <= 0 ? items.length - 1 : at - 1) : at < 0 || at === items.length - 1 ? 0 : at + 1;
    e.preventDefault();
    items[next]!.focus();
  };
  return (
    <div
      className="shade"
      onMouseDown={(e) => {
        if (e.target === e.currentTarget) onClose();
      }}
    >
      <div
        ref={box}
        className={`card dialog ${props.className ?? ""}`}
        role="dialog"
        aria-modal="true"
        aria-label={props.label}
        tabIndex={-1}
        onKeyDownCapture={props.escapeFirst ? onEscape : undefined}
        onKeyDown={(e) => {
          if (!props.escapeFirst) onEscape(e);
          onTab(e);
        }}
      >
        {props.children}
      </div>
    </div>
  );
}
