// Headless Debian Chromium with a fresh profile, as every test here uses it.
import { mkdtempSync } from "node:fs";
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

export async function openBrowser() {
  const profile = mkdtempSync(join(process.env.SAVRUN_E2E_WORK ?? "/tmp", "chromium-"));
  return chromium.launchPersistentContext(profile, {
    executablePath: process.env.CHROMIUM ?? "/usr/bin/chromium",
    headless: true,
    chromiumSandbox: false,
    args: FLAGS,
  });
}
