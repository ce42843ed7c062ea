import { useEffect, useState } from "react";
import type { Theme } from "./settings";

const DARK_QUERY = "(prefers-color-scheme: dark)";

function systemPrefersDark(): boolean {
  return typeof window.matchMedia === "function" && window.matchMedia(DARK_QUERY).matches;
}

/** Puts the chosen theme ("light" or "dark") on the root element; "system" follows the system live. */
export function useTheme(theme: Theme): void {
  const [systemDark, setSystemDark] = useState(systemPrefersDark);
  useEffect(() => {
    if (typeof window.matchMedia !== "function") return;
    const query = window.matchMedia(DARK_QUERY);
    const onChange = () => setSystemDark(query.matches);
    query.addEventListener("change", onChange);
    return () => query.removeEventListener("change", onChange);
  }, []);
  const resolved = theme === "system" ? (systemDark ? "dark" : "light") : theme === "light" ? "light" : "dark";
  useEffect(() => {
    const root = document.documentElement;
    root.dataset.theme = resolved;
    root.classList.add("app");
  }, [resolved]);
}
