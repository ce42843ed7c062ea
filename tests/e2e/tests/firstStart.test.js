// The README's first start with the tests' stand-in: scripts/try-standin.sh
// runs the program it is given (here savrun-bridge) against a throw-away
// cluster and stand-in of its own, and a newcomer with a fresh HOME creates
// an account and reaches the main screen.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { mkdtempSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { after, test } from "node:test";
import { skipWithoutBackend as skip } from "./backend.js";
import { openBrowser } from "./browser.js";

const root = resolve(dirname(fileURLToPath(import.meta.url)), "../../..");
let trial;
let context;

// Starts the script in a process group of its own; answers the address the
// bridge prints, and the script's first line.
function startTrial() {
  const home = mkdtempSync(join(process.env.SAVRUN_E2E_WORK ?? "/tmp", "newcomer-"));
  const env = { ...process.env, HOME: home };
  // The script's stand-in is its own, not the one this run may have started.
  for (const name of Object.keys(env)) if (name.startsWith("SAVRUN_TEST_")) delete env[name];
  delete env.APPDATA;
  const child = spawn("bash", [join(root, "scripts/try-standin.sh"), process.env.SAVRUN_BRIDGE_BIN], {
    env,
    detached: true,
    stdio: ["ignore", "pipe", "pipe"],
  });
  let out = "";
  let err = "";
  child.stderr.on("data", (d) => (err += d));
  const address = new Promise((resolveAddress, reject) => {
    const timer = setTimeout(() => reject(new Error(`no address from the trial:\n${out}\n${err}`)), 60000);
    child.stdout.on("data", (d) => {
      out += d;
      const found = /savrun-bridge listening on (\S+)/.exec(out);
      if (found) {
        clearTimeout(timer);
        resolveAddress(found[1]);
      }
    });
    child.on("exit", () => reject(new Error(`the trial ended early:\n${out}\n${err}`)));
  });
  return { child, address, first: () => out.split("\n")[0], ended: new Promise((r) => child.on("exit", r)) };
}

after(async () => {
  await context?.close();
  if (trial && trial.child.exitCode === null) {
    // Ctrl+C, as a user ends it: the stand-in and its cluster go with it.
    process.kill(-trial.child.pid, "SIGINT");
    await trial.ended;
  }
});

test("the stand-in command of the README reaches the main screen of a new account", { skip }, async () => {
  trial = startTrial();
  const address = await trial.address;
  assert.match(trial.first(), /^try-standin: Savrun against the stand-in at http:\/\/127\.0\.0\.1:\d+ \(data folder .+\/Savrun\)$/);

  context = await openBrowser();
  const page = await context.newPage();
  const problems = [];
  page.on("pageerror", (e) => problems.push(e.message));
  await page.goto(address);
  // A local backend with no account yet: the account screen asks to create one.
  await page.getByRole("heading", { name: "Crea tu cuenta" }).waitFor({ timeout: 30000 });
  await page.getByLabel("Nombre").fill("Ana Prueba");
  await page.getByLabel("Correo").fill("ana@ejemplo.com");
  await page.getByLabel("Contraseña", { exact: true }).fill("una-clave-larga-123");
  await page.getByRole("button", { name: "Crear cuenta" }).click();
  // The preparation of the agents, sent to the background, then the main screen.
  await page.getByRole("button", { name: "Seguir en segundo plano" }).click({ timeout: 30000 });
  await page.getByRole("button", { name: "Buscar" }).waitFor({ timeout: 30000 });
  await page.getByText("Empieza con un proyecto").waitFor();
  assert.deepEqual(problems, []);
});
