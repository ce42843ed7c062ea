import { readFileSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, it, vi } from "vitest";
import { CARD_SHADOWS, fetchCardShadow } from "./cardShadow";

const THEME_CSS = readFileSync(join(__dirname, "theme.css"), "utf8");

/** The shadow file each theme's rule for the card names in theme.css. */
function cssShadowFile(theme: "light" | "dark"): string | undefined {
  const rule = theme === "dark" ? /:root\[data-theme="dark"\] \.gate-card::before \{([^}]*)\}/ : /\n\.gate-card::before \{([^}]*)\}/;
  return /url\("\.\/([^"]+)"\)/.exec(rule.exec(THEME_CSS)?.[1] ?? "")?.[1];
}

describe("the gate card's shadow fetched ahead", () => {
  it.each(["light", "dark"] as const)("fetches the %s theme's image, the one its style rule draws", async (theme) => {
    const doc = document.implementation.createHTMLDocument();
    doc.documentElement.setAttribute("data-theme", theme);
    const file = cssShadowFile(theme);
    expect(file).toBeTruthy();
    expect(CARD_SHADOWS[theme].endsWith(`/${file}`)).toBe(true);
    // A fresh page: its first call is the one that fetches.
    vi.resetModules();
    const fresh = await import("./cardShadow");
    expect(fresh.fetchCardShadow(doc).getAttribute("src")).toBe(CARD_SHADOWS[theme]);
  });

  it("fetches once a page", () => {
    expect(fetchCardShadow()).toBe(fetchCardShadow());
  });
});
