// Live run output end to end: a stand-in Claude Code writes LINES assistant
// lines of about 200 bytes as fast as it can; they go through the real run
// path (run_agent, the supervision's readers, the event queue) to an SSE
// client of savrun-bridge. Meanwhile a second client asks paths_exist every
// 10 ms and the bridge's resident memory is sampled.
//
// Run by bench/run_throughput.sh (it starts the backend stand-in); prints a
// small table and one JSON line.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { copyFileSync, mkdirSync, mkdtempSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { signUpAndConfirm, startBackendAndBridge } from "../tests/e2e/tests/backend.js";

const LINES = Number(process.env.LINES ?? 200000);
const BYTES = Number(process.env.BYTES ?? 200);
const fakeClaude = process.env.SAVRUN_FAKE_CLAUDE;
assert.ok(fakeClaude, "SAVRUN_FAKE_CLAUDE names the stand-in program");

const backend = await startBackendAndBridge("throughput");
try {
  const status = await signUpAndConfirm(backend);
  const identity = status.identity;
  assert.ok(identity, "signed in");

  // The stand-in in the HOME's program folder, with its script beside it.
  const bin = join(backend.home, ".local", "bin");
  mkdirSync(bin, { recursive: true });
  copyFileSync(fakeClaude, join(bin, "claude"));
  execFileSync("chmod", ["755", join(bin, "claude")]);
  writeFileSync(
    join(bin, "claude.json"),
    JSON.stringify({
      initialize: { response: { account: { apiProvider: "firstParty" } } },
      runs: [
        {
          flood: { lines: LINES, bytes: BYTES },
          out: [JSON.stringify({ type: "result", is_error: false, result: "listo", session_id: "bench" })],
        },
      ],
    }),
  );
  const project = mkdtempSync(join(backend.home, "project-"));

  const pid = execFileSync("pgrep", ["-n", "-f", process.env.SAVRUN_BRIDGE_BIN]).toString().trim();
  const rss = () => {
    const m = /VmRSS:\s+(\d+) kB/.exec(readFileSync(`/proc/${pid}/status`, "utf8"));
    return m ? Number(m[1]) / 1024 : 0;
  };
  const rssBefore = rss();
  let rssMost = rssBefore;
  const memoryWatch = setInterval(() => {
    rssMost = Math.max(rssMost, rss());
  }, 100);

  // The event stream, read as it comes.
  const runId = `bench-${Date.now()}`;
  let received = 0;
  let outOfOrder = 0;
  let firstAt = 0;
  let lastAt = 0;
  const events = await fetch(`${backend.bridge.origin}/events?token=${backend.bridge.token}`);
  assert.equal(events.status, 200);
  const reader = events.body.getReader();
  const decoder = new TextDecoder();
  let pending = "";
  let streamDone = false;
  const reading = (async () => {
    while (!streamDone) {
      const { value, done } = await reader.read();
      if (done) break;
      pending += decoder.decode(value, { stream: true });
      let end;
      while ((end = pending.indexOf("\n\n")) >= 0) {
        const frame = pending.slice(0, end);
        pending = pending.slice(end + 2);
        if (!frame.startsWith("event: agent-output\n")) continue;
        const payload = JSON.parse(frame.slice(frame.indexOf("data: ") + 6));
        if (payload.runId !== runId) continue;
        const text = String(payload.chunk ?? payload.text ?? "");
        const number = Number(text.slice(0, 9));
        if (number !== received) outOfOrder++;
        received++;
        lastAt = performance.now();
        if (received === 1) firstAt = lastAt;
      }
    }
  })();

  // paths_exist every 10 ms while the run goes.
  const latencies = [];
  let probing = true;
  const probe = (async () => {
    while (probing) {
      const start = performance.now();
      const answer = await backend.call("paths_exist", { paths: ["/", "/nonexistent"] });
      latencies.push(performance.now() - start);
      assert.equal(answer.ok, true);
      await new Promise((resolve) => setTimeout(resolve, 10));
    }
  })();

  const started = performance.now();
  const result = await backend.call("run_agent", {
    req: { identity, runId, agent: "claude", cwd: project, prompt: "hola", allowEdits: false, timeoutSecs: 600 },
  });
  const answered = performance.now();
  // Let the last events arrive.
  for (let i = 0; i < 100 && received < LINES; i++) await new Promise((resolve) => setTimeout(resolve, 50));
  probing = false;
  await probe;
  streamDone = true;
  await reader.cancel();
  await reading.catch(() => undefined);
  clearInterval(memoryWatch);

  latencies.sort((a, b) => a - b);
  const pick = (q) => latencies[Math.min(latencies.length - 1, Math.floor(q * latencies.length))] ?? 0;
  const seconds = (lastAt - started) / 1000;
  const figures = {
    lines: LINES,
    received,
    lost: LINES - received,
    outOfOrder,
    runOk: result.ok && result.value?.success !== false,
    secondsToLastLine: Number(seconds.toFixed(2)),
    linesPerSecond: Math.round(received / seconds),
    firstLineMs: Math.round(firstAt - started),
    runAnsweredMs: Math.round(answered - started),
    pathsExistCalls: latencies.length,
    pathsExistP50Ms: Number(pick(0.5).toFixed(2)),
    pathsExistP99Ms: Number(pick(0.99).toFixed(2)),
    pathsExistMaxMs: Number((latencies.at(-1) ?? 0).toFixed(2)),
    bridgeRssBeforeMb: Number(rssBefore.toFixed(1)),
    bridgeRssMostMb: Number(rssMost.toFixed(1)),
  };
  if (!result.ok) figures.runError = result.error;
  else if (process.env.SHOW_RESULT) console.log(JSON.stringify(result.value).slice(0, 2000));
  console.log(`| lines written / received / lost / out of order | ${LINES} / ${received} / ${figures.lost} / ${outOfOrder} |`);
  console.log(`| lines per second, end to end | ${figures.linesPerSecond} |`);
  console.log(`| paths_exist during the run (${latencies.length} calls) | p50 ${figures.pathsExistP50Ms} ms, p99 ${figures.pathsExistP99Ms} ms, most ${figures.pathsExistMaxMs} ms |`);
  console.log(`| bridge resident memory | ${figures.bridgeRssBeforeMb} MB before, ${figures.bridgeRssMostMb} MB at most |`);
  console.log(JSON.stringify(figures));
} finally {
  backend.stop();
}
