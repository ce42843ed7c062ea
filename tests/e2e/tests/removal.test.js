// Removing Claude from "Agentes y modelos" in Chromium through savrun-bridge,
// signed in to an account on the backend stand-in. Claude is installed the
// npm way in the private HOME (<HOME>/.local/bin/claude links into
// <HOME>/.local/lib/node_modules) and the fake npm comes first on the PATH,
// so "Quitar y desinstalar" runs an npm uninstall against that prefix.
import assert from "node:assert/strict";
import { existsSync, mkdirSync, readFileSync, realpathSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { after, describe, before, test } from "node:test";
import { signUpAndConfirm, skipWithoutBackend, startBackendAndBridge } from "./backend.js";
import { openMainScreens } from "./browser.js";

const FAKES = join(dirname(process.env.SAVRUN_BRIDGE_BIN ?? "."), "tests");
const fakeNpm = join(FAKES, "fake_npm");
const skip = skipWithoutBackend || (!existsSync(fakeNpm) && "needs fake_npm built beside savrun-bridge");

const PACKAGE = "@anthropic-ai/claude-code";
const PACKAGE_DIR = join(".local", "lib", "node_modules", PACKAGE);

// A bridge and a signed-in page with Claude installed through npm; `npm`
// is the fake's script (npm.json beside its link).
async function openScreen(name, npm) {
  const backend = await startBackendAndBridge(name, {
    // Relative, as npm makes it: the home folder is only known once made.
    links: { npm: fakeNpm, claude: join("..", "lib", "node_modules", PACKAGE, "cli.js") },
  });
  const bin = join(backend.home, ".local", "bin");
  const packageDir = join(backend.home, PACKAGE_DIR);
  mkdirSync(packageDir, { recursive: true });
  writeFileSync(join(packageDir, "cli.js"), '#!/bin/sh\necho "2.0.0 (Claude Code)"\n', { mode: 0o755 });
  writeFileSync(join(bin, "npm.json"), JSON.stringify(npm));

  const status = await signUpAndConfirm(backend);
  // The automatic installs and updates count as done, so the fake npm hears
  // only the removal.
  const automatic = ["claude", "codex", "antigravity"];
  const { context, page, problems } = await openMainScreens(backend.bridge.address, status.user.id, {
    marks: {
      "savrun.autoinstall.v1": JSON.stringify(automatic),
      "savrun.autoupdate.v1": JSON.stringify(Object.fromEntries(automatic.map((a) => [a, Date.now()]))),
    },
  });

  const agents = () => page.getByRole("navigation", { name: "Agentes" });
  const claudeRow = () => agents().getByRole("button", { name: /^Claude\b/ });
  const dialog = () => page.getByRole("dialog", { name: "Quitar Claude" });

  /** Settings → "Agentes y modelos" → Claude → "Quitar agente…" → "Quitar y desinstalar", with the plan checked. */
  async function removeAndUninstall() {
    await page.keyboard.press("Control+,");
    await page.getByRole("button", { name: "Agentes y modelos" }).click();
    await claudeRow().click();
    await page.getByRole("region", { name: "Claude", exact: true }).getByRole("button", { name: "Quitar agente…" }).click();
    await dialog().waitFor({ timeout: 10000 });
    const uninstalls = dialog().getByRole("list", { name: "Lo que se desinstala" });
    await uninstalls.waitFor({ timeout: 30000 });
    assert.deepEqual(await uninstalls.getByRole("listitem").allTextContents(), [`Se desinstala con npm (${PACKAGE})`]);
    await dialog().getByRole("radio", { name: /Quitar y desinstalar/ }).check();
    await dialog().getByRole("button", { name: "Quitar y desinstalar", exact: true }).click();
  }

  // The uninstalls npm was asked for (the inventory's `npm view` of the npx adapters' pinned versions aside).
  const npmCalls = () =>
    existsSync(join(bin, "npm.log"))
      ? readFileSync(join(bin, "npm.log"), "utf8")
          .trim()
          .split("\n")
          .filter(Boolean)
          .map((l) => JSON.parse(l))
          .filter((args) => args[0] !== "view")
      : [];
  // The prefix npm installed into, as the bridge reads it from the resolved link.
  const prefix = realpathSync(join(backend.home, ".local"));

  async function close() {
    await context?.close();
    backend.stop();
  }
  return { page, problems, agents, claudeRow, dialog, removeAndUninstall, npmCalls, prefix, packageDir, close };
}

describe("removing and uninstalling Claude", { skip }, () => {
  let s;
  before(async () => {
    if (skip) return;
    s = await openScreen("removal", {});
  });
  after(async () => s?.close());

  test("npm uninstalls the package from its prefix, the dialog closes and Claude leaves the list", async () => {
    await s.removeAndUninstall();
    await s.dialog().waitFor({ state: "detached", timeout: 30000 });

    assert.deepEqual(s.npmCalls(), [["uninstall", "-g", "--prefix", s.prefix, PACKAGE]]);
    assert.equal(existsSync(s.packageDir), false);
    // Removed: out of the list, and the detail no longer shows Claude.
    await s.claudeRow().waitFor({ state: "detached", timeout: 10000 });
    assert.equal(await s.page.getByRole("region", { name: "Claude", exact: true }).count(), 0);
    assert.equal(await s.page.getByRole("alert").count(), 0);
    assert.deepEqual(s.problems, []);
  });
});

describe("an npm uninstall that fails", { skip }, () => {
  let s;
  before(async () => {
    if (skip) return;
    s = await openScreen("removal_fails", {
      err: "npm error code EACCES\nnpm error path /usr/lib/node_modules/@anthropic-ai\n",
      exit: 1,
    });
  });
  after(async () => s?.close());

  test("keeps the dialog open with one alert carrying npm's output", async () => {
    await s.removeAndUninstall();
    await s.dialog().getByText("Claude se quitó de Savrun.", { exact: true }).waitFor({ timeout: 30000 });

    const alerts = s.dialog().getByRole("alert");
    assert.deepEqual(await alerts.allTextContents(), [
      "No se pudo completar: npm error code EACCES\nnpm error path /usr/lib/node_modules/@anthropic-ai",
    ]);
    assert.deepEqual(s.npmCalls(), [["uninstall", "-g", "--prefix", s.prefix, PACKAGE]]);
    // npm failed, so its package is still there.
    assert.equal(existsSync(join(s.packageDir, "cli.js")), true);

    await s.dialog().getByRole("button", { name: "Cerrar" }).click();
    await s.dialog().waitFor({ state: "detached", timeout: 10000 });
    // Savrun's side of the removal happened all the same.
    await s.claudeRow().waitFor({ state: "detached", timeout: 10000 });
    assert.deepEqual(s.problems, []);
  });
});
