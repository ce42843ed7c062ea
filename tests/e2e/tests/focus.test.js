// The keyboard focus as a keyboard user meets it, in Chromium through
// savrun-bridge: an action whose control goes away leaves the focus on the
// new screen's first field (never on the page's body, where the next Tab
// would start at the title bar), a new thread puts it in the composer, and
// the page's first stop is a link that skips to the main area.
import assert from "node:assert/strict";
import { existsSync, mkdtempSync } from "node:fs";
import { dirname, join } from "node:path";
import { after, before, test } from "node:test";
import { insertRow, skipWithoutBackend, startBridgeWithAgentFakes } from "./backend.js";
import { openBrowser, openMainScreens } from "./browser.js";

const FAKES = join(dirname(process.env.SAVRUN_BRIDGE_BIN ?? "."), "tests");
const fake = (name) => join(FAKES, `fake_${name}`);
const skip =
  skipWithoutBackend ||
  (!["claude", "codex", "npm", "graphify"].every((f) => existsSync(fake(f))) &&
    "needs the fakes fake_claude, fake_codex, fake_npm and fake_graphify built beside savrun-bridge");

let backend;
let status;
const contexts = [];

/** What has the focus: its role-ish name, or "body". */
const focused = (page) =>
  page.evaluate(() => {
    const el = document.activeElement;
    if (!el || el === document.body) return "body";
    return el.getAttribute("aria-label") || el.textContent.replace(/\s+/g, " ").trim().slice(0, 60) || el.tagName;
  });

async function focusSettles(page, wanted, what) {
  let now = "";
  for (let i = 0; i < 60; i++) {
    now = await focused(page);
    if (wanted(now)) return now;
    await page.waitForTimeout(100);
  }
  assert.fail(`${what}: the focus is on «${now}»`);
}

before(async () => {
  if (skip) return;
  ({ backend, status } = await startBridgeWithAgentFakes("focus", fake, { version: "2.0.0 (Claude Code)", runs: [] }));
  const folder = mkdtempSync(join(process.env.SAVRUN_E2E_WORK ?? "/tmp", "foco-"));
  const project = await insertRow(backend, status, "savrun_projects", { name: "Foco", path: folder, device_id: status.device.id, brief: "" });
  await insertRow(backend, status, "savrun_threads", { project_id: project.id, title: "Primer hilo" });
});

after(async () => {
  for (const context of contexts) await context.close();
  backend?.stop();
});

test("a button that takes its screen away leaves the focus on the next screen, not on the page", { skip }, async () => {
  const context = await openBrowser();
  contexts.push(context);
  const page = await context.newPage();
  await page.goto(backend.bridge.address);
  await page.getByRole("heading", { name: "Preparando tu entorno" }).waitFor({ timeout: 30000 });
  const onward = page.getByRole("button", { name: "Seguir en segundo plano" });
  await page.waitForFunction(() => !document.querySelector(".gate-actions .btn-primary")?.hasAttribute("disabled"), null, { timeout: 60000 });
  await onward.focus();
  await page.keyboard.press("Enter");
  const now = await focusSettles(page, (f) => f !== "body" && f !== "Seguir en segundo plano", "after «Seguir en segundo plano»");
  // Whatever the next screen is, the focus is inside it, not in the title bar.
  const inTitleBar = await page.evaluate(() => document.activeElement?.closest(".titlebar") !== null);
  assert.equal(inTitleBar, false, now);
});

test("Nuevo hilo and Ctrl+N put the focus in the composer; the page's first Tab stop is a skip link to it", { skip }, async () => {
  const { context, page, problems } = await openMainScreens(backend.bridge.address, status.user.id);
  contexts.push(context);
  await page.getByRole("button", { name: "Foco", exact: true }).click({ timeout: 30000 });
  await page.locator("button.thread-open").first().click({ timeout: 10000 });
  await page.getByRole("textbox", { name: "Mensaje" }).waitFor({ timeout: 20000 });

  const newThread = page.getByRole("button", { name: "Nuevo hilo" }).first();
  await newThread.focus();
  await page.keyboard.press("Enter");
  await focusSettles(page, (f) => f === "Mensaje", "after «Nuevo hilo»");

  await page.locator("button.thread-open").first().click();
  await page.evaluate(() => document.activeElement?.blur());
  await page.keyboard.press("Control+n");
  await focusSettles(page, (f) => f === "Mensaje", "after Ctrl+N");

  // The page's first Tab stop is the skip link, which leads to the main area's first field.
  const first = await page.evaluate(() => {
    const stop = [...document.querySelectorAll("a[href], button, input, select, textarea, [tabindex]")].find(
      (el) => !el.disabled && el.tabIndex >= 0,
    );
    return stop?.textContent.trim();
  });
  assert.equal(first, "Saltar al contenido principal");
  await page.getByRole("link", { name: "Saltar al contenido principal" }).focus();
  await page.keyboard.press("Enter");
  await focusSettles(page, (f) => f === "Mensaje", "after the skip link");
  assert.deepEqual(problems, []);
});
