/**
 * The title bar's window buttons and the rule of a press on it, shared by
 * the first screen (drawn before the application's code has loaded) and
 * the title bar that takes its place.
 */
import type { WindowOperation } from "../ipc/shell";

export const WINDOW_BUTTONS: ReadonlyArray<{ label: string; op: WindowOperation; glyph: string; text: string }> = [
  { label: "Minimizar", op: "minimize", glyph: "glyph-minimize", text: "" },
  { label: "Maximizar", op: "toggleMaximize", glyph: "glyph-maximize", text: "" },
  { label: "Cerrar", op: "close", glyph: "glyph-close", text: "✕" },
];

export const windowButtonClass = (op: WindowOperation) => (op === "close" ? "window-btn window-btn-close" : "window-btn");

/**
 * What a press on the title bar asks of the window: only the primary button
 * on the drag areas themselves moves it (a double press maximises); text,
 * buttons and other controls inside them never do.
 */
export function titleBarPress(
  e: { button: number; detail: number; target: EventTarget | null },
  dragAreas: ReadonlyArray<EventTarget | null>,
): WindowOperation | null {
  if (e.button !== 0 || e.target === null || !dragAreas.includes(e.target)) return null;
  return e.detail === 2 ? "toggleMaximize" : "startDragging";
}
