// The teams screen's failures as a user reads them, in Chromium through
// savrun-bridge signed in to an account on the backend stand-in, with every
// folder choice answered with a folder that is not a Dornell project: the
// import dialog says so in Spanish, never as a native code with its
// parameters.
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { signUpAndConfirm, skipWithoutBackend, startBackendAndBridge } from "./backend.js";
import { openMainScreens } from "./browser.js";

const skip = skipWithoutBackend;

let backend;
let context;
let page;
let problems = [];

before(async () => {
  if (skip) return;
  const work = mkdtempSync(join(process.env.SAVRUN_E2E_WORK ?? "/tmp", "equipos-error-"));
  const folder = join(work, "sin-proyecto");
  mkdirSync(folder);
  writeFileSync(join(folder, "README.md"), "No es un proyecto de Agent Dornell.\n");
  backend = await startBackendAndBridge("teams_errors", { bridgeArgs: ["--choose", folder] });
  const status = await signUpAndConfirm(backend);
  ({ context, page, problems } = await openMainScreens(backend.bridge.address, status.user.id, {}));
});

after(async () => {
  await context?.close();
  backend?.stop();
});

test("a folder that is not a Dornell project is refused in Spanish, without its native code", { skip }, async () => {
  await page.getByRole("button", { name: "Equipos de agentes" }).click();
  await page.getByText("Aún no tienes equipos").waitFor({ timeout: 30000 });
  await page.getByRole("button", { name: "Importar carpeta dornell/" }).first().click();
  const dialog = page.getByRole("dialog", { name: "Importar carpeta dornell/" });
  await dialog.getByRole("button", { name: "Elegir carpeta…" }).click();
  const text =
    "«sin-proyecto» no es un proyecto de Agent Dornell: no tiene project.json ni una subcarpeta dornell/ con él. Elige la carpeta dornell/ del proyecto o la carpeta del repo que la contiene.";
  await dialog.getByText(text, { exact: true }).waitFor({ timeout: 30000 });
  const shown = await dialog.textContent();
  assert.doesNotMatch(shown, /DORNELL_|params=|\[[A-Z_]+\]/);
  assert.deepEqual(problems, []);
});
