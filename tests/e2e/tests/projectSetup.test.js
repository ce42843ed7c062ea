// The project set-up wizard in Chromium through savrun-bridge, signed in to
// an account on the backend stand-in over a real database: applying saves
// the project's rules and brief and the thread's team under row security.
import assert from "node:assert/strict";
import { mkdtempSync } from "node:fs";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { insertRow, signUpAndConfirm, skipWithoutBackend as skip, startBackendAndBridge } from "./backend.js";
import { openBrowser } from "./browser.js";

let backend;
let context;
let page;
let status;
let project;
const problems = [];
/** The page's writes to projects and threads, each with whether the bridge answered it ok. */
const writes = [];

// Codex installed and signed in with a ChatGPT account: the one agent ready for work.
const CODEX = `#!/bin/sh
case "$1" in
  --version) echo "codex-cli 0.50.0" ;;
  login) echo "Logged in using ChatGPT" ;;
esac
exit 0
`;

before(async () => {
  if (skip) return;
  backend = await startBackendAndBridge("project_setup", { programs: { codex: CODEX } });
  status = await signUpAndConfirm(backend);
  const dir = mkdtempSync(join(process.env.SAVRUN_E2E_WORK ?? "/tmp", "tienda-"));
  project = await insertRow(backend, status, "savrun_projects", { name: "Tienda E2E", path: dir, device_id: status.device.id, brief: "" });

  context = await openBrowser();
  await context.addInitScript((mark) => window.localStorage.setItem(mark, "1"), `savrun.arranque.v1:${status.user.id}`);
  page = await context.newPage();
  page.on("pageerror", (err) => problems.push(`page error: ${err.message}`));
  page.on("response", async (response) => {
    if (!new URL(response.url()).pathname.endsWith("/ipc/db_request")) return;
    const req = response.request().postDataJSON()?.req;
    if (!req || req.method === "GET" || !["savrun_projects", "savrun_threads"].includes(req.table)) return;
    const answer = await response.json().catch(() => null);
    writes.push({ what: `${req.method} ${req.table}`, ok: answer?.ok === true, error: answer?.error ?? null });
  });
  await page.goto(backend.bridge.address);
  await page.getByRole("button", { name: "Tienda E2E", exact: true }).click({ timeout: 30000 });
});

after(async () => {
  await context?.close();
  backend?.stop();
});

const wizard = () => page.getByRole("dialog", { name: "Configurar entorno" });
const read = async (table, query) => {
  const answer = await backend.call("db_request", { req: { identity: status.identity, method: "GET", table, query } });
  assert.equal(answer.ok, true, JSON.stringify(answer));
  return answer.value;
};

async function openWizard() {
  await page.keyboard.press("Control+,");
  await page.getByRole("button", { name: "Proyecto", exact: true }).click({ timeout: 10000 });
  const open = page.getByRole("button", { name: "Configurar entorno" });
  await open.click({ timeout: 10000 });
  await wizard().waitFor({ timeout: 10000 });
}

async function waitForWrites(n) {
  for (let i = 0; i < 100 && writes.length < n; i++) await page.waitForTimeout(100);
}

test("applying with no thread saves the project and creates «Nuevo hilo» with the team", { skip }, async () => {
  await openWizard();
  await wizard().getByRole("checkbox", { name: /^Desarrollo de software/ }).check();
  await wizard().getByRole("button", { name: "Continuar" }).click();
  const codex = wizard().getByRole("listitem").filter({ hasText: "Codex" });
  await codex.getByText("CLI instalado · Sesión iniciada").waitFor({ timeout: 30000 });
  assert.equal(await codex.getByRole("checkbox").isChecked(), true);
  await wizard().getByRole("button", { name: "Continuar" }).click();
  await wizard().getByText("Equipo de los hilos: Codex.").waitFor({ timeout: 10000 });
  await wizard().getByRole("button", { name: "Aplicar al proyecto" }).click();
  await wizard().waitFor({ state: "detached", timeout: 20000 });
  await waitForWrites(2);

  assert.deepEqual(writes, [
    { what: "PATCH savrun_projects", ok: true, error: null },
    { what: "POST savrun_threads", ok: true, error: null },
  ]);
  const [row] = await read("savrun_projects", `select=brief,routing_rules&id=eq.${project.id}`);
  assert.deepEqual(
    row.routing_rules.map((r) => `${r.category}:${r.agent}`),
    ["frontend:codex", "backend:codex", "db:codex", "pruebas:codex", "docs:codex", "revision:codex"],
  );
  assert.match(row.brief, /^## Entorno de trabajo\nPrioridad: Equilibrio\.\n\n### Desarrollo de software\n/);
  const threads = await read("savrun_threads", `select=title,team,user_id&project_id=eq.${project.id}`);
  assert.deepEqual(threads, [{ title: "Nuevo hilo", team: ["codex"], user_id: status.user.id }]);
  assert.deepEqual(problems, []);
});

test("applying again over the new thread sets that thread's team", { skip }, async () => {
  writes.length = 0;
  await openWizard();
  // The project's recorded set-up comes back: its use is already chosen.
  assert.equal(await wizard().getByRole("checkbox", { name: /^Desarrollo de software/ }).isChecked(), true);
  await wizard().getByRole("button", { name: "Continuar" }).click();
  await wizard().getByRole("listitem").filter({ hasText: "Codex" }).getByText("CLI instalado · Sesión iniciada").waitFor({ timeout: 30000 });
  await wizard().getByRole("button", { name: "Continuar" }).click();
  assert.equal(await wizard().getByRole("radio", { name: "Conservar el brief actual" }).isChecked(), true);
  await wizard().getByRole("button", { name: "Aplicar al proyecto" }).click();
  await wizard().waitFor({ state: "detached", timeout: 20000 });
  await waitForWrites(1);

  // Nothing of the project changed, so only the thread is written.
  assert.deepEqual(writes, [{ what: "PATCH savrun_threads", ok: true, error: null }]);
  const threads = await read("savrun_threads", `select=title,team&project_id=eq.${project.id}`);
  assert.deepEqual(threads, [{ title: "Nuevo hilo", team: ["codex"] }]);
  assert.deepEqual(problems, []);
});
