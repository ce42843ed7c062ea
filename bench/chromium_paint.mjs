// Headless Chromium against one savrun-bridge: first contentful paint and
// main-thread time of the app's page and of a tiny page from the same
// origin, each in a fresh profile, and the first contentful paint of a second
// load of each in a warm browser (same profile, its cache filled by a first
// load), N rounds. Prints one JSON line.
//
//   node chromium_paint.mjs <bridge url with #token> <tiny page path> <rounds>
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createRequire } from "node:module";

const require = createRequire(join(process.env.SAVRUN_E2E_MODULES, "x.js"));
const { chromium } = require("playwright-core");

const [appUrl, tinyPath, roundsText] = process.argv.slice(2);
const rounds = Number(roundsText ?? 5);
const origin = new URL(appUrl).origin;

async function measure(url, warm) {
  const profile = mkdtempSync(join(tmpdir(), "savrun-bench-chromium-"));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: process.env.CHROMIUM ?? "/usr/bin/chromium",
    headless: true,
    chromiumSandbox: false,
    viewport: { width: 1280, height: 820 },
    args: ["--no-sandbox", "--disable-gpu", "--disable-background-networking", "--disable-component-update",
           "--disable-sync", "--no-first-run", "--disable-quic"],
  });
  try {
    let page = context.pages()[0] ?? (await context.newPage());
    if (warm) {
      await page.goto(url, { waitUntil: "load" });
      await page.waitForTimeout(500);
      await page.close();
      page = await context.newPage();
    }
    const cdp = await context.newCDPSession(page);
    await cdp.send("Performance.enable");
    await page.goto(url, { waitUntil: "load" });
    await page.waitForTimeout(1500);
    const fcp = await page.evaluate(() => {
      const entry = performance.getEntriesByName("first-contentful-paint")[0];
      return entry ? entry.startTime : null;
    });
    const { metrics } = await cdp.send("Performance.getMetrics");
    const task = metrics.find((m) => m.name === "TaskDuration")?.value ?? null;
    return { fcp, mainThreadMs: task === null ? null : task * 1000 };
  } finally {
    await context.close();
    rmSync(profile, { recursive: true, force: true });
  }
}

const out = { app: [], tiny: [], appWarm: [], tinyWarm: [] };
for (let i = 0; i < rounds; i++) {
  out.app.push(await measure(appUrl, false));
  out.tiny.push(await measure(origin + tinyPath, false));
  out.appWarm.push(await measure(appUrl, true));
  out.tinyWarm.push(await measure(origin + tinyPath, true));
}
console.log(JSON.stringify(out));
