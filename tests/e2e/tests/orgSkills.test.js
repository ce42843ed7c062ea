// An organization skill over savrun-bridge's HTTP calls: its administrator
// publishes a personal skill, the sync copies it into the account's
// organization folder, and keeping it brings it back as a personal skill.
import assert from "node:assert/strict";
import { existsSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { signUpAndConfirm, skipWithoutBackend as skip, startBackendAndBridge } from "./backend.js";

let backend;
let status;

before(async () => {
  if (skip) return;
  backend = await startBackendAndBridge("orgskills");
  status = await signUpAndConfirm(backend);
});

after(() => {
  backend?.stop();
});

test("a published skill is synced into the organization folder and kept as a personal one", { skip }, async () => {
  const identity = status.identity;
  const data = join(backend.home, ".config", "Savrun");
  const created = await backend.call("db_request", {
    req: { identity, method: "POST", table: "rpc/savrun_org_create", body: { org_name: "Equipo E2E" } },
  });
  assert.equal(created.ok, true, JSON.stringify(created));
  const org = created.value;

  const saved = await backend.call("skill_save", {
    dir: null,
    scope: "me",
    name: "Conciliación",
    description: "Al cerrar el mes",
    body: "Cuadra los saldos.",
    agents: ["claude"],
    identity,
  });
  assert.deepEqual(saved, { ok: true, value: null });
  const manifest = readFileSync(join(data, "skills-cuentas", identity.userId, "conciliacion", "SKILL.md"), "utf8");

  assert.deepEqual(await backend.call("org_skill_publish", { org, id: "me:conciliacion", dir: null, identity }), {
    ok: true,
    value: null,
  });
  assert.deepEqual(await backend.call("org_skill_publish", { org: `{${org}}`, id: "me:conciliacion", identity }), {
    ok: false,
    error: "[SKILLS_ORG_INVALID] Organización no válida",
  });

  assert.deepEqual(await backend.call("org_skills_sync", { identity }), { ok: true, value: 1 });
  const copy = join(data, "skills-org", identity.userId, org, "conciliacion", "SKILL.md");
  assert.equal(readFileSync(copy, "utf8"), manifest);
  assert.ok(existsSync(join(data, "skills-org-state-v1", identity.userId, org, "conciliacion.json")));

  // Something of that name already there: nothing written.
  assert.deepEqual(await backend.call("org_skill_keep", { org, slugName: "conciliacion", identity }), { ok: true, value: false });
  assert.deepEqual(await backend.call("skill_remove", { dir: null, id: "me:conciliacion", identity }), { ok: true, value: null });
  assert.deepEqual(await backend.call("org_skill_keep", { org, slugName: "conciliacion", identity }), { ok: true, value: true });
  assert.equal(readFileSync(join(data, "skills-cuentas", identity.userId, "conciliacion", "SKILL.md"), "utf8"), manifest);
  assert.deepEqual(await backend.call("org_skill_keep", { org, slugName: "otra", identity }), {
    ok: false,
    error: "[SKILLS_ORG_GONE] Esa skill ya no está en la organización",
  });
});
