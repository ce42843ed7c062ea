// The main screens in Chromium through savrun-bridge, signed in to an
// account made on the backend stand-in: the palette's shortcut, and the
// own-key confirmation answered with Escape.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { signUpAndConfirm, skipWithoutBackend as skip, startBackendAndBridge } from "./backend.js";
import { openMainScreens, versionsStandIn } from "./browser.js";

let backend;
let context;
let page;
let problems = [];
const calls = [];

before(async () => {
  if (skip) return;
  // Claude Code installed, so its own-key card is offered.
  backend = await startBackendAndBridge("signed_in", {
    programs: { claude: '#!/bin/sh\necho "2.0.0 (Claude Code)"\n' },
  });
  const status = await signUpAndConfirm(backend);
  ({ context, page, problems } = await openMainScreens(backend.bridge.address, status.user.id, { calls }));
});

after(async () => {
  await context?.close();
  backend?.stop();
});

const palette = () => page.getByRole("dialog", { name: "Paleta de comandos" });

test("the agents' latest versions the page asks for on its own are answered by the stand-in", { skip }, async () => {
  for (let i = 0; i < 100 && versionsStandIn.answered === 0; i++) await page.waitForTimeout(100);
  assert.ok(calls.includes("latest_agent_versions"), calls.join(", "));
  assert.ok(versionsStandIn.answered > 0);
});

test("Ctrl+K opens the palette, with the focus in its field, and closes it", { skip }, async () => {
  await page.keyboard.press("Control+k");
  await palette().waitFor({ timeout: 10000 });
  assert.equal(
    await page.evaluate(() => document.activeElement?.getAttribute("aria-label")),
    "Busca un comando o en tu historial",
  );
  await page.keyboard.press("Control+k");
  await palette().waitFor({ state: "detached", timeout: 10000 });
  assert.deepEqual(problems, []);
});

test("the own-key question answers no on Escape and gives the focus back", { skip }, async () => {
  await page.keyboard.press("Control+,");
  await page.getByRole("button", { name: "Agentes y modelos" }).click();
  await page.getByRole("navigation", { name: "Agentes" }).getByRole("button", { name: /^Claude\b/ }).click();
  const card = page.getByRole("region", { name: "API propia de Claude" });
  await card.getByRole("button", { name: "Usar mi API key" }).click();
  await card.getByLabel("API key de Anthropic").fill("sk-ant-e2e-123456789");
  const save = card.getByRole("button", { name: "Guardar", exact: true });
  await save.click();

  const question = page.getByRole("alertdialog", { name: "¿Usar tu API key con Claude?" });
  await question.waitFor({ timeout: 10000 });
  // A dangerous question starts on its cancel button.
  assert.equal(await page.evaluate(() => document.activeElement?.textContent), "Cancelar");
  await page.keyboard.press("Escape");
  await question.waitFor({ state: "detached", timeout: 10000 });

  // No: nothing stored, the form still open, the focus back on the button that asked.
  assert.equal(await page.evaluate(() => document.activeElement?.textContent), "Guardar");
  assert.equal(await save.evaluate((el) => el === document.activeElement), true);
  assert.equal(await card.getByLabel("API key de Anthropic").inputValue(), "sk-ant-e2e-123456789");
  assert.equal(await card.getByText("Con tu suscripción").count(), 1);
  assert.equal(calls.includes("agent_api_key_set"), false);
  assert.deepEqual(problems, []);
});
