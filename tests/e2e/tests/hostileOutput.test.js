// An agent that writes what no agent should, through savrun-bridge with the
// fake Claude first on PATH: one line of 100,000,000 bytes is cut to its
// start and said so while the bridge stays within 128 MiB, and a cancel
// during endless output is answered within a second. The run's own answer
// follows: its end is timed natively (tests/agents/hostile_cancel_test.cpp);
// here it also carries up to 8 MiB of the cut line through JSON and HTTP,
// so its bound leaves room for a loaded machine. A flood on both streams
// reaches the page as one answer under 16 MiB that says where it was cut.
import assert from "node:assert/strict";
import { existsSync, mkdtempSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { after, before, test } from "node:test";
import { bridgePid, residentMib, signUpAndConfirm, skipWithoutBackend, startBackendAndBridge } from "./backend.js";

const FAKES = join(dirname(process.env.SAVRUN_BRIDGE_BIN ?? "."), "tests");
const fake = (name) => join(FAKES, `fake_${name}`);
const skip = skipWithoutBackend || (!existsSync(fake("claude")) && "needs the fake fake_claude built beside savrun-bridge");

const RESULT = JSON.stringify({ type: "result", is_error: false, result: "fin", session_id: "ses-hostil" });
const CLAUDE = {
  version: "2.0.0 (Claude Code)",
  runs: [
    { line_bytes: 100000000, out: [RESULT] },
    { flood: { lines: 2000000000, bytes: 200 } },
    { line_bytes: 1000000000000 },
    { text_flood: { out: 400000, err: 400000, bytes: 200 } },
  ],
};

let backend;
let status;
let project;

before(async () => {
  if (skip) return;
  backend = await startBackendAndBridge("hostil", { links: { claude: fake("claude") } });
  writeFileSync(join(backend.home, ".local", "bin", "claude.json"), JSON.stringify(CLAUDE));
  status = await signUpAndConfirm(backend);
  project = mkdtempSync(join(backend.home, "proyecto-"));
});

after(() => backend?.stop());

const runAgent = (runId) =>
  backend.call("run_agent", {
    req: { identity: status.identity, runId, agent: "claude", cwd: project, prompt: "hola", allowEdits: false, timeoutSecs: 600 },
  });

test("a 100,000,000-byte line is cut, said so, and the bridge stays under 128 MiB", { skip }, async () => {
  const answer = await runAgent("hostil-linea");
  assert.equal(answer.ok, true, JSON.stringify(answer).slice(0, 500));
  assert.equal(answer.value.stdout, "fin");
  assert.equal(answer.value.failure, null);
  const cut = answer.value.steps.filter((step) => String(step.text).endsWith("se conserva solo su inicio"));
  assert.equal(cut.length, 1, JSON.stringify(answer.value.steps).slice(0, 500));
  const peak = residentMib(bridgePid(backend), "VmHWM");
  console.log(`bridge peak resident memory after the line: ${peak.toFixed(1)} MiB`);
  assert.ok(peak < 128, `the bridge peaked at ${peak.toFixed(1)} MiB`);
});

for (const [what, runId] of [
  ["endless lines", "hostil-flujo"],
  ["one endless line", "hostil-sin-fin"],
]) {
  test(`a cancel during ${what} is answered within a second and the run ends`, { skip }, async () => {
    const running = runAgent(runId);
    await new Promise((resolve) => setTimeout(resolve, 700));
    const asked = performance.now();
    const cancelled = await backend.call("cancel_run", { runId, identity: status.identity });
    const cancelMs = performance.now() - asked;
    const answer = await running;
    const endMs = performance.now() - asked;
    console.log(`${what}: cancel answered in ${cancelMs.toFixed(0)} ms, run answered in ${endMs.toFixed(0)} ms`);
    assert.equal(cancelled.ok, true, JSON.stringify(cancelled));
    assert.equal(cancelled.value, true);
    assert.equal(answer.ok, true, JSON.stringify(answer).slice(0, 500));
    assert.equal(answer.value.failure, "cancelled");
    assert.ok(cancelMs < 1000, `cancel answered after ${cancelMs.toFixed(0)} ms`);
    assert.ok(endMs < 3000, `run answered ${endMs.toFixed(0)} ms after the cancel`);
  });
}

test("a flood of 80 MB on each stream leaves an answer under 16 MiB that says where it was cut", { skip }, async () => {
  const answer = await runAgent("hostil-inundacion");
  assert.equal(answer.ok, true, JSON.stringify(answer).slice(0, 500));
  const mib = Buffer.byteLength(JSON.stringify(answer.value)) / (1024 * 1024);
  console.log(`flood on both streams: the run's answer holds ${mib.toFixed(1)} MiB`);
  assert.ok(mib < 16, `the answer holds ${mib.toFixed(1)} MiB`);
  const { stdout, stderr } = answer.value;
  assert.ok(stdout.startsWith("[La salida de stdout del agente pasaba de 8 MiB: se conserva solo su final]\n"), stdout.slice(0, 200));
  assert.ok(stderr.startsWith("[La salida de stderr del agente pasaba de 4 MiB: se conserva solo su final]\n"), stderr.slice(0, 200));
  const last = `000399999 ${"z".repeat(189)}\n`;
  assert.ok(stdout.endsWith(last) && stderr.endsWith(last), "each keeps its end");
});
