/**
 * The global keyboard shortcuts: one listener on the window. The modifier is
 * Ctrl or Meta on every system. While the palette is open only modifier + K
 * (which closes it) works; while an account change or addition is under way
 * nothing does.
 */
import { useEffect } from "react";
import type { Frame } from "./frame";
import { guardContextMenu, shortcutFor } from "./shortcutKeys";

export { allowsContextMenu, shortcutFor } from "./shortcutKeys";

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

export function useContextMenuGuard(): void {
  useEffect(() => guardContextMenu(window), []);
}
