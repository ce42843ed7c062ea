// The built-in team template in Chromium through savrun-bridge, signed in to
// an account made on the backend stand-in: the teams screen offers
// «Equipo de desarrollo», using it stores a draft and opens the team with
// its agents, and the template then recognises the stored version.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { signUpAndConfirm, skipWithoutBackend as skip, startBackendAndBridge } from "./backend.js";
import { openMainScreens } from "./browser.js";

let backend;
let context;
let page;
let problems = [];
const calls = [];

before(async () => {
  if (skip) return;
  backend = await startBackendAndBridge("team_template");
  const status = await signUpAndConfirm(backend);
  ({ context, page, problems } = await openMainScreens(backend.bridge.address, status.user.id, { calls }));
});

after(async () => {
  await context?.close();
  backend?.stop();
});

test("«Equipo de desarrollo» is stored as a draft with its agents, then offered to open", { skip }, async () => {
  await page.getByRole("button", { name: "Equipos de agentes" }).click();
  const card = page.getByRole("region", { name: "Plantillas" }).getByRole("article", { name: "Equipo de desarrollo" });
  await card.waitFor({ timeout: 30000 });
  await card.getByText("10 agentes · 1 flujo · Claude y Codex").waitFor({ timeout: 10000 });
  const use = card.getByRole("button", { name: "Usar plantilla Equipo de desarrollo" });
  await page.waitForFunction(
    () => !document.querySelector('button[aria-label="Usar plantilla Equipo de desarrollo"]')?.disabled,
    null,
    { timeout: 30000 },
  );
  await use.click();

  await page.getByText("Borrador v1 creado desde la plantilla «Equipo de desarrollo».").waitFor({ timeout: 30000 });
  const opened = page.getByRole("region", { name: "Equipo de desarrollo" });
  await opened.getByRole("tab", { name: "Agentes" }).click();
  await opened.getByRole("article", { name: "Líder" }).waitFor({ timeout: 30000 });
  assert.equal(await opened.getByRole("article").count(), 10);

  // The leader's card: its prompt and the clash line against the user's skills.
  const leader = opened.getByRole("article", { name: "Líder" });
  await leader.getByRole("button", { name: "Ver detalle de Líder" }).click();
  await leader.getByText("agents/lider/prompt.md").waitFor({ timeout: 10000 });
  await leader.getByText("Los choques se revisan contra tus skills y las de tus organizaciones. Abre un proyecto para revisar también las suyas.").waitFor({ timeout: 30000 });
  // Back on the list, the template recognises the stored draft.
  await page.getByRole("button", { name: "← Equipos de agentes" }).click();
  await card.getByText("Ya la usaste: «Equipo de desarrollo» tiene esta versión como v1 (borrador).").waitFor({ timeout: 30000 });
  assert.equal(await card.getByRole("button", { name: "Abrir equipo Equipo de desarrollo" }).count(), 1);
  assert.ok(calls.includes("db_request"), calls.join(", "));
  assert.ok(calls.includes("skills_list"), calls.join(", "));
  assert.deepEqual(problems, []);
});
