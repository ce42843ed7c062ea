// A proposal as a user meets it, in Chromium through savrun-bridge with the
// fake Claude first on PATH and requests going straight to Claude: an answer
// that carries a proposal document becomes a pending proposal, the
// Propuestas screen approves it into a new thread, and once that thread's
// request has run the proposal is recorded as done.
import assert from "node:assert/strict";
import { existsSync, mkdtempSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { after, before, test } from "node:test";
import { insertRow, signUpAndConfirm, skipWithoutBackend, startBackendAndBridge } from "./backend.js";
import { openMainScreens } from "./browser.js";

const FAKES = join(dirname(process.env.SAVRUN_BRIDGE_BIN ?? "."), "tests");
const fake = (name) => join(FAKES, `fake_${name}`);
const skip = skipWithoutBackend || (!existsSync(fake("claude")) && "needs the fake fake_claude built beside savrun-bridge");

const claudeResult = (text) => JSON.stringify({ type: "result", is_error: false, result: text, session_id: "ses-prop" });
const PROPOSAL = [
  "Te dejo un plan para revisarlo.",
  "",
  "## PROPUESTA",
  "Título: Agregar un saludo",
  "Resumen: Un archivo con un saludo amable",
  "Contenido:",
  "## Pasos",
  "1. Crear saludo.txt con un saludo amable.",
  "2. Verificar que se lea bien en la terminal.",
  "## FIN PROPUESTA",
].join("\n");
const CLAUDE = {
  version: "2.0.0 (Claude Code)",
  // The approved proposal's run takes a while, so the screen is seen while it runs.
  runs: [
    { out: [claudeResult(PROPOSAL)] },
    { sleep_ms: 6000, out: [claudeResult("Listo: el saludo quedó en saludo.txt.")] },
    { out: [claudeResult("Listo: la despedida quedó en adios.txt.")] },
  ],
};

let backend;
let context;
let page;
let problems = [];
let status;
let project;

before(async () => {
  if (skip) return;
  const repo = mkdtempSync(join(process.env.SAVRUN_E2E_WORK ?? "/tmp", "propuestas-"));
  backend = await startBackendAndBridge("proposals", { links: { claude: fake("claude") } });
  writeFileSync(join(backend.home, ".local", "bin", "claude.json"), JSON.stringify(CLAUDE));
  status = await signUpAndConfirm(backend);
  project = await insertRow(backend, status, "savrun_projects", { name: "Saludos", path: repo, device_id: status.device.id, brief: "" });
  await insertRow(backend, status, "savrun_threads", { project_id: project.id, title: "Nuevo hilo" });
  const settings = { routeMode: "direct", defaultAgent: "claude" };
  ({ context, page, problems } = await openMainScreens(backend.bridge.address, status.user.id, {
    marks: { [`savrun.settings.v2:${status.user.id}`]: JSON.stringify(settings) },
  }));
});

after(async () => {
  await context?.close();
  backend?.stop();
});

const proposals = async () => {
  const listed = await backend.call("proposal_list", { identity: status.identity });
  assert.equal(listed.ok, true, JSON.stringify(listed));
  return listed.value;
};

/** The WCAG contrast ratio of two computed `rgb(…)` colours. */
function contrast(a, b) {
  const luminance = (css) => {
    const [r, g, bl] = css.match(/[\d.]+/g).slice(0, 3).map((v) => {
      const c = Number(v) / 255;
      return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
    });
    return 0.2126 * r + 0.7152 * g + 0.0722 * bl;
  };
  const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
  return (hi + 0.05) / (lo + 0.05);
}

async function until(what, check, timeout = 60000) {
  const end = Date.now() + timeout;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > end) assert.fail(`waited too long for ${what}`);
    await page.waitForTimeout(250);
  }
}

test("an agent's proposal is approved on the Propuestas screen and its run ends done", { skip }, async () => {
  await page.getByRole("button", { name: "Saludos", exact: true }).click({ timeout: 30000 });
  await page.locator("button.thread-open").first().click({ timeout: 10000 });
  const box = page.getByRole("textbox", { name: "Mensaje" });
  await box.waitFor({ timeout: 20000 });
  await box.fill("prepara un plan para un saludo");
  await box.press("Enter");
  await page.getByText("Te dejo un plan para revisarlo.").first().waitFor({ timeout: 60000 });

  const pending = await until("the pending proposal", async () => (await proposals()).find((p) => p.status === "pending"));
  assert.equal(pending.title, "Agregar un saludo");
  assert.equal(pending.summary, "Un archivo con un saludo amable");

  // The answer's card opens the Propuestas screen on this proposal.
  await page.getByText("Propuesta guardada: Agregar un saludo").waitFor({ timeout: 20000 });
  await page.getByRole("button", { name: "Ver propuesta" }).click();
  await page.getByRole("heading", { name: "Propuestas" }).waitFor({ timeout: 20000 });
  await page.getByRole("option", { name: /Agregar un saludo/ }).waitFor({ timeout: 20000 });
  const approve = page.getByRole("button", { name: "Aprobar y ejecutar" });
  await approve.waitFor({ timeout: 20000 });
  await until("the document", async () => approve.isEnabled(), 20000);
  await approve.click();
  const dialog = page.getByRole("dialog");
  await dialog.getByRole("button", { name: "Ejecutar como plan" }).click();
  await page.getByText("Aprobada. Se ejecuta como un plan en un hilo nuevo.").waitFor({ timeout: 20000 });
  // The toast is readable: its own background under text of enough contrast (a colour the theme lacks leaves it transparent).
  const look = await page.locator(".prop-toast").evaluate((el) => {
    const style = getComputedStyle(el);
    return { background: style.backgroundColor, colour: style.color };
  });
  assert.notEqual(look.background, "rgba(0, 0, 0, 0)", JSON.stringify(look));
  assert.ok(contrast(look.background, look.colour) >= 4.5, JSON.stringify(look));
  // At once, while its run still works, the screen shows the state the approval stored: nothing to approve again.
  await approve.waitFor({ state: "detached", timeout: 3000 });
  await page.locator(".prop-detail").getByText("En curso", { exact: true }).first().waitFor({ timeout: 3000 });
  assert.equal((await proposals()).find((p) => p.id === pending.id).status, "running");

  const done = await until("the finished proposal", async () => (await proposals()).find((p) => p.id === pending.id && p.status === "done"));
  assert.equal(done.execution.mode, "ask");
  assert.match(done.result.summary, /Listo: el saludo quedó en saludo\.txt\./);
  const thread = await backend.call("db_request", {
    req: { identity: status.identity, method: "GET", table: "savrun_threads", query: `select=title&id=eq.${done.execution.threadId}` },
  });
  assert.equal(thread.ok, true, JSON.stringify(thread));
  assert.deepEqual(thread.value.map((t) => t.title), ["Propuesta: Agregar un saludo"]);
  assert.deepEqual(problems, []);
});

test("an approved proposal shows its new state and a second approval is refused without a second thread", { skip }, async () => {
  const [proposal] = (await proposals()).filter((p) => p.title === "Agregar un saludo");
  assert.notEqual(proposal.status, "pending");
  // The screen shows what the store now holds: no longer pending, nothing to approve.
  const detail = page.locator(".prop-detail");
  await page.getByRole("button", { name: "Aprobar y ejecutar" }).waitFor({ state: "detached", timeout: 20000 });
  assert.equal(await page.getByRole("option", { name: /Agregar un saludo/ }).getByText("Pendiente", { exact: true }).count(), 0);
  assert.equal(await detail.getByText("Pendiente", { exact: true }).count(), 0);

  // A second start, as a stale window would send it, is refused by the store itself.
  const again = await backend.call("proposal_update", {
    id: proposal.id,
    patch: { status: "running", execution: { threadId: null, step: "En la cola del orquestador…" } },
    identity: status.identity,
  });
  assert.equal(again.ok, false, JSON.stringify(again));
  assert.match(JSON.stringify(again), /PROPOSALS_NOT_PENDING/);
  const threads = await backend.call("db_request", {
    req: { identity: status.identity, method: "GET", table: "savrun_threads", query: "select=id&title=eq.Propuesta:%20Agregar%20un%20saludo" },
  });
  assert.equal(threads.ok, true, JSON.stringify(threads));
  assert.equal(threads.value.length, 1);
  assert.equal((await proposals()).find((p) => p.id === proposal.id).status, proposal.status);
  assert.deepEqual(problems, []);
});

test("a proposal left running without its thread (its start cut off by a sign-out) is approved again and runs", { skip }, async () => {
  // As an earlier version left it: claimed before its thread, the thread never made, times as ISO text.
  const reference = await backend.call("save_artifact", {
    dir: project.id,
    name: "propuesta-agregar-una-despedida",
    content: "# Agregar una despedida\n\n1. Crear adios.txt con una despedida.",
    identity: status.identity,
  });
  assert.equal(reference.ok, true, JSON.stringify(reference));
  const stuck = {
    title: "Agregar una despedida",
    summary: "Un archivo con una despedida",
    reference: reference.value,
    projectId: project.id,
    agent: "claude",
    createdAt: Date.now(),
    status: "running",
    execution: { projectId: project.id, mode: "ask", threadId: null, orchestrator: "auto", startedAt: new Date().toISOString(), step: "En la cola del orquestador…" },
  };
  const added = await backend.call("proposal_add", { proposal: stuck, identity: status.identity });
  assert.equal(added.ok, true, JSON.stringify(added));

  // The screen is drawn afresh (the settings replace it while they show), so that it reads the store again.
  await page.getByRole("heading", { name: "Propuestas" }).waitFor({ timeout: 20000 });
  await page.keyboard.press("Control+,");
  await page.getByRole("navigation", { name: "Secciones de ajustes" }).waitFor({ timeout: 20000 });
  await page.getByRole("button", { name: "Cerrar ajustes" }).click();
  await page.getByRole("heading", { name: "Propuestas" }).waitFor({ timeout: 20000 });
  await page.getByRole("option", { name: /Agregar una despedida/ }).click({ timeout: 20000 });
  const approve = page.getByRole("button", { name: "Aprobar y ejecutar" });
  await approve.waitFor({ timeout: 20000 });
  await until("the document", async () => approve.isEnabled(), 20000);
  await approve.click();
  await page.getByRole("dialog").getByRole("button", { name: "Ejecutar como plan" }).click();
  await page.getByText("Aprobada. Se ejecuta como un plan en un hilo nuevo.").waitFor({ timeout: 20000 });

  const done = await until("the second proposal done", async () => (await proposals()).find((p) => p.id === added.value && p.status === "done"));
  assert.equal(typeof done.execution.threadId, "string");
  assert.equal(typeof done.execution.startedAt, "number");
  assert.equal(typeof done.result.finishedAt, "number");
  assert.match(done.result.summary, /Listo: la despedida quedó en adios\.txt\./);
  assert.deepEqual(problems, []);
});
