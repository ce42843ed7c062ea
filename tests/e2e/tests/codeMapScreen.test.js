// The "Mapa de código" screen in Chromium for a signed-in account, with the
// real native commands, the fake graphify first on PATH and a project that
// holds a small map: the map's figures, a click that re-centres the lens,
// a node pinned in the project's memory, and a question to the map that
// lands in the recent questions. One screenshot is kept as an artifact.
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { after, before, test } from "node:test";
import { insertRow, selectRows, signUpAndConfirm, startBackendAndBridge } from "./backend.js";
import { openMainScreens } from "./browser.js";
import { code, graphifyLinks, projectWithMap, skipWithoutGraphify as skip } from "./codeMapFixture.js";

const ARTIFACTS = join(dirname(fileURLToPath(import.meta.url)), "..", "test-results", "artifacts");
const MAP = {
  nodes: [
    code("main", "main()", "src/main.py"),
    code("run", "run()", "src/run.py"),
    code("util", "util.py", "lib/util.py"),
    code("esc", "<b>esc</b>()", "src/esc.py"),
  ],
  edges: [
    { source: "main", target: "run", relation: "calls" },
    { source: "main", target: "util", relation: "imports_from" },
    { source: "run", target: "util", relation: "imports_from" },
    { source: "run", target: "esc", relation: "calls" },
  ],
  extracted_sources: ["src/main.py", "src/run.py", "lib/util.py", "src/esc.py"],
};

let backend;
let context;
let page;
let problems = [];
let status;
let project;
let row;
const calls = [];

before(async () => {
  if (skip) return;
  backend = await startBackendAndBridge("codemapscreen", { links: graphifyLinks() });
  status = await signUpAndConfirm(backend);
  project = projectWithMap(MAP);
  writeFileSync(join(project, "src", "main.py"), "x".repeat(400));
  row = await insertRow(backend, status, "savrun_projects", { name: "Mapa de prueba", path: project, device_id: status.device.id });
  ({ context, page, problems } = await openMainScreens(backend.bridge.address, status.user.id, { calls }));
  await page.setViewportSize({ width: 1280, height: 800 });
  await page.getByRole("button", { name: "Mapa de prueba", exact: true }).click({ timeout: 30000 });
  await page.keyboard.press("Control+4");
});

after(async () => {
  await context?.close();
  backend?.stop();
});

const centre = () => page.getByLabel("Nodo central").locator(".graph-lens-label");

test("the screen shows the project's map and re-centres the lens on a clicked node", { skip }, async () => {
  await page.getByRole("heading", { name: "Mapa de código" }).waitFor({ timeout: 30000 });
  await page.getByText("4 nodos", { exact: true }).waitFor({ timeout: 30000 });
  await page.getByText("4 relaciones · 4 archivos").waitFor();
  // The most connected node opens first.
  await centre().filter({ hasText: "run()" }).waitFor({ timeout: 30000 });
  assert.equal(await page.getByText("<b>esc</b>()", { exact: true }).count() > 0, true);
  assert.equal(await page.locator(".graph-lens b").count(), 0);

  const before = calls.filter((c) => c === "graph_node").length;
  await page.getByRole("button", { name: "util.py", exact: true }).click();
  await centre().filter({ hasText: "util.py" }).waitFor({ timeout: 20000 });
  assert.ok(calls.filter((c) => c === "graph_node").length > before);
  await page.getByRole("button", { name: "← run()" }).waitFor();
  assert.equal(await page.getByText("Nada depende de este nodo").count(), 0);
  assert.equal(await page.getByText("No depende de nada").count(), 1);
  assert.deepEqual(problems, []);
});

test("a node pinned from the map is kept in the project's memory", { skip }, async () => {
  await page.getByRole("button", { name: "Fijar en memoria" }).click();
  await page.getByRole("button", { name: "Fijado en memoria ✓" }).waitFor({ timeout: 20000 });
  const want = "`util.py` — lib/util.py (archivo, 2 relaciones en el mapa)";
  let stored = [];
  for (let i = 0; i < 50 && stored.length === 0; i++) {
    stored = await selectRows(backend, status, "savrun_memory", `select=kind,text,source,pinned&project_id=eq.${row.id}`);
    if (stored.length === 0) await new Promise((r) => setTimeout(r, 100));
  }
  assert.deepEqual(stored, [{ kind: "archivo", text: want, source: "Mapa de código", pinned: true }]);
  assert.deepEqual(problems, []);
});

test("a question through «Consultar» lands in the recent questions as the user's", { skip }, async () => {
  writeFileSync(join(backend.home, "graphify-fake.json"), JSON.stringify({ stdout: "Empieza en main.\nNODE main() [src=src/main.py]\n" }));
  await page.getByRole("textbox", { name: "Pregunta al mapa" }).fill("¿dónde empieza?");
  await page.getByRole("button", { name: "Consultar" }).click();
  const recent = page.getByRole("region", { name: "Consultas recientes" });
  await recent.getByText("¿dónde empieza?").waitFor({ timeout: 30000 });
  await recent.getByText(/^Tú · 1 nodos · \d+:\d\d$/).waitFor();
  await centre().filter({ hasText: "main()" }).waitFor({ timeout: 20000 });
  await page.getByText("Se enviaron 1 nodos como contexto, de 1 archivos.").waitFor();

  mkdirSync(ARTIFACTS, { recursive: true });
  await page.screenshot({ path: join(ARTIFACTS, "mapa-de-codigo-1280x800.png"), fullPage: true });
  assert.deepEqual(problems, []);
});
