/**
 * The main window's own title bar (the window has no system decorations):
 * the product mark and the title, both drag areas; the update button; and,
 * except on macOS, the window buttons.
 */
import { useRef, useSyncExternalStore, type MouseEvent } from "react";
import { useFrame } from "./FrameContext";
import { ProductMark } from "./ProductMark";
import { updateButtonLabel, updateButtonTooltip } from "./updateFlow";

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
          <button type="button" className="window-btn" title="Minimizar" aria-label="Minimizar" onClick={() => frame.windowAction("minimize")}>
            <span className="glyph-minimize" aria-hidden="true" />
          </button>
          <button
            type="button"
            className="window-btn"
            title="Maximizar"
            aria-label="Maximizar"
            onClick={() => frame.windowAction("toggleMaximize")}
          >
            <span className="glyph-maximize" aria-hidden="true" />
          </button>
          <button
            type="button"
            className="window-btn window-btn-close"
            title="Cerrar"
            aria-label="Cerrar"
            onClick={() => frame.windowAction("close")}
          >
            <span className="glyph-close" aria-hidden="true">
              ✕
            </span>
          </button>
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
