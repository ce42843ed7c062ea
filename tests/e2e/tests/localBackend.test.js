// The local backend's panel in the page: Debian's docker client against the
// engine stand-in (whose exec runs psql on the backend stand-in's database),
// the vendor tool's stand-in in the tools folder, and the set-up's five steps
// through to the running backend's card and the switch to it.
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, writeFileSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { after, before, test } from "node:test";
import { skipWithoutBackend as skip, startBackendAndBridge } from "./backend.js";
import { openBrowser } from "./browser.js";

const root = resolve(dirname(fileURLToPath(import.meta.url)), "../../..");
let backend;
let engine;
let context;
let rootless;

function buildDir() {
  return dirname(process.env.SAVRUN_BRIDGE_BIN);
}

// The engine's state: its exec's psql reaches `database` of the test cluster.
function writeEngineState(work, database) {
  const host = /host=(\S+)/.exec(process.env.SAVRUN_TEST_PG)[1];
  writeFileSync(
    join(work, "engine.json"),
    JSON.stringify({ version: "28.0.4", apiVersion: "1.41", psql: { bin: "/usr/bin/psql", host, port: "5432", dbname: database } }),
  );
}

async function startEngine({ context = true } = {}) {
  const work = mkdtempSync(join(process.env.SAVRUN_E2E_WORK ?? "/tmp", "docker-engine-"));
  const socket = join(work, "engine.sock");
  writeEngineState(work, "postgres");
  const child = spawn("/usr/bin/node", [join(root, "tests/fakes/docker-engine/server.js"), socket, join(work, "engine.json")], {
    stdio: ["ignore", "ignore", "inherit"],
  });
  for (let i = 0; i < 250 && !existsSync(socket); i += 1) await new Promise((r) => setTimeout(r, 20));
  assert.ok(existsSync(socket), "the engine stand-in did not start");
  // Docker's own current context names the stand-in (the engine probe), and
  // DOCKER_HOST does for the project's commands.
  const config = join(work, "docker-config");
  const docker = join(buildDir(), "tests/docker-client/usr/bin/docker");
  const env = { ...process.env, DOCKER_CONFIG: config };
  delete env.DOCKER_HOST;
  if (context) {
    execFileSync(docker, ["context", "create", "savrun-e2e", "--docker", `host=unix://${socket}`], { env, stdio: "ignore" });
    execFileSync(docker, ["context", "use", "savrun-e2e"], { env, stdio: "ignore" });
  } else {
    mkdirSync(config, { recursive: true });
  }
  return { child, work, socket, config, docker };
}

function installTool(home, standIn) {
  const dir = join(home, ".config", "Savrun", "tools", "bin", "supabase-2.102.0");
  mkdirSync(dir, { recursive: true });
  copyFileSync(join(root, "tests/fakes/supabase-cli/supabase.js"), join(dir, "supabase"));
  execFileSync("chmod", ["0755", join(dir, "supabase")]);
  writeFileSync(join(dir, "supabase-go"), "go");
  writeFileSync(
    join(dir, "fake.json"),
    JSON.stringify({ status: JSON.stringify({ API_URL: standIn.url, PUBLISHABLE_KEY: standIn.publishableKey }) }),
  );
}

before(async () => {
  if (skip) return;
  execFileSync(join(root, "tests/fakes/docker-engine/unpack-client.sh"), [buildDir()], { stdio: "ignore" });
  // The bridge's database is known only once it runs; the engine's exec reads
  // its state file at every request, so it is started first and told after.
  engine = await startEngine();
  process.env.DOCKER_CONFIG = engine.config;
  process.env.DOCKER_HOST = `unix://${engine.socket}`;
  backend = await startBackendAndBridge("localsb", { bridgeArgs: ["--docker", engine.docker] });
  writeEngineState(engine.work, backend.database);
  installTool(backend.home, backend.standIn);
  // Another local backend saved for the next start (once the bridge has
  // taken the stand-in as the backend in force): the running one is not the
  // one in use, so the panel offers to switch to it.
  assert.equal((await backend.call("backend_status")).value.active, "local");
  writeFileSync(
    join(backend.home, ".config", "Savrun", "backend.json"),
    JSON.stringify({ mode: "local", url: "http://127.0.0.1:1", publishableKey: backend.standIn.publishableKey }),
  );
});

after(async () => {
  await context?.close();
  backend?.stop();
  engine?.child.kill("SIGKILL");
  rootless?.backend?.stop();
  rootless?.engine?.child.kill("SIGKILL");
  delete process.env.DOCKER_CONFIG;
  delete process.env.DOCKER_HOST;
});

test("Crear mi local runs five steps to the running backend, and Usar este Supabase saves it", { skip }, async () => {
  context = await openBrowser();
  const page = await context.newPage();
  const problems = [];
  page.on("pageerror", (err) => problems.push(err.message));
  await page.goto(backend.bridge.address);
  // The start gate in local mode: its banner opens the data dialog.
  await page.getByRole("button", { name: "Cambiar" }).click({ timeout: 30000 });
  const dialog = page.getByRole("dialog", { name: "Dónde se guardan tus datos" });
  const panel = dialog.getByRole("region", { name: "Supabase local en este equipo" });
  await panel.getByRole("button", { name: "Crear mi local" }).click({ timeout: 30000 });
  await panel.getByText("Supabase local listo").waitFor({ timeout: 120000 });
  assert.match(await panel.textContent(), /Dirección\s*127\.0\.0\.1:55321/);
  assert.match(await panel.textContent(), /En ejecución, solo en este equipo/);
  await panel.getByRole("button", { name: "Usar este Supabase" }).click();
  await panel.getByText("Guardado. Reinicia Savrun para empezar a usar tu Supabase local.").waitFor({ timeout: 30000 });
  // The accounts of the local backend, read through psql in the container.
  await panel.getByRole("button", { name: "Cuentas y contraseñas" }).click();
  await panel.getByText("Todavía no hay cuentas: reinicia Savrun y crea una con correo y contraseña.").waitFor({ timeout: 30000 });
  assert.deepEqual(problems, []);
});

test("an engine reached only through DOCKER_HOST (a rootless Docker) completes Crear mi local", { skip }, async () => {
  // Docker's own configuration names no engine: its default context's socket is not there.
  const engineOnly = await startEngine({ context: false });
  rootless = { engine: engineOnly };
  process.env.DOCKER_CONFIG = engineOnly.config;
  process.env.DOCKER_HOST = `unix://${engineOnly.socket}`;
  rootless.backend = await startBackendAndBridge("rootless", { bridgeArgs: ["--docker", engineOnly.docker] });
  writeEngineState(engineOnly.work, rootless.backend.database);
  installTool(rootless.backend.home, rootless.backend.standIn);

  context ??= await openBrowser();
  const page = await context.newPage();
  const problems = [];
  page.on("pageerror", (err) => problems.push(err.message));
  await page.goto(rootless.backend.bridge.address);
  await page.getByRole("button", { name: "Cambiar" }).click({ timeout: 30000 });
  const panel = page.getByRole("dialog", { name: "Dónde se guardan tus datos" }).getByRole("region", { name: "Supabase local en este equipo" });
  await panel.getByRole("button", { name: "Crear mi local" }).click({ timeout: 30000 });
  await panel.getByText("Supabase local listo").waitFor({ timeout: 120000 });
  assert.match(await panel.textContent(), /En ejecución, solo en este equipo/);
  assert.deepEqual(problems, []);
  await page.close();
});
