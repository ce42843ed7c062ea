/**
 * The main window's own title bar (the window has no system decorations):
 * the product mark and the title, both drag areas; the update button; and,
 * except on macOS, the window buttons. It draws the same before and after
 * the application has loaded: whoever draws it says where the window
 * operations go and which update button shows.
 */
import { useRef, type MouseEvent, type ReactNode } from "react";
import { ProductMark } from "../base/ProductMark";
import type { WindowOperation } from "../ipc/shell";
import { titleBarPress, WINDOW_BUTTONS, windowButtonClass } from "../start/windowButtons";

export interface TitleBarProps {
  title: string;
  mac: boolean;
  onWindow: (op: WindowOperation) => void;
  update?: ReactNode;
}

export function TitleBar({ title, mac, onWindow, update }: TitleBarProps) {
  const bar = useRef<HTMLElement>(null);
  const markArea = useRef<HTMLDivElement>(null);
  const titleArea = useRef<HTMLDivElement>(null);

  const onMouseDown = (e: MouseEvent) => {
    const op = titleBarPress(e, [bar.current, markArea.current, titleArea.current]);
    if (!op) return;
    e.preventDefault();
    onWindow(op);
  };

  return (
    <header ref={bar} className="titlebar" data-drag-region="self" onMouseDown={onMouseDown}>
      <div ref={markArea} className="titlebar-mark" data-drag-region="self">
        <ProductMark size={20} />
      </div>
      <div ref={titleArea} className="titlebar-title" data-drag-region="self">
        {title ? <span className="titlebar-text">{title}</span> : null}
      </div>
      {update}
      {mac ? null : (
        <div className="window-buttons">
          {WINDOW_BUTTONS.map(({ label, op, glyph, text }) => (
            <button key={op} type="button" className={windowButtonClass(op)} title={label} aria-label={label} onClick={() => onWindow(op)}>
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

/** The update button as the title bar shows it: its label, tooltip and whether it can be pressed. */
export function UpdateButtonView(props: { label: string; tooltip: string | undefined; disabled: boolean; onClick: () => void }) {
  return (
    <button type="button" className="btn update-btn" title={props.tooltip} disabled={props.disabled} onClick={props.onClick}>
      {props.label}
    </button>
  );
}
