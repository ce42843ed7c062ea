/**
 * What a key press asks of the frame and where the web view's own context
 * menu shows, without React: the gate drawn before React has loaded reads
 * them too (`shortcuts.ts` acts on them).
 */
import { NUMBERED_SCREENS, type Screen } from "../base/screens";

type Key = Pick<KeyboardEvent, "key" | "code" | "ctrlKey" | "metaKey" | "shiftKey" | "altKey">;

export type ShortcutAction =
  | { kind: "closeAccountMenu" }
  | { kind: "settings" }
  | { kind: "palette" }
  | { kind: "newChat" }
  | { kind: "theme" }
  | { kind: "screen"; screen: Screen };

function digit(e: Key): number | null {
  const fromCode = /^Digit([1-5])$/.exec(e.code ?? "")?.[1];
  const fromKey = /^[1-5]$/.test(e.key) ? e.key : undefined;
  const d = fromKey ?? fromCode;
  return d === undefined ? null : Number(d);
}

/** What a key press asks of the frame, before the palette and account rules apply. */
export function shortcutFor(e: Key): ShortcutAction | null {
  if (e.key === "Escape") return { kind: "closeAccountMenu" };
  if (!(e.ctrlKey || e.metaKey)) return null;
  const key = e.key.toLowerCase();
  if (key === "k" && !e.shiftKey && !e.altKey) return { kind: "palette" };
  if (key === ",") return { kind: "settings" };
  if (key === "n" && !e.shiftKey) return { kind: "newChat" };
  if (key === "l" && e.shiftKey) return { kind: "theme" };
  const d = digit(e);
  if (d !== null && !e.shiftKey) return { kind: "screen", screen: NUMBERED_SCREENS[d - 1]! };
  return null;
}

/**
 * The web view's own context menu shows only on text fields, editable
 * content, and while text is selected.
 */
export function allowsContextMenu(target: EventTarget | null, selection: string): boolean {
  if (selection.length > 0) return true;
  if (!(target instanceof Element)) return false;
  return target.closest("input, textarea, [contenteditable]:not([contenteditable='false'])") !== null;
}

/** Keeps the web view's own context menu to where `allowsContextMenu` shows it; answers the undo. */
export function guardContextMenu(win: Window): () => void {
  const onMenu = (e: MouseEvent) => {
    if (!allowsContextMenu(e.target, win.getSelection()?.toString() ?? "")) e.preventDefault();
  };
  win.addEventListener("contextmenu", onMenu);
  return () => win.removeEventListener("contextmenu", onMenu);
}
