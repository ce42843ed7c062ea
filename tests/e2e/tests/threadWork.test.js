// A thread's work across its requests, in Chromium through savrun-bridge with
// the fake Codex first on PATH: a first request on the main branch leaves
// its files uncommitted; the next one, which asks for a branch and a commit,
// commits them too (a file changed by hand since is named and left out);
// after the commit the thread's change still opens as a diff against the
// commit the thread started from; and the planner and a run that stream
// their progress show each line in the thread before their answers arrive.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdtempSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { after, before, test } from "node:test";
import { insertRow, signUpAndConfirm, skipWithoutBackend, startBackendAndBridge } from "./backend.js";
import { openMainScreens, steadyBox } from "./browser.js";

const FAKES = join(dirname(process.env.SAVRUN_BRIDGE_BIN ?? "."), "tests");
const fake = (name) => join(FAKES, `fake_${name}`);
const skip = skipWithoutBackend || (!existsSync(fake("codex")) && "needs the fakes fake_claude and fake_codex built beside savrun-bridge");

const answer = (text) => [
  JSON.stringify({ type: "thread.started", thread_id: "ses-hilo" }),
  JSON.stringify({ type: "item.completed", item: { id: "i1", type: "agent_message", text } }),
  JSON.stringify({ type: "turn.completed", usage: { input_tokens: 10, cached_input_tokens: 0, output_tokens: 5 } }),
];
const progress = (id, text) => JSON.stringify({ type: "item.completed", item: { id, type: "agent_message", text } });
const PLAN = {
  resumen: "Revisar el saludo",
  rama: "",
  subtareas: [
    { id: "t1", titulo: "Revisar el saludo", tipo: "docs", agente: "codex", motivo: "revisión", esfuerzo: "low", depende_de: [], editar: true, instrucciones: "Revisa saludo.txt y anota el resultado en revision.txt." },
  ],
};
const CODEX = {
  version: "codex-cli 0.50.0",
  runs: [
    // The first request, on main: a new file, an edited one and one more the user then edits by hand.
    { files: { "saludo.txt": "hola\n", "README.md": "# Hilo\nCon saludo.\n", "notas.txt": "del agente\n" }, out: answer("Listo: agregué saludo.txt.") },
    // The second request edits the README once more.
    { files: { "README.md": "# Hilo\nCon saludo y rama.\n" }, out: answer("Listo: README al día.") },
    // The third request goes to the planner (Codex here), which streams its progress before its plan.
    {
      paced: [
        { out: [JSON.stringify({ type: "thread.started", thread_id: "ses-plan" }), progress("q1", "AVANCE: leyendo el proyecto")], sleep_ms: 2000 },
        { out: [progress("q2", "AVANCE: repartiendo la revisión")], sleep_ms: 2000 },
      ],
      out: answer(`Plan listo.\n\`\`\`json\n${JSON.stringify(PLAN)}\n\`\`\``).slice(1),
    },
    // Its planned subtask streams two progress lines two seconds apart before its answer.
    {
      files: { "revision.txt": "sin problemas\n" },
      paced: [
        { out: [JSON.stringify({ type: "thread.started", thread_id: "ses-avance" }), progress("p1", "AVANCE: leyendo el saludo")], sleep_ms: 2000 },
        { out: [progress("p2", "AVANCE: comparando con el README")], sleep_ms: 2000 },
      ],
      out: answer("Revisión terminada: todo en orden.").slice(1),
    },
  ],
};

let backend;
let context;
let page;
let problems = [];
let repo;
let status;

const git = (...args) =>
  execFileSync("git", ["-c", "user.name=Prueba", "-c", "user.email=prueba@example.test", ...args], { cwd: repo, stdio: "pipe" }).toString();

before(async () => {
  if (skip) return;
  repo = mkdtempSync(join(process.env.SAVRUN_E2E_WORK ?? "/tmp", "hilo-"));
  git("init", "-q", "-b", "main");
  git("config", "user.name", "Prueba");
  git("config", "user.email", "prueba@example.test");
  writeFileSync(join(repo, "README.md"), "# Hilo\n");
  writeFileSync(join(repo, "notas.txt"), "mías\n");
  git("add", "README.md", "notas.txt");
  git("commit", "-q", "-m", "inicio");

  backend = await startBackendAndBridge("thread_work", { links: { claude: fake("claude"), codex: fake("codex") } });
  const bin = join(backend.home, ".local", "bin");
  writeFileSync(join(bin, "claude.json"), JSON.stringify({ version: "2.0.0 (Claude Code)" }));
  writeFileSync(join(bin, "codex.json"), JSON.stringify(CODEX));
  status = await signUpAndConfirm(backend);
  const project = await insertRow(backend, status, "savrun_projects", { name: "Hilo", path: repo, device_id: status.device.id, brief: "" });
  await insertRow(backend, status, "savrun_threads", { project_id: project.id, title: "Nuevo hilo" });
  ({ context, page, problems } = await openMainScreens(backend.bridge.address, status.user.id, {
    marks: { [`savrun.settings.v2:${status.user.id}`]: JSON.stringify({ planner: "codex" }) },
  }));
});

after(async () => {
  await context?.close();
  backend?.stop();
});

async function send(text) {
  const box = page.getByRole("textbox", { name: "Mensaje" });
  await box.waitFor({ timeout: 20000 });
  await box.fill(text);
  await box.press("Enter");
}

test("a commit takes the thread's earlier uncommitted changes and names the file changed by hand since", { skip }, async () => {
  await page.getByRole("button", { name: "Hilo", exact: true }).click({ timeout: 30000 });
  await page.locator("button.thread-open").first().click({ timeout: 10000 });
  const mode = page.getByRole("button", { name: "Pedir permiso", exact: true });
  await steadyBox(mode);
  await mode.click({ timeout: 20000 });
  await page.getByRole("dialog", { name: "Permisos de los agentes" }).getByRole("button", { name: /^Aceptar ediciones/ }).click({ timeout: 20000 });
  await page.getByRole("button", { name: "Aceptar ediciones", exact: true }).waitFor({ timeout: 20000 });

  await send("@codex agrega un saludo en saludo.txt y menciónalo en el README");
  await page.getByText("Listo: agregué saludo.txt.").first().waitFor({ timeout: 60000 });
  await page.getByText("No se hizo commit: estás en la rama principal", { exact: false }).first().waitFor({ timeout: 30000 });
  assert.equal(git("status", "--porcelain", "--", "saludo.txt").trim(), "?? saludo.txt");
  // The user edits one of the thread's files by hand.
  writeFileSync(join(repo, "notas.txt"), "del agente\ny mías\n");

  await send("@codex Crea una rama y guarda el saludo en un commit");
  await page.getByText("Listo: README al día.").first().waitFor({ timeout: 60000 });
  const route = page.getByText(/commits? en chore\/guardar-cambios:/).first();
  await route.waitFor({ timeout: 30000 });
  const committed = git("log", "--format=", "--name-only", "main..chore/guardar-cambios").split("\n").filter(Boolean).sort();
  assert.deepEqual(committed, ["README.md", "saludo.txt"]);
  assert.match(await route.textContent(), /No se incluyó: notas\.txt \(cambió después de que el agente lo dejó\)\./);
  assert.equal(git("status", "--porcelain", "--", "saludo.txt", "README.md").trim(), "");
  assert.match(git("status", "--porcelain", "--", "notas.txt"), /notas\.txt/);
  assert.deepEqual(problems, []);
});

test("after the commit a file of the thread still opens its diff against the commit the thread started from", { skip }, async () => {
  const card = page.getByRole("list", { name: "Cambios de este hilo" });
  await card.getByText("saludo.txt").first().waitFor({ timeout: 30000 });
  // The card reads git again when the window gains the focus.
  await page.evaluate(() => window.dispatchEvent(new Event("focus")));
  const diffButton = card.getByRole("button", { name: "Ver el diff de saludo.txt" });
  await diffButton.waitFor({ timeout: 30000 });
  const row = card.locator("li", { has: page.getByRole("button", { name: "Ver el diff de saludo.txt" }) });
  await row.getByText("en git").waitFor({ timeout: 10000 });
  await diffButton.click();
  const dialog = page.getByRole("dialog", { name: "Diff de saludo.txt" });
  await dialog.getByText("Ya está guardado en git: lo que cambió en este hilo desde el commit en que empezó.").waitFor({ timeout: 20000 });
  const added = dialog.locator("tr.add");
  await added.first().waitFor({ timeout: 20000 });
  assert.deepEqual(await added.locator(".diff-text").allTextContents(), ["hola"]);
  assert.equal(await dialog.getByText("Sin cambios pendientes", { exact: false }).count(), 0);
  await page.keyboard.press("Escape");
  await dialog.waitFor({ state: "detached", timeout: 10000 });
  assert.deepEqual(problems, []);
});

test("the planner's and a run's progress lines show in the thread as they arrive, before their answers", { skip }, async () => {
  await send("revisa el saludo y anota el resultado");
  const live = page.locator(".live-run");
  // The planner's notes, never its plan.
  await live.getByText("leyendo el proyecto", { exact: false }).waitFor({ timeout: 30000 });
  await live.getByText("repartiendo la revisión", { exact: false }).waitFor({ timeout: 30000 });
  assert.equal(await live.getByText("resumen", { exact: false }).count(), 0);
  // Then Codex's, each before its answer.
  await live.getByText("leyendo el saludo", { exact: false }).waitFor({ timeout: 30000 });
  assert.equal(await page.getByText("Revisión terminada: todo en orden.").count(), 0, "the first line came before the answer");
  await live.getByText("comparando con el README", { exact: false }).waitFor({ timeout: 30000 });
  assert.equal(await page.getByText("Revisión terminada: todo en orden.").count(), 0, "the second line came before the answer");
  await page.getByText("Revisión terminada: todo en orden.").first().waitFor({ timeout: 60000 });
  assert.deepEqual(problems, []);
});
