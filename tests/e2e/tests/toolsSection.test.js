// The tools settings in Chromium through savrun-bridge, signed in on the
// backend stand-in: a server configuration pasted as JSON, whose path holds
// a blank and a quote, is tested with "Probar conexión" on the reference
// "everything" server over stdio (node from tests/fakes/mcp_peers), saved
// with a variable, and tested again from the section with nothing typed:
// the server starts only when the variable comes back from the keyring.
import assert from "node:assert/strict";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { pathToFileURL } from "node:url";
import { after, before, test } from "node:test";
import { signUpAndConfirm, skipWithoutBackend, startBackendAndBridge } from "./backend.js";
import { openMainScreens } from "./browser.js";

const PEERS = join(import.meta.dirname, "..", "..", "fakes", "mcp_peers");
const EVERYTHING = join(PEERS, "node_modules", "@modelcontextprotocol", "server-everything", "dist", "index.js");
const skip = skipWithoutBackend || (!existsSync(EVERYTHING) && !process.env.CI ? "npm ci in tests/fakes/mcp_peers has not run" : false);
const SECRET = "valor secreto de e2e";

let backend;
let context;
let page;
let problems = [];
let guard;
let starts;

before(async () => {
  if (skip) return;
  // The server is started through a guard that refuses to run without the variable.
  const folder = join(mkdtempSync(join(process.env.SAVRUN_E2E_WORK ?? "/tmp", "herramientas-")), "mis servidores", "it's");
  mkdirSync(folder, { recursive: true });
  guard = join(folder, "guard.mjs");
  starts = join(folder, "arranques.log");
  writeFileSync(
    guard,
    [
      'import { appendFileSync } from "node:fs";',
      `if (process.env.E2E_CLAVE !== ${JSON.stringify(SECRET)}) {`,
      '  process.stderr.write("falta E2E_CLAVE\\n");',
      "  process.exit(3);",
      "}",
      `appendFileSync(${JSON.stringify(starts)}, "ok\\n");`,
      `await import(${JSON.stringify(pathToFileURL(EVERYTHING).href)});`,
      "",
    ].join("\n"),
  );
  backend = await startBackendAndBridge("tools");
  const status = await signUpAndConfirm(backend);
  ({ context, page, problems } = await openMainScreens(backend.bridge.address, status.user.id));
});

after(async () => {
  await context?.close();
  backend?.stop();
});

test("a pasted stdio server is tested, saved with its variable in the keyring, and tested again from the keyring", { skip }, async () => {
  await page.keyboard.press("Control+,");
  await page.getByRole("button", { name: "Herramientas", exact: true }).click({ timeout: 10000 });
  await page.getByRole("button", { name: "Agregar servidor" }).click({ timeout: 10000 });
  const dialog = page.getByRole("dialog", { name: "Agregar servidor MCP" });

  // Without the variable the guard ends the server: nothing is saved.
  await dialog.getByRole("tab", { name: "JSON" }).click();
  const config = (env) => JSON.stringify({ mcpServers: { everything: { command: "node", args: [guard, "stdio"], env } } });
  await dialog.getByLabel("Configuración JSON").fill(config({ E2E_CLAVE: "otro" }));
  await dialog.getByRole("button", { name: "Probar conexión" }).click();
  await dialog.getByText("No se pudo iniciar el servidor").waitFor({ timeout: 30000 });
  await dialog.getByRole("button", { name: "Editar y reintentar" }).click();

  // The form now shows what the JSON said, the path quoted; the value is typed again.
  const command = await dialog.getByLabel("Comando").inputValue();
  assert.equal(command, `node "${guard}" stdio`);
  assert.equal(await dialog.getByLabel("Variable").inputValue(), "E2E_CLAVE");
  await dialog.getByLabel("Valor").fill(SECRET);
  await dialog.getByRole("button", { name: "Probar conexión" }).click();
  await dialog.getByText(/^Conexión correcta · \d+ herramientas encontradas$/).waitFor({ timeout: 60000 });
  await dialog.getByRole("switch", { name: "Activar echo" }).waitFor();
  await dialog.getByRole("button", { name: "Guardar servidor" }).click();
  await dialog.waitFor({ state: "detached", timeout: 30000 });

  // The saved entry keeps only the variable's name; its test finds the value in the keyring.
  const saved = await page.evaluate(() => {
    const key = Object.keys(localStorage).find((k) => k.startsWith("savrun.settings.v2:"));
    return JSON.parse(localStorage.getItem(key)).mcpServers;
  });
  assert.equal(saved.length, 1);
  assert.deepEqual(
    { name: saved[0].name, transport: saved[0].transport, envKeys: saved[0].envKeys, hasAuth: saved[0].hasAuth, tools: saved[0].tools },
    { name: "everything", transport: "stdio", envKeys: ["E2E_CLAVE"], hasAuth: false, tools: [] },
  );
  assert.ok(!JSON.stringify(saved).includes(SECRET), "the value stays out of the settings");
  const detail = page.locator(".tools-detail");
  await detail.getByText("E2E_CLAVE 🔒 · en el llavero").waitFor({ timeout: 10000 });
  await detail.getByRole("button", { name: "Probar", exact: true }).click();
  const started = () => (existsSync(starts) ? readFileSync(starts, "utf8").split("\n").filter(Boolean).length : 0);
  for (let i = 0; i < 600 && started() < 2; i += 1) await new Promise((r) => setTimeout(r, 100));
  assert.equal(started(), 2, "the section's test started the server with the keyring's value");
  await detail.getByRole("button", { name: "Probar", exact: true }).waitFor({ timeout: 60000 });
  assert.equal(await detail.getByText("No se pudieron probar las herramientas").count(), 0);
  assert.deepEqual(problems, []);
});
