// Headless Debian Chromium with a fresh profile, as every test here uses it.
import { mkdirSync, mkdtempSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { chromium } from "playwright-core";

const FLAGS = [
  "--no-sandbox",
  "--disable-gpu",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
  "--no-first-run",
  "--disable-quic",
];

export function bridgeUrl() {
  const url = process.env.SAVRUN_BRIDGE_URL;
  if (!url) throw new Error("SAVRUN_BRIDGE_URL is not set: run the tests through tests/e2e/run.sh");
  return url;
}

// The agents in the order the bridge lists their latest versions.
const AGENTS = ["claude", "codex", "antigravity", "ollama", "qwen", "deepagents", "vibe", "opencode", "muse", "kimi", "grok"];

/**
 * How often the stand-in answered the page's question for the agents'
 * latest versions. A signed-in page asks on its own; the bridge would ask
 * the public registries, so the question never reaches it: the stand-in
 * answers that no version is published, and no update is offered.
 */
export const versionsStandIn = { answered: 0 };

/**
 * With `textScale` (1.5 for a system text size of 150 %), the page is drawn
 * at that scale and the browser's default fonts grow by it, as a desktop
 * with larger text gives them to the window.
 */
export async function openBrowser({ textScale } = {}) {
  const profile = mkdtempSync(join(process.env.SAVRUN_E2E_WORK ?? "/tmp", "chromium-"));
  if (textScale) {
    mkdirSync(join(profile, "Default"), { recursive: true });
    const webprefs = { default_font_size: Math.round(16 * textScale), default_fixed_font_size: Math.round(13 * textScale) };
    writeFileSync(join(profile, "Default", "Preferences"), JSON.stringify({ webkit: { webprefs } }));
  }
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: process.env.CHROMIUM ?? "/usr/bin/chromium",
    headless: true,
    chromiumSandbox: false,
    args: FLAGS,
    ...(textScale ? { deviceScaleFactor: textScale } : {}),
  });
  await context.route(/\/ipc\/latest_agent_versions$/, (route) => {
    versionsStandIn.answered += 1;
    return route.fulfill({
      status: 200,
      contentType: "application/json",
      body: JSON.stringify({ ok: true, value: AGENTS.map((agent) => ({ agent, version: null })) }),
    });
  });
  return context;
}

// A fresh browser on the bridge's page for a signed-in account whose first
// run counts as done, so the page goes straight to the main screens; `marks`
// are more local-storage entries set before the page's own code runs. With
// `calls`, the names of the page's native calls are pushed to it, and with
// `answered` the names of those whose answer has arrived. Resolves
// once the main screens are drawn; page errors gather in `problems`.
export async function openMainScreens(address, userId, { marks = {}, calls, answered, textScale } = {}) {
  const context = await openBrowser({ textScale });
  await context.addInitScript((entries) => {
    for (const [key, value] of Object.entries(entries)) window.localStorage.setItem(key, value);
  }, { [`savrun.arranque.v1:${userId}`]: "1", ...marks });
  const page = await context.newPage();
  const problems = [];
  page.on("pageerror", (err) => problems.push(`page error: ${err.message}`));
  if (calls) {
    page.on("request", (r) => {
      const path = new URL(r.url()).pathname;
      if (path.startsWith("/ipc/")) calls.push(decodeURIComponent(path.slice("/ipc/".length)));
    });
  }
  if (answered) {
    page.on("requestfinished", (r) => {
      const path = new URL(r.url()).pathname;
      if (path.startsWith("/ipc/")) answered.push(decodeURIComponent(path.slice("/ipc/".length)));
    });
  }
  await page.goto(address);
  await page.getByRole("button", { name: "Buscar" }).waitFor({ timeout: 30000 });
  return { context, page, problems };
}

/** `command` called from `page` through the bridge transport the page's own calls use; its JSON answer. */
export function callFromPage(page, command, args = {}) {
  return page.evaluate(
    async ([command, args]) => {
      const token = sessionStorage.getItem("savrun-bridge-token");
      const response = await fetch(`/ipc/${command}`, {
        method: "POST",
        headers: { Authorization: `Bearer ${token}`, "Content-Type": "application/json" },
        body: JSON.stringify(args),
      });
      return response.json();
    },
    [command, args],
  );
}

/**
 * Resolves once `locator`'s box has kept its place for `quietMs`: parts of a
 * screen that arrive on their own (a header's actions, a team choice, a
 * banner) move the controls below them, and a click while one moves can
 * press beside its target. Throws after `timeout`.
 */
export async function steadyBox(locator, { quietMs = 600, timeout = 20000 } = {}) {
  const until = Date.now() + timeout;
  let last = null;
  let since = Date.now();
  while (Date.now() < until) {
    const box = await locator.boundingBox({ timeout: Math.max(1, until - Date.now()) }).catch(() => null);
    const key = box ? [box.x, box.y, box.width, box.height].map(Math.round).join(",") : null;
    if (key === null || key !== last) {
      last = key;
      since = Date.now();
    } else if (Date.now() - since >= quietMs) {
      return;
    }
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  throw new Error(`steadyBox: ${locator} kept moving for ${timeout} ms`);
}

