/**
 * The main window's own title bar (the window has no system decorations):
 * the product mark and the title, both drag areas; the update button; and,
 * except on macOS, the window buttons.
 */
import { useRef, useSyncExternalStore, type MouseEvent, type ReactNode } from "react";
import type { WindowOperation } from "../ipc/shell";
import { useFrame } from "./FrameContext";
import { ProductMark } from "../base/ProductMark";
import { updateButtonLabel, updateButtonTooltip } from "./updateFlow";

const WINDOW_BUTTONS: Array<[string, WindowOperation, ReactNode]> = [
  ["Minimizar", "minimize", <span className="glyph-minimize" aria-hidden="true" />],
  ["Maximizar", "toggleMaximize", <span className="glyph-maximize" aria-hidden="true" />],
  [
    "Cerrar",
    "close",
    <span className="glyph-close" aria-hidden="true">
      ✕
    </span>,
  ],
];

export function TitleBar({ title, mac }: { title: string; mac: boolean }) {
  const frame = useFrame();
  const bar = useRef<HTMLElement>(null);
  const markArea = useRef<HTMLDivElement>(null);
  const titleArea = useRef<HTMLDivElement>(null);

  // Only a press on the drag areas themselves moves the window; text,
  // buttons and other controls inside them never do.
  const onMouseDown = (e: MouseEvent) => {
    if (e.button !== 0) return;
    const target = e.target;
    if (target !== bar.current && target !== markArea.current && target !== titleArea.current) return;
    e.preventDefault();
    frame.windowAction(e.detail === 2 ? "toggleMaximize" : "startDragging");
  };

  return (
    <header ref={bar} className="titlebar" data-drag-region="self" onMouseDown={onMouseDown}>
      <div ref={markArea} className="titlebar-mark" data-drag-region="self">
        <ProductMark size={20} />
      </div>
      <div ref={titleArea} className="titlebar-title" data-drag-region="self">
        {title ? <span className="titlebar-text">{title}</span> : null}
      </div>
      <UpdateButton />
      {mac ? null : (
        <div className="window-buttons">
          {WINDOW_BUTTONS.map(([label, op, glyph]) => (
            <button
              key={op}
              type="button"
              className={op === "close" ? "window-btn window-btn-close" : "window-btn"}
              title={label}
              aria-label={label}
              onClick={() => frame.windowAction(op)}
            >
              {glyph}
            </button>
          ))}
        </div>
      )}
    </header>
  );
}

function UpdateButton() {
  const frame = useFrame();
  const state = useSyncExternalStore(frame.update.subscribe, frame.update.getSnapshot);
  if (!state.available) return null;
  return (
    <button
      type="button"
      className="btn update-btn"
      title={updateButtonTooltip(state.available)}
      disabled={state.progress !== "idle"}
      onClick={() => frame.startUpdate()}
    >
      {updateButtonLabel(state)}
    </button>
  );
}
