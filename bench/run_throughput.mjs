// Live run output end to end: a stand-in Claude Code writes LINES assistant
// lines of about 200 bytes as fast as it can; they go through the real run
// path (run_agent, the supervision's readers, the event queue) to two SSE
// clients of savrun-bridge, one that reads as fast as it can and one that
// reads a piece every SLOW_MS (2 ms by default) and so falls behind; both
// must get every line, in order. Meanwhile a third client asks paths_exist
// every 10 ms and the bridge's resident memory is sampled. The floor: Node
// reading and JSON.parse-ing the same flood straight from the stand-in's pipe.
// With PATHS_CLIENT, the native paths_exist client times the bridge against
// a minimal blocking server (a process of its own) in turn, quiet before the
// run and during it, with the CPU time each server spends per call; then
// FLOOD_PAIRS pairs of further runs of the same flood, one with 16 callers
// of paths_exist on the bridge beside it and one with them on that server
// (which goes first alternating), give the flood's rate beside each.
//
// Run by bench/run_throughput.sh (it starts the backend stand-in); prints a
// small table and one JSON line.
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { copyFileSync, mkdirSync, mkdtempSync, writeFileSync } from "node:fs";
import { loadavg } from "node:os";
import { join } from "node:path";
import { bridgePid, residentMib, signUpAndConfirm, startBackendAndBridge } from "../tests/e2e/tests/backend.js";
import { sseClient, sseClientInWorker } from "./sse_client.mjs";

const LINES = Number(process.env.LINES ?? 200000);
const BYTES = Number(process.env.BYTES ?? 200);
const SLOW_MS = Number(process.env.SLOW_MS ?? 2);
// Calls of each native paths_exist client, quiet and during the flood.
const PATHS_CALLS = Number(process.env.PATHS_CALLS ?? 200);
// Quiet, enough calls for the servers' CPU time per call.
const PATHS_QUIET_CALLS = Number(process.env.PATHS_QUIET_CALLS ?? 2000);
const FLOOD_PAIRS = Number(process.env.FLOOD_PAIRS ?? 2);

// Node reading the stand-in's flood from its pipe, one JSON.parse a line.
async function nodeFloor(program) {
  const child = spawn(program, ["-p"], { stdio: ["ignore", "pipe", "ignore"] });
  const started = performance.now();
  let pending = "";
  let lines = 0;
  child.stdout.setEncoding("utf8");
  for await (const piece of child.stdout) {
    pending += piece;
    let end;
    let from = 0;
    while ((end = pending.indexOf("\n", from)) >= 0) {
      const value = JSON.parse(pending.slice(from, end));
      if (value.type === "assistant") lines++;
      from = end + 1;
    }
    pending = pending.slice(from);
  }
  return Math.round(lines / ((performance.now() - started) / 1000));
}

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

  const floorLinesPerSecond = await nodeFloor(join(bin, "claude"));
  // The floor's start counts as the stand-in's first run: the bench's run is
  // its second, with the same flood.
  const pid = bridgePid(backend);
  const rss = () => residentMib(pid);
  const rssBefore = rss();
  const perf = process.env.PERF_OUT
    ? spawn("perf", ["record", "-F", "999", "--call-graph", "dwarf,32768", "-o", process.env.PERF_OUT, "-p", String(pid)], { stdio: "inherit" })
    : null;
  let rssMost = rssBefore;
  const memoryWatch = setInterval(() => {
    rssMost = Math.max(rssMost, rss());
  }, 100);

  const runId = `bench-${Date.now()}`;
  // Each page reads in a thread of its own, as a page of its own would: the
  // fast one shares no thread with this bench's probes.
  const fast = sseClientInWorker(backend.bridge.origin, backend.bridge.token, runId, 0, LINES);
  const slow = sseClientInWorker(backend.bridge.origin, backend.bridge.token, runId, SLOW_MS, LINES);
  // The run starts once both clients hold their stream: on a loaded machine
  // the worker's client can take longer than the first lines.
  for (let i = 0; i < 200 && !(fast.connected && slow.connected); i++)
    await new Promise((resolve) => setTimeout(resolve, 50));
  assert.ok(fast.connected && slow.connected, "both clients connected");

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

  // The native keep-alive client (16 threads, one blocking socket each),
  // in turn with its minimal blocking server (the floor): once quiet before
  // the run, once while the flood runs. The second starts with the flood's
  // first line rather than after a fixed time: on a quiet machine the whole
  // flood lasts less than a second.
  const nativePaths = (ready, calls = PATHS_CALLS) =>
    process.env.PATHS_CLIENT
      ? new Promise((resolve) => {
          const start = () => {
            const port = new URL(backend.bridge.origin).port;
            const child = spawn(process.env.PATHS_CLIENT, [port, backend.bridge.token, "16", String(calls), "4", String(pid)], {
              stdio: ["ignore", "pipe", "inherit"],
            });
            let out = "";
            child.stdout.on("data", (chunk) => (out += chunk));
            // Whether the flood still ran when the client ended: a figure
            // "during the run" means something only then.
            child.on("exit", (code) =>
              resolve(code === 0 ? { ...JSON.parse(out), floodRunning: fast.received > 0 && fast.received < LINES } : null),
            );
          };
          const poll = () => (ready() ? start() : setTimeout(poll, 2));
          poll();
        })
      : Promise.resolve(null);
  const nativeQuiet = await nativePaths(() => true, PATHS_QUIET_CALLS);
  const nativeClient = nativePaths(() => fast.received > 0);

  const started = performance.now();
  const cpuBefore = process.cpuUsage();
  const result = await backend.call("run_agent", {
    req: { identity, runId, agent: "claude", cwd: project, prompt: "hola", allowEdits: false, timeoutSecs: 600 },
  });
  const answered = performance.now();
  // Let the last events arrive, the slow client's too.
  for (let i = 0; i < 1200 && (fast.received < LINES || slow.received < LINES); i++)
    await new Promise((resolve) => setTimeout(resolve, 50));
  probing = false;
  await probe;
  const native = await nativeClient;
  for (const client of [fast, slow]) {
    client.done = true;
    client.cancel?.();
    await client.reading.catch(() => undefined);
  }
  clearInterval(memoryWatch);
  if (perf) {
    perf.kill("SIGINT");
    await new Promise((resolve) => perf.on("exit", resolve));
  }
  // The same flood again with 16 keep-alive callers beside it, on the bridge
  // or on the minimal blocking server.
  const floodBeside = async (onBridge, floorPort) => {
    const id = `bench-beside-${Date.now()}`;
    const client = sseClient(backend.bridge.origin, backend.bridge.token, id, 0, LINES);
    for (let i = 0; i < 200 && !client.connected; i++) await new Promise((resolve) => setTimeout(resolve, 50));
    const port = onBridge ? new URL(backend.bridge.origin).port : String(floorPort);
    const callers = spawn(process.env.PATHS_CLIENT, ["--load", port, backend.bridge.token, "16"], { stdio: ["pipe", "pipe", "inherit"] });
    let out = "";
    callers.stdout.on("data", (chunk) => (out += chunk));
    const ended = new Promise((resolve) => callers.on("exit", resolve));
    await new Promise((resolve) => setTimeout(resolve, 200));
    const from = performance.now();
    const answer = await backend.call("run_agent", {
      req: { identity, runId: id, agent: "claude", cwd: project, prompt: "hola", allowEdits: false, timeoutSecs: 600 },
    });
    for (let i = 0; i < 1200 && client.received < LINES; i++) await new Promise((resolve) => setTimeout(resolve, 20));
    callers.stdin.end();
    await ended;
    client.done = true;
    client.cancel?.();
    await client.reading.catch(() => undefined);
    assert.equal(answer.ok, true);
    return {
      linesPerSecond: Math.round(client.received / ((client.lastAt - from) / 1000)),
      lost: LINES - client.received,
      calls: JSON.parse(out || "{}").calls ?? 0,
    };
  };
  const beside = { bridge: [], floor: [] };
  if (process.env.PATHS_CLIENT && FLOOD_PAIRS > 0) {
    const floorServer = spawn(process.env.PATHS_CLIENT, ["--floor"], { stdio: ["pipe", "pipe", "inherit"] });
    const floorPort = await new Promise((resolve) => floorServer.stdout.once("data", (chunk) => resolve(Number(String(chunk).trim()))));
    for (let pair = 0; pair < FLOOD_PAIRS; pair++) {
      for (const onBridge of pair % 2 === 0 ? [true, false] : [false, true])
        beside[onBridge ? "bridge" : "floor"].push(await floodBeside(onBridge, floorPort));
    }
    floorServer.stdin.end();
  }
  const median = (values) => {
    const sorted = [...values].sort((a, b) => a - b);
    return sorted.length ? sorted[Math.floor(sorted.length / 2)] : 0;
  };
  const besideLoad = loadavg().map((v) => v.toFixed(1)).join(" ");

  const { received, outOfOrder, firstAt, lastAt } = fast;
  const cpuAtLast = fast.cpuAtLast ?? process.cpuUsage();
  const cpuMs = (cpuAtLast.user - cpuBefore.user + cpuAtLast.system - cpuBefore.system) / 1000;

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
    answerAfterLastLineMs: Math.round(answered - lastAt),
    nodeFloorLinesPerSecond: floorLinesPerSecond,
    slowReceived: slow.received,
    slowLost: LINES - slow.received,
    slowOutOfOrder: slow.outOfOrder,
    lostNotices: fast.lostNotices + slow.lostNotices,
    pathsExistCalls: latencies.length,
    pathsExistP50Ms: Number(pick(0.5).toFixed(2)),
    pathsExistP99Ms: Number(pick(0.99).toFixed(2)),
    pathsExistMaxMs: Number((latencies.at(-1) ?? 0).toFixed(2)),
    // How busy this bench's own process (the clients) was until the last line.
    nativePathsExist: native,
    nativePathsExistQuiet: nativeQuiet,
    clientCpuShare: Number((cpuMs / (lastAt - started)).toFixed(2)),
    floodBesideCallers: beside,
    bridgeRssBeforeMb: Number(rssBefore.toFixed(1)),
    bridgeRssMostMb: Number(rssMost.toFixed(1)),
  };
  if (!result.ok) figures.runError = result.error;
  else if (process.env.SHOW_RESULT) console.log(JSON.stringify(result.value).slice(0, 2000));
  console.log(`| lines written / received / lost / out of order | ${LINES} / ${received} / ${figures.lost} / ${outOfOrder} |`);
  console.log(`| slow client: received / lost / out of order | ${slow.received} / ${figures.slowLost} / ${slow.outOfOrder} |`);
  console.log(`| lines per second, end to end / Node from the pipe (floor) | ${figures.linesPerSecond} / ${floorLinesPerSecond} (${(figures.linesPerSecond / floorLinesPerSecond).toFixed(2)}×), load ${loadavg().map((v) => v.toFixed(1)).join(" ")} |`);
  console.log(`| run_agent answered after the last line | ${figures.answerAfterLastLineMs} ms |`);
  console.log(`| paths_exist during the run (${latencies.length} calls) | p50 ${figures.pathsExistP50Ms} ms, p99 ${figures.pathsExistP99Ms} ms, most ${figures.pathsExistMaxMs} ms |`);
  const nativeLine = (when, figures) => {
    if (!figures) return;
    const bridge = figures.keepAlive;
    const floor = figures.floorKeepAlive;
    console.log(
      `| paths_exist ${when}, native keep-alive clients (${bridge.calls} calls) / minimal blocking server (floor) | ` +
        `p50 ${bridge.p50.toFixed(3)} / ${floor.p50.toFixed(3)} ms (${(bridge.p50 / floor.p50).toFixed(2)}×), ` +
        `p99 ${bridge.p99.toFixed(3)} / ${floor.p99.toFixed(3)} ms (${(bridge.p99 / floor.p99).toFixed(2)}×)` +
        (bridge.cpuPerCallUs !== undefined
          ? `, CPU per call ${bridge.cpuPerCallUs.toFixed(1)} / ${floor.cpuPerCallUs.toFixed(1)} µs (${(bridge.cpuPerCallUs / floor.cpuPerCallUs).toFixed(2)}×)`
          : "") +
        `, load ${figures.load}` +
        `${figures.floodRunning ? ", flood still running at its end" : ""} |`,
    );
  };
  nativeLine("quiet", nativeQuiet);
  nativeLine("during the run", native);
  if (beside.bridge.length) {
    const onBridge = median(beside.bridge.map((r) => r.linesPerSecond));
    const onFloor = median(beside.floor.map((r) => r.linesPerSecond));
    console.log(
      `| flood beside 16 callers on the bridge / on the minimal blocking server (${beside.bridge.length} runs each) | ` +
        `${onBridge} / ${onFloor} lines/s (${(onBridge / onFloor).toFixed(2)}×), lines lost ${beside.bridge.map((r) => r.lost).join(",")} / ${beside.floor.map((r) => r.lost).join(",")}, ` +
        `calls ${median(beside.bridge.map((r) => r.calls))} / ${median(beside.floor.map((r) => r.calls))}, load ${besideLoad} |`,
    );
  }
  console.log(`| bridge resident memory | ${figures.bridgeRssBeforeMb} MB before, ${figures.bridgeRssMostMb} MB at most (+${(figures.bridgeRssMostMb - figures.bridgeRssBeforeMb).toFixed(1)}) |`);
  console.log(JSON.stringify(figures));
} finally {
  backend.stop();
}
