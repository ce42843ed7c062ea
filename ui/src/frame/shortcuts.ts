/**
 * The global keyboard shortcuts: one listener on the window. The modifier is
 * Ctrl or Meta on every system. While the palette is open only modifier + K
 * (which closes it) works; while an account change or addition is under way
 * nothing does.
 */
import { useEffect } from "react";
import type { Frame } from "./frame";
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

/** Handles one key press; true when it was a shortcut the frame acted on. */
export function handleShortcut(e: KeyboardEvent, frame: Frame): boolean {
  if (frame.accounts.underWay()) return false;
  const action = shortcutFor(e);
  if (!action) return false;
  if (action.kind === "closeAccountMenu") {
    if (!frame.dialogs.getSnapshot().accountMenuOpen) return false;
    frame.dialogs.closeAccountMenu();
    e.preventDefault();
    return true;
  }
  if (frame.dialogs.getSnapshot().paletteOpen && action.kind !== "palette") return false;
  e.preventDefault();
  switch (action.kind) {
    case "palette":
      frame.dialogs.togglePalette();
      break;
    case "settings":
      frame.navigation.openSettings();
      break;
    case "newChat":
      frame.navigation.newChat();
      break;
    case "theme":
      frame.navigation.toggleTheme();
      break;
    case "screen":
      frame.navigation.openScreen(action.screen);
      break;
  }
  return true;
}

export function useShortcuts(frame: Frame): void {
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => void handleShortcut(e, frame);
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [frame]);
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

export function useContextMenuGuard(): void {
  useEffect(() => {
    const onMenu = (e: MouseEvent) => {
      if (!allowsContextMenu(e.target, window.getSelection()?.toString() ?? "")) e.preventDefault();
    };
    window.addEventListener("contextmenu", onMenu);
    return () => window.removeEventListener("contextmenu", onMenu);
  }, []);
}
