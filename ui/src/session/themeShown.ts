/** The theme as the page shows it, without React: the gate drawn before React has loaded shows it too (`theme.ts` holds the hook). */
import { isMacPlatform } from "../base/screens";
import type { Theme } from "./settings";

export const DARK_QUERY = "(prefers-color-scheme: dark)";

/**
 * The theme choice last shown, for themeAtStart.js to put on the root before
 * the first paint. Outside the "savrun." keys: a hint of this web view only,
 * not a preference the data folder keeps.
 */
export const THEME_AT_START_KEY = "savrun-tema";

export type ShownTheme = "light" | "dark";

export function systemPrefersDark(): boolean {
  return typeof window.matchMedia === "function" && window.matchMedia(DARK_QUERY).matches;
}

export function resolveTheme(theme: Theme, systemDark: boolean): ShownTheme {
  if (theme === "system") return systemDark ? "dark" : "light";
  return theme === "light" ? "light" : "dark";
}

/** The theme modifier + Shift + L switches to: the opposite of what shows. */
export const toggledTheme = (theme: Theme, systemDark = systemPrefersDark()): ShownTheme =>
  resolveTheme(theme, systemDark) === "dark" ? "light" : "dark";

/** Puts the theme shown on the root element with the class "app" (and "mac" on macOS). */
export function showTheme(shown: ShownTheme): void {
  const root = document.documentElement;
  root.dataset.theme = shown;
  root.classList.add("app");
  root.classList.toggle("mac", isMacPlatform());
}

/** Keeps the choice for the next start's first paint (themeAtStart.js). */
export function rememberThemeAtStart(theme: Theme): void {
  try {
    window.localStorage.setItem(THEME_AT_START_KEY, theme);
  } catch {
    // Without storage the next start follows the system until the settings load.
  }
}
