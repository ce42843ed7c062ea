// A new account's first run in Chromium through savrun-bridge: Codex and
// the code map's tool are already there, Claude Code is installed by the automatic install through
// the fake npm, Antigravity is left to a manual install; the set-up screen
// settles and leads to the done screen.
import assert from "node:assert/strict";
import { existsSync } from "node:fs";
import { dirname, join } from "node:path";
import { after, before, test } from "node:test";
import { signUpAndConfirm, skipWithoutBackend, startBackendAndBridge } from "./backend.js";
import { openBrowser } from "./browser.js";

const FAKES = join(dirname(process.env.SAVRUN_BRIDGE_BIN ?? "."), "tests");
const fake = (name) => join(FAKES, `fake_${name}`);
const skip = skipWithoutBackend || (!existsSync(fake("npm")) && "needs the fakes fake_npm and fake_codex built beside savrun-bridge");

let backend;
let context;
let page;
const problems = [];

before(async () => {
  if (skip) return;
  backend = await startBackendAndBridge("setup", {
    links: { npm: fake("npm"), codex: fake("codex"), graphify: fake("graphify"), "graphify-mcp": fake("graphify") },
  });
  await signUpAndConfirm(backend);
  context = await openBrowser();
  page = await context.newPage();
  page.on("pageerror", (err) => problems.push(`page error: ${err.message}`));
  await page.goto(backend.bridge.address);
});

after(async () => {
  await context?.close();
  backend?.stop();
});

const row = (name) => page.getByRole("listitem", { name, exact: true });

test("the set-up screen installs what is missing, settles and reaches the done screen", { skip }, async () => {
  await page.getByRole("heading", { name: "Preparando tu entorno" }).waitFor({ timeout: 30000 });
  const proceed = page.getByRole("button", { name: "Continuar" });
  await page.waitForFunction(
    () => !document.querySelector(".gate-actions .btn-primary")?.hasAttribute("disabled"),
    null,
    { timeout: 60000 },
  );
  assert.equal(await row("Claude").getAttribute("data-status"), "ready");
  assert.equal(await row("Codex").getByText("Conectado ✓").count(), 1);
  assert.equal(await row("Antigravity").getAttribute("data-status"), "manual");
  assert.equal(await row("Modelos locales").getAttribute("data-status"), "offered");
  assert.equal(await page.getByText("Todo preparado").count(), 1);

  await proceed.click();
  // Agents are usable and no general set-up is saved: the profile question comes first.
  await page.getByRole("heading", { name: "¿Para qué vas a usar Savrun?" }).waitFor({ timeout: 10000 });
  await page.getByRole("button", { name: "Ahora no" }).click();
  await page.getByRole("heading", { name: "Tu equipo está listo" }).waitFor({ timeout: 10000 });
  assert.equal(
    await page
      .getByText("Conecta cada agente con tu cuenta para usar tus suscripciones. También puedes hacerlo después desde Ajustes.")
      .count(),
    1,
  );
  await page.getByRole("button", { name: "Empezar" }).click();
  await page.getByRole("button", { name: "Buscar" }).waitFor({ timeout: 30000 });
  assert.deepEqual(problems, []);
});
