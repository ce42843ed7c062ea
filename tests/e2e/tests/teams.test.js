// The teams screen in Chromium through savrun-bridge, signed in to an
// account on the backend stand-in, with the fake Claude and Codex first on
// PATH and every folder choice answered with a repository that holds a
// Dornell project: the project is imported as a team, its engines are set,
// its draft is activated, and the version is exported back into the same
// folder with its engines file, whose read-back gives the version's digest.
import assert from "node:assert/strict";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { after, before, test } from "node:test";
import { selectRows, signUpAndConfirm, skipWithoutBackend, startBackendAndBridge } from "./backend.js";
import { openMainScreens } from "./browser.js";
import { uiModule } from "./uiModule.js";

const FAKES = join(dirname(process.env.SAVRUN_BRIDGE_BIN ?? "."), "tests");
const fake = (name) => join(FAKES, `fake_${name}`);
const skip = skipWithoutBackend || (!existsSync(fake("claude")) && "needs the fakes built beside savrun-bridge");

/** The front end's test bundle of a Dornell project, as path → text. */
const baseBundle = async () => (await uiModule("teams/testing/dornellBundle.ts")).conjuntoBase();

let backend;
let context;
let page;
let problems = [];
let status;
let repo;
const calls = [];

const rows = (table, query) => selectRows(backend, status, table, query);

before(async () => {
  if (skip) return;
  repo = mkdtempSync(join(process.env.SAVRUN_E2E_WORK ?? "/tmp", "equipos-"));
  const bundle = await baseBundle();
  // The folder reader takes only ".json" and ".md" files: a project whose migrations are SQL files cannot come in.
  delete bundle["migrations/001.sql"];
  bundle["project.json"] = bundle["project.json"].replace(/"migration_paths": \[[^\]]*\]/, '"migration_paths": []');
  // A name with markup: drawn as text.
  bundle["project.json"] = bundle["project.json"].replace('"name": "Equipo web"', '"name": "Equipo <b>web</b>"');
  for (const [path, text] of Object.entries(bundle)) {
    mkdirSync(dirname(join(repo, "dornell", path)), { recursive: true });
    writeFileSync(join(repo, "dornell", path), text);
  }
  backend = await startBackendAndBridge("teams", { links: { claude: fake("claude"), codex: fake("codex") }, bridgeArgs: ["--choose", repo] });
  const bin = join(backend.home, ".local", "bin");
  writeFileSync(join(bin, "claude.json"), JSON.stringify({ version: "2.0.0 (Claude Code)" }));
  writeFileSync(join(bin, "codex.json"), JSON.stringify({ version: "codex-cli 0.50.0" }));
  status = await signUpAndConfirm(backend);
  ({ context, page, problems } = await openMainScreens(backend.bridge.address, status.user.id, { calls }));
});

after(async () => {
  await context?.close();
  backend?.stop();
});

test("a Dornell folder is imported, configured, activated and exported back with its engines file", { skip }, async () => {
  await page.getByRole("button", { name: "Equipos de agentes" }).click();
  await page.getByText("Aún no tienes equipos").waitFor({ timeout: 30000 });

  // Import.
  await page.getByRole("button", { name: "Importar carpeta dornell/" }).first().click();
  const importDialog = page.getByRole("dialog", { name: "Importar carpeta dornell/" });
  await importDialog.getByRole("button", { name: "Elegir carpeta…" }).click();
  await importDialog.getByText("✓ Contrato válido").waitFor({ timeout: 30000 });
  await importDialog.getByText("3 agentes · 1 flujos").waitFor();
  assert.equal(await importDialog.getByLabel("Nombre").inputValue(), "Equipo <b>web</b>");
  assert.equal(await importDialog.getByLabel("Identificador").inputValue(), "equipo-web");
  await importDialog.getByRole("button", { name: "Guardar como borrador" }).click();
  await page.getByRole("heading", { name: "Equipo <b>web</b>", level: 2 }).waitFor({ timeout: 30000 });
  assert.equal(await page.locator(".equipos-pantalla b").count(), 0);
  const [team] = await rows("savrun_agent_teams", "select=id,dornell_id");
  assert.equal(team.dornell_id, "equipo-web");
  assert.deepEqual(await rows("savrun_agent_run_configs", "select=agent_id"), []);

  // Engines: the leader on Codex in the project, with one keyring variable.
  await page.getByRole("tab", { name: "Motores" }).click();
  const lider = page.getByRole("region", { name: "Agente lider" });
  await lider.getByText("Ahora correría en", { exact: false }).waitFor({ timeout: 30000 });
  await lider.getByLabel("Motor", { exact: true }).selectOption("codex");
  await lider.getByLabel("Terminal").selectOption("project");
  const variable = lider.getByLabel("Nombre de variable para Agente lider");
  await variable.fill("GITHUB_TOKEN");
  await variable.press("Enter");
  const save = page.getByRole("button", { name: "Guardar configuración" });
  await page.waitForFunction(() => [...document.querySelectorAll("button")].some((b) => b.textContent === "Guardar configuración" && !b.disabled), null, {
    timeout: 60000,
  });
  await save.click();
  await page.getByText("Configuración guardada").waitFor({ timeout: 60000 });
  const configs = await rows("savrun_agent_run_configs", "select=agent_id,engine,terminal,env_keys&order=agent_id.asc");
  assert.deepEqual(
    configs.map((c) => [c.agent_id, c.engine, c.terminal, c.env_keys]),
    [
      ["hacedor", "claude", "none", []],
      ["lider", "codex", "project", ["GITHUB_TOKEN"]],
      ["revisor", "claude", "none", []],
    ],
  );

  // Activate the draft.
  await page.getByRole("tab", { name: "Versiones" }).click();
  await page.getByText("✓ Lista para activar").waitFor({ timeout: 10000 });
  await page.getByRole("button", { name: "Activar", exact: true }).click();
  const activate = page.getByRole("dialog", { name: "Activar v1" });
  await activate.getByRole("button", { name: "Activar", exact: true }).click();
  await activate.waitFor({ state: "detached", timeout: 30000 });
  const [version] = await rows("savrun_agent_team_versions", "select=status,digest");
  assert.equal(version.status, "vigente");
  await page.getByText("v1 vigente · sha256:", { exact: false }).waitFor({ timeout: 30000 });

  // Export into the same folder, with the engines file.
  await page.getByRole("button", { name: "Exportar a dornell/" }).click();
  const exportDialog = page.getByRole("dialog", { name: "Exportar v1 a dornell/" });
  const box = exportDialog.getByLabel("Incluir los motores en savrun-motores.json");
  await page.waitForFunction(() => !document.querySelector('[role="dialog"] input[type="checkbox"]')?.disabled, null, { timeout: 30000 });
  await box.check();
  await exportDialog.getByRole("button", { name: "Elegir carpeta…" }).click();
  await exportDialog.getByText(/ya tiene \d+ de estos archivos:/).waitFor({ timeout: 30000 });
  await exportDialog.getByRole("button", { name: "Reemplazar y exportar" }).click();
  await exportDialog.getByText(/^✓ Exportado a .*dornell\/$/).waitFor({ timeout: 30000 });
  await exportDialog.getByText("Con savrun-motores.json, sin valores de variables.").waitFor();
  const digest = version.digest.replace(/^sha256:/, "");
  await exportDialog.getByText(`Al leerla de vuelta da el digest de la v1: ${digest.slice(0, 8)}…${digest.slice(-4)}`).waitFor();

  const engines = readFileSync(join(repo, "dornell", "savrun-motores.json"), "utf8");
  assert.ok(engines.startsWith('{\n  "schema_version": "savrun.motores/v1",\n'), engines);
  const parsed = JSON.parse(engines);
  assert.equal(parsed.project_id, "equipo-web");
  assert.equal(parsed.source_digest, digest);
  assert.deepEqual(
    parsed.agents.map((a) => [a.agent_id, a.engine, a.env_keys]),
    [
      ["lider", "codex", ["GITHUB_TOKEN"]],
      ["hacedor", "claude", []],
      ["revisor", "claude", []],
    ],
  );
  assert.ok(!engines.includes("="), engines);
  await exportDialog.getByRole("button", { name: "Cerrar" }).click();
  await exportDialog.waitFor({ state: "detached" });
  for (const name of ["dornell_pick_folder", "dornell_export_pick", "dornell_export_write", "dornell_export_forget", "detect_agents"]) {
    assert.ok(calls.includes(name), `${name} in ${calls.join(", ")}`);
  }
  assert.deepEqual(problems, []);
});
