import { readFileSync } from "node:fs";
import { join } from "node:path";
import { act } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { renderFrame, TIMERS } from "../test/frameHarness";
import { resolveTheme, THEME_AT_START_KEY } from "./theme";

// The plain script index.html runs inline in its head, before anything is drawn.
const EARLY_SCRIPT = readFileSync(join(__dirname, "..", "start", "themeAtStart.js"), "utf8");

function systemDark(dark: boolean) {
  vi.stubGlobal("matchMedia", (query: string) => ({ matches: dark && query.includes("dark") }) as MediaQueryList);
}

function runEarlyScript(): string | undefined {
  const root = document.documentElement;
  root.removeAttribute("data-theme");
  root.className = "";
  new Function(EARLY_SCRIPT)();
  return root.dataset.theme;
}

afterEach(() => {
  vi.unstubAllGlobals();
});

describe("theme before the first paint", () => {
  it.each([
    ["nothing stored follows a dark system", null, null, true, "dark"],
    ["nothing stored follows a light system", null, null, false, "light"],
    ["the choice last shown wins over the stored settings", "light", "dark", true, "light"],
    ["\"system\" last shown follows the system", "system", "light", true, "dark"],
    ["without a shown choice, the stored settings' theme", null, "dark", false, "dark"],
    ["damaged settings follow the system", null, "{no", true, "dark"],
  ])("%s", (_name, shown, stored, dark, expected) => {
    systemDark(dark);
    if (shown !== null) window.localStorage.setItem(THEME_AT_START_KEY, shown);
    if (stored !== null) {
      window.localStorage.setItem("savrun.settings.v2", stored.startsWith("{") ? stored : JSON.stringify({ theme: stored }));
    }
    expect(runEarlyScript()).toBe(expected);
    expect(document.documentElement.classList.contains("app")).toBe(true);
  });

  it("agrees with the page's own resolution for every choice", () => {
    for (const choice of ["light", "dark", "system", "otro"] as const) {
      for (const dark of [true, false]) {
        systemDark(dark);
        window.localStorage.setItem(THEME_AT_START_KEY, choice);
        expect(runEarlyScript(), `${choice} on a ${dark ? "dark" : "light"} system`).toBe(
          resolveTheme(choice as "light", dark),
        );
      }
    }
  });
});

describe("the choice the page shows", () => {
  it("is kept for the next start, and only outside the preferences the data folder mirrors", async () => {
    vi.useFakeTimers({ toFake: [...TIMERS] });
    try {
      const { settings } = await renderFrame();
      expect(window.localStorage.getItem(THEME_AT_START_KEY)).toBe("system");
      act(() => settings.update({ theme: "dark" }));
      expect(window.localStorage.getItem(THEME_AT_START_KEY)).toBe("dark");
      expect(THEME_AT_START_KEY.startsWith("savrun.")).toBe(false);
    } finally {
      vi.useRealTimers();
    }
  });
});
