/**
 * The first script's part of the start: before the application's code has
 * loaded it draws the frame's title bar and the start gate's first state
 * (the spinner), starts the preference mirror, and sends the start-up calls
 * that do not depend on each other, all at once. Nothing here waits for an
 * answer. The application then draws the same frame in its place
 * (`startApp`) and takes up the answers.
 *
 * This file and what it imports make the first script: keep React and the
 * screens out of it.
 */
import { translate } from "../base/i18n";
import { PRODUCT_MARK_S, PRODUCT_MARK_VIEWBOX } from "../base/productMark";
import type { CommandName, Ipc } from "../ipc";
import { sendEarly, type EarlyCalls } from "../ipc/early";
import { windowOperation } from "../ipc/shell";
import { isMacPlatform } from "./screens";
import { UiStateMirror } from "./uiStateMirror";
import { titleBarPress, WINDOW_BUTTONS, windowButtonClass } from "./windowButtons";

/** Asked at once: the gate's account, agents and data location, and the title bar's update. */
export const START_CALLS: readonly CommandName[] = ["account_status", "detect_agents", "backend_status", "plugin:updater|check"];

export interface FirstScreen {
  storage: Storage;
  mirror: UiStateMirror;
  early: EarlyCalls;
  /** Refusals of window buttons pressed before the application drew: its error bar shows them. */
  windowFailures: unknown[];
}

const SVG = "http://www.w3.org/2000/svg";

function element<K extends keyof HTMLElementTagNameMap>(tag: K, className: string, attrs: Record<string, string> = {}) {
  const el = document.createElement(tag);
  el.className = className;
  for (const [name, value] of Object.entries(attrs)) el.setAttribute(name, value);
  return el;
}

function productMark(size: number): SVGSVGElement {
  const svg = document.createElementNS(SVG, "svg");
  for (const [name, value] of Object.entries({
    class: "product-mark",
    width: String(size),
    height: String(size),
    viewBox: PRODUCT_MARK_VIEWBOX,
    role: "img",
    "aria-label": "Savrun",
  })) {
    svg.setAttribute(name, value);
  }
  const rect = document.createElementNS(SVG, "rect");
  for (const [name, value] of Object.entries({ width: "32", height: "32", rx: "8", class: "product-mark-bg" })) rect.setAttribute(name, value);
  const path = document.createElementNS(SVG, "path");
  path.setAttribute("class", "product-mark-s");
  path.setAttribute("d", PRODUCT_MARK_S);
  svg.append(rect, path);
  return svg;
}

/** The title bar as the frame draws it while the gate spins, with working buttons and drag areas. */
function titleBar(ipc: Pick<Ipc, "invoke">, failures: unknown[]): HTMLElement {
  const act = (op: Parameters<typeof windowOperation>[1]) => void windowOperation(ipc, op).catch((err) => failures.push(err));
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
  text.textContent = translate("startup.abriendo");
  gate.append(element("div", "spinner", { "aria-hidden": "true" }), text);
  return gate;
}

export function drawFirstScreen(root: HTMLElement, ipc: Ipc, storage: Storage = window.localStorage): FirstScreen {
  const windowFailures: unknown[] = [];
  const frame = element("div", "app-frame");
  const content = element("div", "frame-content");
  content.append(startupSpinner());
  frame.append(titleBar(ipc, windowFailures), content);
  root.replaceChildren(frame);

  const mirror = new UiStateMirror(ipc, storage);
  void mirror.start();
  const early = sendEarly(ipc, START_CALLS);
  return { storage, mirror, early, windowFailures };
}
