import { useEffect, useState } from "react";
import type { Theme } from "./settings";
import { DARK_QUERY, rememberThemeAtStart, resolveTheme, showTheme, systemPrefersDark, type ShownTheme } from "./themeShown";

export { resolveTheme, systemPrefersDark, THEME_AT_START_KEY, toggledTheme } from "./themeShown";

/**
 * Puts the chosen theme ("light" or "dark") on the root element with the
 * class "app" (and "mac" on macOS); "system" follows the system live.
 */
export function useTheme(theme: Theme): ShownTheme {
  const [systemDark, setSystemDark] = useState(systemPrefersDark);
  useEffect(() => {
    if (typeof window.matchMedia !== "function") return;
    const query = window.matchMedia(DARK_QUERY);
    const onChange = () => setSystemDark(query.matches);
    query.addEventListener("change", onChange);
    return () => query.removeEventListener("change", onChange);
  }, []);
  const resolved = resolveTheme(theme, systemDark);
  useEffect(() => rememberThemeAtStart(theme), [theme]);
  useEffect(() => showTheme(resolved), [resolved]);
  return resolved;
}
