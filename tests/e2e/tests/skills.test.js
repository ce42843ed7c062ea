// A personal skill saved and listed over savrun-bridge's HTTP calls, signed
// in to an account made on the backend stand-in.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { signUpAndConfirm, skipWithoutBackend as skip, startBackendAndBridge } from "./backend.js";

let backend;
let status;

before(async () => {
  if (skip) return;
  backend = await startBackendAndBridge("skills");
  status = await signUpAndConfirm(backend);
});

after(() => {
  backend?.stop();
});

const manifest =
  '---\nname: "Pruebas"\ndescription: "Antes de publicar"\nagents: [claude, codex]\n---\n\nCorre las pruebas.\n';

test("skill_save writes the manifest that skills_list then shows", { skip }, async () => {
  const identity = status.identity;
  const saved = await backend.call("skill_save", {
    dir: null,
    scope: "me",
    name: "Pruebas",
    description: "Antes de publicar",
    body: "Corre las pruebas.",
    agents: ["claude", "codex"],
    identity,
  });
  assert.deepEqual(saved, { ok: true, value: null });
  const file = join(backend.home, ".config", "Savrun", "skills-cuentas", identity.userId, "pruebas", "SKILL.md");
  assert.equal(readFileSync(file, "utf8"), manifest);

  const listed = await backend.call("skills_list", { dir: null, identity });
  assert.equal(listed.ok, true, JSON.stringify(listed));
  assert.deepEqual(listed.value, [
    {
      id: "me:pruebas",
      name: "Pruebas",
      description: "Antes de publicar",
      agents: ["claude", "codex"],
      scope: "me",
      agentPath: "savrun-skill:/pruebas/SKILL.md",
      files: [["SKILL.md", Buffer.byteLength(manifest)]],
    },
  ]);
  assert.deepEqual(Object.keys(listed.value[0]), ["id", "name", "description", "agents", "scope", "agentPath", "files"]);

  const again = await backend.call("skill_save", {
    dir: null,
    scope: "org",
    name: "¡¡!!",
    description: "d",
    body: "b",
    agents: [],
    identity,
  });
  assert.deepEqual(again, { ok: false, error: "[SKILLS_SCOPE_INVALID] Alcance no válido" });
});
