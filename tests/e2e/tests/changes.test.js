// A thread of a project that is a real git repository with a pending
// change: the side card lists the file with git's counts, the diff dialog
// shows its lines, Escape closes it and gives the focus back, and the counts
// are read again when the window regains the focus.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtempSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { insertRow, signUpAndConfirm, skipWithoutBackend as skip, startBackendAndBridge } from "./backend.js";
import { openBrowser } from "./browser.js";

let backend;
let context;
let page;
let repo;
const problems = [];

const git = (...args) =>
  execFileSync("git", ["-c", "user.name=Prueba", "-c", "user.email=prueba@example.test", ...args], { cwd: repo, stdio: "pipe" });

before(async () => {
  if (skip) return;
  repo = mkdtempSync(join(process.env.SAVRUN_E2E_WORK ?? "/tmp", "repo-"));
  git("init", "-q", "-b", "main");
  writeFileSync(join(repo, "notas.txt"), "uno\ndos\ntres\n");
  git("add", "notas.txt");
  git("commit", "-q", "-m", "inicio");
  writeFileSync(join(repo, "notas.txt"), "uno\nDOS\ntres\n");

  backend = await startBackendAndBridge("changes");
  const status = await signUpAndConfirm(backend);
  const project = await insertRow(backend, status, "savrun_projects", { name: "Repo de prueba", path: repo, device_id: status.device.id });
  const thread = await insertRow(backend, status, "savrun_threads", { project_id: project.id, title: "Cambio de notas" });
  await insertRow(backend, status, "savrun_messages", { thread_id: thread.id, kind: "agent", agent: "codex", content: "Listo.", meta: { files: ["M notas.txt", "A .savrun/adjunto.png"] } });

  context = await openBrowser();
  await context.addInitScript((mark) => window.localStorage.setItem(mark, "1"), `savrun.arranque.v1:${status.user.id}`);
  page = await context.newPage();
  page.on("pageerror", (err) => problems.push(`page error: ${err.message}`));
  await page.goto(backend.bridge.address);
  await page.getByRole("button", { name: "Repo de prueba", exact: true }).click({ timeout: 30000 });
  await page.getByRole("button", { name: /^Cambio de notas/ }).click({ timeout: 10000 });
});

after(async () => {
  await context?.close();
  backend?.stop();
});

const card = () => page.getByRole("list", { name: "Cambios de este hilo" });

test("the card lists the changed file with git's counts and opens its diff", { skip }, async () => {
  await card().getByLabel("1 línea agregada y 1 línea quitada").waitFor({ timeout: 20000 });
  assert.equal(await card().getByRole("listitem").count(), 1);

  const open = card().getByRole("button", { name: "Ver el diff de notas.txt" });
  await open.click();
  const dialog = page.getByRole("dialog", { name: "Diff de notas.txt" });
  await dialog.locator("tr.add").waitFor({ timeout: 20000 });
  assert.equal(await page.evaluate(() => document.activeElement?.getAttribute("aria-label")), "Cerrar");
  assert.deepEqual(await dialog.locator("tr.del td.diff-text").allTextContents(), ["dos"]);
  assert.deepEqual(await dialog.locator("tr.add td.diff-text").allTextContents(), ["DOS"]);
  assert.deepEqual(await dialog.locator("tr.add td.diff-no").allTextContents(), ["", "2"]);

  await page.keyboard.press("Escape");
  await dialog.waitFor({ state: "detached", timeout: 10000 });
  assert.equal(await open.evaluate((el) => el === document.activeElement), true);
  assert.deepEqual(problems, []);
});

test("regaining the window's focus reads the counts again", { skip }, async () => {
  writeFileSync(join(repo, "notas.txt"), "uno\nDOS\ntres\ncuatro\ncinco\n");
  await page.evaluate(() => window.dispatchEvent(new Event("focus")));
  await card().getByLabel("3 líneas agregadas y 1 línea quitada").waitFor({ timeout: 20000 });
  assert.deepEqual(problems, []);
});
