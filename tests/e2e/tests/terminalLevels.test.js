// The project's terminal levels in Chromium through savrun-bridge, signed in
// to an account on the backend stand-in with Claude and Codex installed:
// beside Claude's and Codex's level choices stands what each terminal really enforces
// on this platform, and a project exception is kept and shown as such.
import assert from "node:assert/strict";
import { mkdtempSync } from "node:fs";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { insertRow, signUpAndConfirm, skipWithoutBackend as skip, startBackendAndBridge } from "./backend.js";
import { openMainScreens } from "./browser.js";
import { uiModule } from "./uiModule.js";

// Installed programs that answer only their version.
const versionOnly = (version) => `#!/bin/sh\n[ "$1" = --version ] && echo "${version}"\nexit 0\n`;

let backend;
let context;
let page;
let problems = [];
let rows;

before(async () => {
  if (skip) return;
  ({ TERMINAL_EXPLANATION_ROWS: rows } = await uiModule("test/terminalExplanations.ts"));
  backend = await startBackendAndBridge("terminal_levels", { programs: { claude: versionOnly("2.0.0 (Claude Code)"), codex: versionOnly("codex-cli 0.50.0") } });
  const status = await signUpAndConfirm(backend);
  const dir = mkdtempSync(join(process.env.SAVRUN_E2E_WORK ?? "/tmp", "terminal-"));
  await insertRow(backend, status, "savrun_projects", { name: "Terminal E2E", path: dir, device_id: status.device.id, brief: "" });
  ({ context, page, problems } = await openMainScreens(backend.bridge.address, status.user.id));
  await page.getByRole("button", { name: "Terminal E2E", exact: true }).click({ timeout: 30000 });
  await page.keyboard.press("Control+,");
  await page.getByRole("button", { name: "Proyecto", exact: true }).click({ timeout: 10000 });
  await page.getByRole("button", { name: "Verificación" }).click({ timeout: 10000 });
});

after(async () => {
  await context?.close();
  backend?.stop();
});

const row = (name) => page.locator(".settings-row").filter({ has: page.getByRole("combobox", { name: `Terminal de ${name} en este proyecto` }) });

test("Claude's and Codex's level choices show what their terminals enforce", { skip }, async () => {
  for (const id of ["claude", "codex"]) {
    const [, name, text] = rows.find(([agent]) => agent === id);
    await row(name).getByText(text, { exact: true }).waitFor({ timeout: 30000 });
  }
  // Only they take a level (the adapter agents npx makes installed have no row here).
  assert.equal(await page.getByRole("combobox", { name: /^Terminal de / }).count(), 2);
  // Windows' sandbox lets the network through; this platform's does not, and the text says so.
  assert.equal(await page.getByText(/sandbox de Windows/).count(), 0);
  assert.deepEqual(problems, []);
});

test("a project exception is kept beside the explanation", { skip }, async () => {
  const choice = page.getByRole("combobox", { name: "Terminal de Claude en este proyecto" });
  await choice.selectOption("network");
  await row("Claude").getByText("Excepción de este proyecto").waitFor({ timeout: 10000 });
  const [, , text] = rows.find(([agent]) => agent === "claude");
  await row("Claude").getByText(text, { exact: true }).waitFor({ timeout: 10000 });
  assert.equal(await row("Codex").getByText("Excepción de este proyecto").count(), 0);
  assert.deepEqual(problems, []);
});
