/**
 * The first script's drawing: before any other code has loaded it draws the
 * frame's title bar and the start gate's first state (the spinner), with
 * working window buttons. The start-up calls go out once it has been drawn
 * (`startCalls.ts`), and the application then draws the same frame in its
 * place (`startApp`).
 *
 * This file and what it imports make the first script: keep the native
 * side's code, React and the screens out of it.
 */
import { productMarkS } from "../base/productMark";
import { startupMessages } from "../base/startupMessages";
import type { WindowOperation } from "../ipc/shell";
import { isMacPlatform, SKIP_LINK_TEXT } from "../base/screens";
import { titleBarPress, WINDOW_BUTTONS, windowButtonClass } from "./windowButtons";

function element<K extends keyof HTMLElementTagNameMap>(tag: K, className: string, attrs: Record<string, string> = {}) {
  const el = document.createElement(tag);
  el.className = className;
  for (const [name, value] of Object.entries(attrs)) el.setAttribute(name, value);
  return el;
}

function productMark(size: number): HTMLElement {
  const mark = element("span", "product-mark", { role: "img", "aria-label": "Savrun" });
  mark.style.width = `${size}px`;
  mark.style.height = `${size}px`;
  const s = element("span", "product-mark-s");
  Object.assign(s.style, productMarkS(size));
  mark.append(s);
  return mark;
}

/** The title bar as the frame draws it while the gate spins, with working buttons and drag areas. */
function titleBar(act: (op: WindowOperation) => void): HTMLElement {
  const bar = element("header", "titlebar", { "data-drag-region": "self" });
  const mark = element("div", "titlebar-mark", { "data-drag-region": "self" });
  mark.append(productMark(20));
  const title = element("div", "titlebar-title", { "data-drag-region": "self" });
  bar.append(mark, title);
  if (!isMacPlatform()) {
    const buttons = element("div", "window-buttons");
    for (const { label, op, glyph, text } of WINDOW_BUTTONS) {
      const button = element("button", windowButtonClass(op), { type: "button", title: label, "aria-label": label });
      const span = element("span", glyph, { "aria-hidden": "true" });
      span.textContent = text;
      button.append(span);
      button.addEventListener("click", () => act(op));
      buttons.append(button);
    }
    bar.append(buttons);
  }
  bar.addEventListener("mousedown", (e) => {
    const op = titleBarPress(e, [bar, mark, title]);
    if (!op) return;
    e.preventDefault();
    act(op);
  });
  return bar;
}

function startupSpinner(): HTMLElement {
  const gate = element("div", "gate gate-center", { role: "status", "aria-live": "polite" });
  const text = element("p", "gate-muted");
  text.textContent = startupMessages.abriendo;
  gate.append(element("div", "spinner", { "aria-hidden": "true" }), text);
  return gate;
}

/** Draws the first screen; its window buttons and drag areas hand their operation to `act`. Sends nothing. */
export function drawFirstScreen(root: HTMLElement, act: (op: WindowOperation) => void): void {
  const frame = element("div", "app-frame");
  const content = element("div", "frame-content");
  content.append(startupSpinner());
  // The same skip link as the frame's, so that nothing moves when it takes over.
  const skip = element("a", "skip-link", { href: "#contenido" });
  skip.textContent = SKIP_LINK_TEXT;
  frame.append(skip, titleBar(act), content);
  root.replaceChildren(frame);
}
