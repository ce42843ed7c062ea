// The Skills section as an organization's administrator meets it, in
// Chromium through savrun-bridge (whose folder picker answers with a fixture
// folder): a skill imported for the organization comes back from the sync
// as the organization's, its instructions open read only, a member of the
// organization sees it arrive, and taking it out of the organization leaves
// the administrator a personal copy.
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { randomBytes } from "node:crypto";
import { after, before, test } from "node:test";
import { signUpAndConfirm, skipWithoutBackend as skip, startBackendAndBridge } from "./backend.js";
import { openMainScreens } from "./browser.js";

let backend;
let context;
let page;
let problems = [];
let status;
let org;
let member;
let folder;

before(async () => {
  if (skip) return;
  folder = join(mkdtempSync(join(process.env.SAVRUN_E2E_WORK ?? "/tmp", "skill-fuente-")), "conciliar");
  mkdirSync(join(folder, "scripts"), { recursive: true });
  writeFileSync(join(folder, "SKILL.md"), "---\nname: Conciliación bancaria\ndescription: Al cerrar el mes\n---\n\n# Pasos\nCuadra los saldos.\n");
  writeFileSync(join(folder, "scripts", "cuadrar.sh"), "#!/bin/sh\necho ok\n");
  backend = await startBackendAndBridge("skillsection", { bridgeArgs: ["--choose", folder] });
  status = await signUpAndConfirm(backend);
  const identity = status.identity;
  const created = await backend.call("db_request", {
    req: { identity, method: "POST", table: "rpc/savrun_org_create", body: { org_name: "Equipo E2E" } },
  });
  assert.equal(created.ok, true, JSON.stringify(created));
  org = created.value;

  // A member of the organization, who talks to the backend directly.
  await backend.standInCall("POST", "/__test/settings", { autoconfirm: true });
  const email = `miembro-${randomBytes(4).toString("hex")}@example.test`;
  const signedUp = await backend.standInCall("POST", "/auth/v1/signup", { email, password: "clave-de-miembro-1" });
  member = signedUp.body.access_token;
  assert.ok(member, JSON.stringify(signedUp.body));
  const invited = await backend.call("db_request", {
    req: { identity, method: "POST", table: "rpc/savrun_org_invite", body: { org, invite_email: email, invite_role: "member" } },
  });
  assert.equal(invited.ok, true, JSON.stringify(invited));
  const accepted = await backend.standInCall("POST", "/rest/v1/rpc/savrun_org_accept", { invite: invited.value }, member);
  assert.equal(accepted.status, 200, JSON.stringify(accepted.body));

  ({ context, page, problems } = await openMainScreens(backend.bridge.address, status.user.id));
});

after(async () => {
  await context?.close();
  backend?.stop();
});

const memberRows = async () => {
  const read = await backend.standInCall("GET", "/rest/v1/savrun_org_skills?select=slug,name", undefined, member);
  assert.equal(read.status, 200, JSON.stringify(read.body));
  return read.body;
};

test("an organization skill is imported, read, seen by a member and taken back as the administrator's own", { skip }, async () => {
  await page.keyboard.press("Control+,");
  await page.getByRole("button", { name: "Skills", exact: true }).click({ timeout: 10000 });
  await page.getByText("Todavía no hay skills. Crea una o importa una carpeta con SKILL.md.").waitFor({ timeout: 20000 });

  await page.getByRole("button", { name: "Nueva skill" }).click();
  const dialog = page.getByRole("dialog", { name: "Nueva skill" });
  await dialog.getByLabel("Organización", { exact: true }).check();
  await dialog.getByRole("button", { name: "Elegir carpeta" }).click();
  await dialog.getByText("conciliar/").waitFor({ timeout: 10000 });
  assert.equal(await dialog.getByLabel(/^Nombre/).inputValue(), "Conciliación bancaria");
  assert.equal(await dialog.getByLabel(/^Cuándo usarla/).inputValue(), "Al cerrar el mes");
  await dialog.getByRole("button", { name: "Crear skill" }).click();
  await dialog.waitFor({ state: "detached", timeout: 30000 });

  // Back from the sync as the organization's, and no personal copy left.
  const group = page.getByRole("group", { name: "De organización · Equipo E2E" });
  await group.getByText("Conciliación bancaria").click({ timeout: 30000 });
  await page.getByText("Cuadra los saldos.").waitFor({ timeout: 10000 });
  await page.getByText("Solo lectura").waitFor();
  assert.equal(await page.getByRole("group", { name: "Mías" }).count(), 0);
  const data = join(backend.home, ".config", "Savrun");
  const copy = join(data, "skills-org", status.user.id, org, "conciliacion-bancaria");
  assert.equal(readFileSync(join(copy, "scripts", "cuadrar.sh"), "utf8"), "#!/bin/sh\necho ok\n");

  assert.deepEqual(await memberRows(), [{ slug: "conciliacion-bancaria", name: "Conciliación bancaria" }]);

  await page.getByRole("button", { name: "Quitar de la organización" }).click();
  await page.getByRole("alertdialog").getByRole("button", { name: "Quitar" }).click();
  await page.getByRole("group", { name: "Mías" }).getByText("Conciliación bancaria").waitFor({ timeout: 30000 });
  assert.deepEqual(await memberRows(), []);
  const kept = readFileSync(join(data, "skills-cuentas", status.user.id, "conciliacion-bancaria", "SKILL.md"), "utf8");
  assert.match(kept, /Cuadra los saldos\./);
  assert.deepEqual(problems, []);
});
