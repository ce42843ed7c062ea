/**
 * The shared confirmation dialog: a modal alert over a shade. A dangerous
 * question starts with the focus on its cancel button, any other on its
 * confirm button; answering gives the focus back to where it was.
 */
import { useLayoutEffect, useRef, useSyncExternalStore, type KeyboardEvent } from "react";
import type { ConfirmQueue } from "../base/confirm";

export function ConfirmDialog({ queue }: { queue: ConfirmQueue }) {
  const request = useSyncExternalStore(queue.subscribe, queue.getSnapshot);
  const cancelRef = useRef<HTMLButtonElement>(null);
  const confirmRef = useRef<HTMLButtonElement>(null);

  useLayoutEffect(() => {
    if (!request) return;
    const before = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    const first = request.options.danger && !request.options.info ? cancelRef.current : confirmRef.current;
    first?.focus();
    return () => {
      if (before && before.isConnected) before.focus();
    };
  }, [request]);

  if (!request) return null;
  const { options } = request;

  const onKeyDown = (e: KeyboardEvent) => {
    if (e.key === "Escape") {
      e.preventDefault();
      e.stopPropagation();
      queue.answer(false);
    } else if (e.key === "Tab") {
      e.preventDefault();
      const next = document.activeElement === confirmRef.current ? cancelRef.current : confirmRef.current;
      (next ?? confirmRef.current)?.focus();
    }
  };

  return (
    <div
      className="shade"
      data-testid="confirm-shade"
      onMouseDown={(e) => {
        if (e.target === e.currentTarget) queue.answer(false);
      }}
    >
      <div
        className="card dialog confirm-dialog"
        role="alertdialog"
        aria-modal="true"
        aria-labelledby="confirm-title"
        aria-describedby="confirm-message"
        onKeyDown={onKeyDown}
      >
        <h2 id="confirm-title" className="dialog-title">
          {options.title}
        </h2>
        <p id="confirm-message" className="dialog-message">
          {options.message}
        </p>
        <div className="dialog-actions">
          {options.info ? null : (
            <button ref={cancelRef} type="button" className="btn" onClick={() => queue.answer(false)}>
              {request.cancelLabel}
            </button>
          )}
          <button
            ref={confirmRef}
            type="button"
            className={options.danger ? "btn btn-danger" : "btn btn-primary"}
            onClick={() => queue.answer(true)}
          >
            {request.confirmLabel}
          </button>
        </div>
      </div>
    </div>
  );
}
