// A Claude run during a network outage, as a user meets it in Chromium
// through savrun-bridge: the fake Claude replays what Claude Code 2.1.358
// printed with no network (tests/fakes/claude-2.1.358.recorded.json), its
// pauses shortened; each retry shows in the thread as a progress line while
// it waits, and the run ends as a network failure, said in Spanish, that the
// loop does not resume.
import assert from "node:assert/strict";
import { existsSync, mkdtempSync, readFileSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { after, before, test } from "node:test";
import { insertRow, signUpAndConfirm, skipWithoutBackend, startBackendAndBridge } from "./backend.js";
import { openMainScreens } from "./browser.js";

const FAKES = join(dirname(process.env.SAVRUN_BRIDGE_BIN ?? "."), "tests");
const fake = (name) => join(FAKES, `fake_${name}`);
const skip = skipWithoutBackend || (!existsSync(fake("claude")) && "needs the fake fake_claude built beside savrun-bridge");
const RECORDING = join(dirname(fileURLToPath(import.meta.url)), "..", "..", "fakes", "claude-2.1.358.recorded.json");

// The recorded lines, each retry followed by a short pause instead of its wait.
function offlineRun() {
  const recorded = JSON.parse(readFileSync(RECORDING, "utf8")).outputs["run offline"];
  const lines = recorded.stdout.split("\n").filter((line) => line !== "");
  const retries = lines.filter((line) => JSON.parse(line).subtype === "api_retry");
  const rest = lines.filter((line) => !retries.includes(line));
  return {
    paced: [{ out: [rest[0]], sleep_ms: 200 }, ...retries.map((line) => ({ out: [line], sleep_ms: 400 }))],
    out: rest.slice(1),
    exit: recorded.exit,
  };
}

let backend;
let context;
let page;
let problems = [];
let status;
const calls = [];

before(async () => {
  if (skip) return;
  backend = await startBackendAndBridge("claudeoffline", { links: { claude: fake("claude") } });
  const bin = join(backend.home, ".local", "bin");
  writeFileSync(join(bin, "claude.json"), JSON.stringify({ version: "2.1.358 (Claude Code)", runs: [offlineRun()] }));
  status = await signUpAndConfirm(backend);
  const folder = mkdtempSync(join(backend.home, "sin-red-"));
  const project = await insertRow(backend, status, "savrun_projects", { name: "Sin red", path: folder, device_id: status.device.id, brief: "" });
  await insertRow(backend, status, "savrun_threads", { project_id: project.id, title: "Nuevo hilo" });
  ({ context, page, problems } = await openMainScreens(backend.bridge.address, status.user.id, { calls }));
});

after(async () => {
  await context?.close();
  backend?.stop();
});

test("a Claude run without a network shows each retry and ends as a network failure", { skip }, async () => {
  await page.getByRole("button", { name: "Sin red", exact: true }).click({ timeout: 30000 });
  await page.locator("button.thread-open").first().click({ timeout: 10000 });
  const box = page.getByRole("textbox", { name: "Mensaje" });
  await box.waitFor({ timeout: 20000 });
  await box.fill("@claude revisa el proyecto");
  await box.press("Enter");

  await page.getByText("Sin conexión con Anthropic; reintento 1 de 10 en 1 s").waitFor({ timeout: 30000 });
  await page.getByText("Sin conexión con Anthropic; reintento 4 de 10 en 5 s").waitFor({ timeout: 30000 });
  await page.getByText("Sin conexión con Anthropic: revisa tu conexión a internet y vuelve a intentarlo.").first().waitFor({ timeout: 60000 });
  // Not a time-out to resume: the run is not started again.
  await page.waitForTimeout(1500);
  assert.equal(calls.filter((c) => c === "run_agent").length, 1);
  assert.equal(await page.getByText(/retoma su sesión/).count(), 0);
  assert.deepEqual(problems, []);
});
