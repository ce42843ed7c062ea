// The start gate's first screen and the frame around it, in Chromium against
// savrun-bridge with a fresh HOME and no backend configured.
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { after, before, test } from "node:test";
import { bridgeUrl, openBrowser } from "./browser.js";

const ARTIFACTS = join(dirname(fileURLToPath(import.meta.url)), "..", "test-results", "artifacts");
let context;
before(async () => {
  context = await openBrowser();
});
after(async () => {
  await context?.close();
});

async function openPage() {
  const page = await context.newPage();
  const problems = [];
  page.on("pageerror", (err) => problems.push(`page error: ${err.message}`));
  const accountStatus = page.waitForResponse((r) => new URL(r.url()).pathname === "/ipc/account_status", {
    timeout: 20000,
  });
  await page.goto(bridgeUrl());
  return { page, problems, accountStatus: await accountStatus };
}

test("with no backend configured the gate asks to connect the database", async () => {
  const { page, problems, accountStatus } = await openPage();
  // The default build has no hosted backend and the test HOME chose no local
  // one: the account status says so and the gate shows the database help.
  const answer = await accountStatus.json();
  assert.equal(answer.ok, true);
  assert.equal(answer.value.configured, false);
  assert.equal(answer.value.user, null);

  await page.getByText("Conecta la base de datos").first().waitFor({ timeout: 20000 });
  assert.deepEqual(problems, []);
  await page.close();
});

test("the database help leads to the backend chooser, whose Supabase local opens the local set-up", async () => {
  const { page, problems } = await openPage();
  const card = page.getByRole("region", { name: "Conecta la base de datos" });
  await card.waitFor({ timeout: 20000 });
  // The card keeps its retry beside the new way out.
  assert.equal(await card.getByRole("button", { name: "Reintentar" }).count(), 1);
  await card.getByRole("button", { name: "Elegir dónde se guardan tus datos" }).click();
  // The application loads for the chooser and opens it in its dialog.
  const dialog = page.getByRole("dialog", { name: "Dónde se guardan tus datos" });
  const chooser = dialog.getByRole("combobox", { name: "Dónde viven tus datos" });
  await chooser.waitFor({ timeout: 20000 });
  assert.equal(await chooser.inputValue(), "cloud");
  const asked = page.waitForResponse((r) => new URL(r.url()).pathname === "/ipc/local_sb_status", { timeout: 20000 });
  await chooser.selectOption("local");
  const panel = dialog.getByRole("region", { name: "Supabase local en este equipo" });
  await panel.waitFor({ timeout: 20000 });
  const status = await (await asked).json();
  assert.equal(status.ok, true, JSON.stringify(status));
  // Once the bridge has answered, the panel shows its set-up, not the check.
  await page.waitForFunction(
    () => !document.querySelector('[aria-label="Supabase local en este equipo"]')?.textContent?.includes("Revisando Docker"),
    undefined,
    { timeout: 20000 },
  );
  assert.doesNotMatch(await panel.textContent(), /no está soportado/);
  assert.equal(await dialog.getByRole("button", { name: "Ya tengo uno: conectar manualmente" }).count(), 1);
  mkdirSync(ARTIFACTS, { recursive: true });
  await page.screenshot({ path: join(ARTIFACTS, "primer-arranque-origen-1280x800.png") });
  assert.deepEqual(problems, []);
  await page.close();
});

test("the title bar's window buttons are refused by the bridge without breaking the page", async () => {
  const { page, problems } = await openPage();
  for (const label of ["Minimizar", "Maximizar", "Cerrar"]) {
    assert.equal(await page.getByRole("button", { name: label, exact: true }).count(), 1, label);
  }
  const refused = page.waitForResponse(
    (r) => decodeURIComponent(new URL(r.url()).pathname).startsWith("/ipc/plugin:window|"),
    { timeout: 20000 },
  );
  await page.getByRole("button", { name: "Minimizar", exact: true }).click();
  const answer = await (await refused).json();
  assert.equal(answer.ok, false);
  assert.match(answer.error, /^Command plugin:window\|minimize is not available in savrun-bridge$/);
  // The gate's screens carry no status bars, so the refusal is kept by the
  // frame without being drawn; the page goes on working.
  await page.getByRole("button", { name: "Cerrar", exact: true }).click();
  await page.getByRole("button", { name: "Reintentar" }).waitFor({ timeout: 20000 });
  assert.equal(await page.locator("header.titlebar").count(), 1);
  assert.deepEqual(problems, []);
  await page.close();
});

test("at the gate Ctrl+K and Ctrl+, open nothing: the palette and settings need a ready account", async () => {
  const { page, problems } = await openPage();
  await page.getByRole("button", { name: "Reintentar" }).waitFor({ timeout: 20000 });
  await page.keyboard.press("Control+k");
  await page.keyboard.press("Control+,");
  // Give the frame a chance to draw whatever the keys asked for.
  await page.waitForTimeout(500);
  assert.equal(await page.getByRole("textbox", { name: "Busca un comando o en tu historial" }).count(), 0);
  assert.equal(await page.getByRole("dialog").count(), 0);
  // Nothing at the gate opens the shared confirmation dialog either.
  assert.equal(await page.getByRole("alertdialog").count(), 0);
  assert.equal(await page.getByRole("button", { name: "Reintentar" }).count(), 1);
  assert.deepEqual(problems, []);
  await page.close();
});

test("on a dark system the root is dark before the page's own scripts have drawn anything", async () => {
  const page = await context.newPage();
  const problems = [];
  page.on("pageerror", (err) => problems.push(`page error: ${err.message}`));
  await page.emulateMedia({ colorScheme: "dark" });
  await page.addInitScript(() => {
    document.addEventListener(
      "DOMContentLoaded",
      () => {
        window.__themeAtLoad = document.documentElement.getAttribute("data-theme");
      },
      { once: true },
    );
  });
  await page.goto(bridgeUrl());
  await page.getByRole("button", { name: "Reintentar" }).waitFor({ timeout: 20000 });
  assert.equal(await page.evaluate(() => window.__themeAtLoad), "dark");
  assert.equal(await page.evaluate(() => document.documentElement.getAttribute("data-theme")), "dark");
  assert.deepEqual(problems, []);
  await page.close();
});
