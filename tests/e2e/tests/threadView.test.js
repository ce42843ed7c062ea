// The thread view as a user reads it, in Chromium through savrun-bridge over
// the backend stand-in, with threads and messages stored as the runs store
// them: a finished run's work record opens into the steps the light page
// left out (read with savrun_message_steps) and its foot names its files;
// a hand-off names both agents and what was transferred; the Contexto card
// gives its percentage and its breakdown; an empty general chat greets the
// user by the first word of the name and its five suggestions fill the box;
// and a long thread opens at its newest message with the header and the
// composer in the window.
import assert from "node:assert/strict";
import { existsSync, mkdirSync, mkdtempSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { after, before, test } from "node:test";
import { insertLongThread, insertRow, signUpAndConfirm, skipWithoutBackend, startBackendAndBridge } from "./backend.js";
import { openMainScreens } from "./browser.js";

const ARTIFACTS = join(dirname(fileURLToPath(import.meta.url)), "..", "test-results", "artifacts");
const FAKES = join(dirname(process.env.SAVRUN_BRIDGE_BIN ?? "."), "tests");
const fake = (name) => join(FAKES, `fake_${name}`);
const skip = skipWithoutBackend || (!existsSync(fake("codex")) && "needs the fakes fake_claude and fake_codex built beside savrun-bridge");

const STEPS = [
  { t: 1200, kind: "tool", level: "info", text: "Leyó saludo.txt", detail: "12 líneas" },
  { t: 4100, kind: "command", level: "info", text: "Ejecutó npm test", detail: "3 pruebas pasaron" },
  { t: 5000, kind: "say", level: "info", text: "Terminé la revisión" },
];

let backend;
let status;
let context;
let page;
let problems = [];
const bodies = [];

before(async () => {
  if (skip) return;
  backend = await startBackendAndBridge("thread_view", { links: { claude: fake("claude"), codex: fake("codex") } });
  status = await signUpAndConfirm(backend);
  const folder = mkdtempSync(join(process.env.SAVRUN_E2E_WORK ?? "/tmp", "vista-"));
  const project = await insertRow(backend, status, "savrun_projects", { name: "Vista", path: folder, device_id: status.device.id, brief: "Un saludo de prueba." });
  await insertRow(backend, status, "savrun_memory", { project_id: project.id, kind: "preferencia", text: "Escribe los saludos en español neutro. ".repeat(100), tokens: 1000 });
  const thread = await insertRow(backend, status, "savrun_threads", { project_id: project.id, title: "Revisión del saludo" });
  const add = (row) => insertRow(backend, status, "savrun_messages", { thread_id: thread.id, ...row });
  await add({ kind: "user", content: "Revisa el saludo" });
  await add({ kind: "handoff", agent: null, content: "", meta: { from: "claude", to: "codex", transferred: "el plan de la subtarea · los archivos tocados", auto: true } });
  await add({
    kind: "agent",
    agent: "codex",
    content: "Listo: revisé el saludo.",
    meta: {
      work: { secs: 215, steps: STEPS },
      files: ["A  saludo.txt", "M  docs/README.md"],
      memoryAdded: 2,
      used: [{ what: "map", name: "el mapa del código", count: 3 }],
    },
  });
  // A team worker's answer keeps its hand-off section.
  await add({ kind: "agent", agent: "claude", content: "Hecho el saludo.\n\n## RELEVO\n- saludo listo\n- falta revisar el README" });
  // A long thread: thirty messages, the newest last.
  await insertLongThread(backend, status, project.id, "Hilo largo");
  ({ context, page, problems } = await openMainScreens(backend.bridge.address, status.user.id, {
    marks: { [`savrun.settings.v2:${status.user.id}`]: JSON.stringify({ userName: "Ana María" }) },
  }));
  page.on("request", (r) => {
    if (new URL(r.url()).pathname === "/ipc/db_request") bodies.push(r.postData() ?? "");
  });
});

after(async () => {
  await context?.close();
  backend?.stop();
});

/** Opens a thread of the project from the sidebar (the project is pressed only while its threads do not show: pressing it again folds them). */
async function openThread(title) {
  const row = page.locator("button.thread-open", { hasText: title }).first();
  if (!(await row.isVisible())) await page.locator("button.project-open", { hasText: "Vista" }).first().click({ timeout: 30000 });
  await row.click({ timeout: 10000 });
}

test("a finished run shows its work record, opens the steps read with savrun_message_steps, and its foot lists its files", { skip }, async () => {
  await openThread("Revisión del saludo");
  const message = page.locator(".msg-agent", { hasText: "Listo: revisé el saludo." });
  const record = message.getByRole("button", { name: /^Trabajó 3 min 35 s · 2 pasos/ });
  await record.waitFor({ timeout: 30000 });
  // The light page leaves the steps out: none is in the page before the record is opened.
  assert.equal(await message.getByText("Ejecutó npm test").count(), 0);
  await record.click();
  await message.getByText("Ejecutó npm test").waitFor({ timeout: 20000 });
  await message.getByText("Leyó saludo.txt").waitFor();
  assert.ok(bodies.some((b) => b.includes("savrun_message_steps")), "the steps were read with savrun_message_steps");
  assert.equal(await message.locator(".live-steps li").count(), 3);
  await message.getByText("2 archivos: saludo.txt, README.md").waitFor();
  await message.getByText("+2 en memoria").waitFor();
  const map = message.locator(".tool-chip", { hasText: "Mapa del código ×3" });
  assert.equal(await map.getAttribute("title"), "El agente consultó el mapa del código");
  mkdirSync(ARTIFACTS, { recursive: true });
  await page.screenshot({ path: join(ARTIFACTS, "hilo-trabajo-1280x720.png") });
  assert.deepEqual(problems, []);
});

test("a hand-off line names both agents, that it was automatic, and what was transferred", { skip }, async () => {
  const line = page.locator('.msg-line[data-kind="handoff"]');
  await line.waitFor({ timeout: 20000 });
  const text = (await line.textContent()).replace(/\s+/g, " ");
  assert.match(text, /Relevo automático de Claude a Codex · \d{1,2}:\d{2}/);
  assert.match(text, /Se transfirió: el plan de la subtarea · los archivos tocados/);
  // A worker's "## RELEVO" reads as its line, not as a heading of the answer.
  const worker = page.locator(".msg-agent", { hasText: "Hecho el saludo." });
  await worker.locator(".msg-relay", { hasText: "saludo listo · falta revisar el README" }).waitFor({ timeout: 10000 });
  assert.equal(await worker.locator("h1, h2, h3").count(), 0);
});

test("the Contexto card gives the share of the limit and opens its breakdown", { skip }, async () => {
  const card = page.getByRole("region", { name: "Contexto" });
  await card.waitFor({ timeout: 20000 });
  const title = (await card.locator(".card-title").first().textContent()).replace(/\s+/g, " ");
  const pct = Number(/Contexto (\d+) %/.exec(title)?.[1]);
  assert.ok(pct > 0 && pct <= 100, title);
  await card.getByText(`${pct} % · compresión al 85 %`).waitFor();
  await card.getByRole("button", { name: "Ver desglose" }).click();
  const rows = card.locator(".context-rows tr");
  await rows.first().waitFor({ timeout: 10000 });
  const labels = await rows.locator("td:first-child").allTextContents();
  assert.ok(labels.includes("Memoria") && labels.includes("Brief") && labels.at(-1) === "Libre", labels.join(", "));
  await card.getByRole("button", { name: "Ocultar desglose" }).waitFor();
  await card.getByText("Cada agente que entra al hilo recibe esto antes de actuar.").waitFor();
});

test("a long thread opens at its newest message, with its header and the composer in the window", { skip }, async () => {
  for (const [width, height] of [
    [1024, 640],
    [1280, 800],
  ]) {
    await page.setViewportSize({ width, height });
    await openThread("Hilo largo");
    const newest = page.getByText(/^Mensaje 30:/);
    await newest.waitFor({ timeout: 20000 });
    await page.waitForTimeout(500);
    const inside = async (locator) => {
      const box = await locator.boundingBox();
      return box !== null && box.y >= 0 && box.y + box.height <= height + 1 && box.x >= 0 && box.x + box.width <= width + 1;
    };
    assert.ok(await inside(newest), `${width}×${height}: the newest message is in the window`);
    assert.ok(await inside(page.locator(".thread-head")), `${width}×${height}: the header is in the window`);
    assert.ok(await inside(page.getByRole("textbox", { name: "Mensaje" })), `${width}×${height}: the composer is in the window`);
    // Back to the first thread, so the next size opens the long one anew.
    await openThread("Revisión del saludo");
    await page.locator(".msg-agent", { hasText: "Listo: revisé el saludo." }).waitFor({ timeout: 20000 });
  }
});

test("an empty general chat greets the user by the first word of the name and its five suggestions fill the box", { skip }, async () => {
  await page.setViewportSize({ width: 1280, height: 800 });
  await page.getByRole("button", { name: "Nuevo chat" }).first().click({ timeout: 20000 });
  await page.getByRole("heading", { name: "¿En qué trabajamos hoy, Ana?" }).waitFor({ timeout: 30000 });
  const box = page.getByRole("textbox", { name: "Mensaje" });
  assert.equal(await box.getAttribute("placeholder"), "Pide lo que necesites… planear, redactar, crear tickets, resumir.");
  const starters = page.getByRole("group", { name: "Sugerencias" });
  await starters.waitFor({ timeout: 20000 });
  assert.deepEqual(await starters.getByRole("button").allTextContents(), [
    "Planear un sprint",
    "Crear tickets en Jira",
    "Resumir un documento",
    "Redactar un correo",
    "Analizar datos privados",
  ]);
  const filled = {
    "Planear un sprint": "Planea un sprint de 2 semanas para ",
    "Crear tickets en Jira": "Crea tickets en Jira para ",
    "Resumir un documento": "Resume este documento y saca los pendientes: ",
    "Redactar un correo": "Redacta un correo para ",
    "Analizar datos privados": "Analiza estos datos sin enviarlos fuera (usa el modelo local): ",
  };
  for (const [label, text] of Object.entries(filled)) {
    await starters.getByRole("button", { name: label }).click();
    assert.equal(await box.inputValue(), text);
  }
  assert.deepEqual(problems, []);
});
