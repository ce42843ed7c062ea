/**
 * The main window's own title bar (the window has no system decorations):
 * the product mark and the title, both drag areas; the update button; and,
 * except on macOS, the window buttons.
 */
import { useRef, useSyncExternalStore, type MouseEvent } from "react";
import { ProductMark } from "../base/ProductMark";
import { useFrame } from "./FrameContext";
import { updateButtonLabel, updateButtonTooltip } from "../updates/updateFlow";
import { titleBarPress, WINDOW_BUTTONS, windowButtonClass } from "../start/windowButtons";

export function TitleBar({ title, mac }: { title: string; mac: boolean }) {
  const frame = useFrame();
  const bar = useRef<HTMLElement>(null);
  const markArea = useRef<HTMLDivElement>(null);
  const titleArea = useRef<HTMLDivElement>(null);

  const onMouseDown = (e: MouseEvent) => {
    const op = titleBarPress(e, [bar.current, markArea.current, titleArea.current]);
    if (!op) return;
    e.preventDefault();
    frame.notices.windowAction(op);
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
          {WINDOW_BUTTONS.map(({ label, op, glyph, text }) => (
            <button
              key={op}
              type="button"
              className={windowButtonClass(op)}
              title={label}
              aria-label={label}
              onClick={() => frame.notices.windowAction(op)}
            >
              <span className={glyph} aria-hidden="true">
                {text}
              </span>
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
      onClick={() => void frame.notices.guardAction(() => frame.update.start())}
    >
      {updateButtonLabel(state)}
    </button>
  );
}
