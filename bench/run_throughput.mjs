// Live run output end to end: a stand-in Claude Code writes LINES assistant
// lines of about 200 bytes as fast as it can; they go through the real run
// path (run_agent, the supervision's readers, the event queue) to the event
// streams of savrun-bridge. The measured flood has two native clients
// (bench/event_client.cpp, a process each, one blocking socket, simdjson's
// DOM parse of every event: a client that is not the bound): one reads as
// fast as it can, one reads one frame's worth a second for SLOW_SECONDS (10)
// and then catches up; both must get every line, in order. Meanwhile a
// third client asks paths_exist every 10 ms, the bridge's resident memory
// and the CPU time of each of its threads are sampled. A second flood goes
// to the Node client (bench/sse_client.mjs: node:http in a worker of its
// own, JSON.parse of every event), beside a Node client that reads a piece
// every SLOW_MS (2 ms). The floor: Node reading and JSON.parse-ing the same
// flood straight from the stand-in's pipe. The three take turns, the order
// reversed in odd rounds (ROUND, given by the script).
// With PATHS_CLIENT, the native paths_exist client times the bridge against
// a minimal blocking server (a process of its own) in turn, quiet and then
// during a further flood to one native client (not the measured one: its
// callers would share its cores), with the CPU time each server spends per
// call; then
// FLOOD_PAIRS pairs of further runs of the same flood, one with 16 callers
// of paths_exist on the bridge beside it and one with them on that server
// (which goes first alternating), give the flood's rate beside each.
//
// Run by bench/run_throughput.sh (it starts the backend stand-in); prints a
// small table and one JSON line.
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { copyFileSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import { loadavg } from "node:os";
import { join } from "node:path";
import { bridgePid, residentMib, signUpAndConfirm, startBackendAndBridge } from "../tests/e2e/tests/backend.js";
import { sseClient, sseClientInWorker } from "./sse_client.mjs";

const LINES = Number(process.env.LINES ?? 200000);
const BYTES = Number(process.env.BYTES ?? 200);
const SLOW_MS = Number(process.env.SLOW_MS ?? 2);
// How long the native slow client reads one frame's worth a second.
const SLOW_SECONDS = Number(process.env.SLOW_SECONDS ?? 10);
const ROUND = Number(process.env.ROUND ?? 0);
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
assert.ok(process.env.EVENT_CLIENT, "EVENT_CLIENT names the native event client");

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

  const port = new URL(backend.bridge.origin).port;
  const pid = bridgePid(backend);
  const rss = () => residentMib(pid);
  const rssBefore = rss();
  let rssMost = rssBefore;
  const runRequest = (id) => ({
    req: { identity, runId: id, agent: "claude", cwd: project, prompt: "hola", allowEdits: false, timeoutSecs: 600 },
  });

  // The CPU time of each of the bridge's threads, last seen: a thread that
  // ended (the run's readers) keeps what it had used.
  const threadTimes = new Map();
  const sampleThreads = () => {
    let tids = [];
    try {
      tids = readdirSync(`/proc/${pid}/task`);
    } catch {
      return;
    }
    for (const tid of tids) {
      try {
        const stat = readFileSync(`/proc/${pid}/task/${tid}/stat`, "utf8");
        const name = stat.slice(stat.indexOf("(") + 1, stat.lastIndexOf(")"));
        const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
        const ms = (Number(fields[11]) + Number(fields[12])) * 10;
        const seen = threadTimes.get(tid) ?? { name, first: ms };
        threadTimes.set(tid, { ...seen, last: ms });
      } catch {
        // ended meanwhile
      }
    }
  };
  // The busiest threads' shares of `wallMs`, from the marks taken since `reset`.
  const busiestThreads = (wallMs) =>
    [...threadTimes.values()]
      .map(({ name, first, last }) => ({ name, share: Number(((last - first) / wallMs).toFixed(2)) }))
      .filter((t) => t.share > 0.02)
      .sort((a, b) => b.share - a.share)
      .slice(0, 4);

  // The native client (bench/event_client.cpp): "connected" once it holds
  // the stream, "first" at its first line, its counts as JSON at its end.
  const eventClient = (id, slowSeconds) => {
    const client = { connected: false, first: false, ended: false, received: 0 };
    const child = spawn(process.env.EVENT_CLIENT, [port, backend.bridge.token, id, String(LINES), String(slowSeconds)], {
      stdio: ["ignore", "pipe", "inherit"],
    });
    let out = "";
    child.stdout.setEncoding("utf8");
    child.stdout.on("data", (piece) => {
      out += piece;
      client.connected ||= out.includes("connected\n");
      client.first ||= out.includes("first\n");
    });
    client.reading = new Promise((resolve) =>
      child.on("exit", () => {
        const counts = JSON.parse(out.trim().split("\n").at(-1) || "{}");
        Object.assign(client, counts);
        client.firstAt = counts.firstEpoch - performance.timeOrigin;
        client.lastAt = counts.lastEpoch - performance.timeOrigin;
        client.ended = true;
        resolve();
      }),
    );
    client.cancel = () => child.kill("SIGTERM");
    return client;
  };
  const connectedBoth = async (a, b) => {
    // On a loaded machine a client can take longer than the first lines.
    for (let i = 0; i < 200 && !(a.connected && b.connected); i++) await new Promise((resolve) => setTimeout(resolve, 50));
    assert.ok(a.connected && b.connected, "both clients connected");
  };

  // The measured flood: the two native clients, the probes, the threads'
  // and memory's samples.
  const nativeFlood = async () => {
    const runId = `bench-${Date.now()}`;
    const fast = eventClient(runId, 0);
    const slow = eventClient(runId, SLOW_SECONDS);
    await connectedBoth(fast, slow);
    const perf = process.env.PERF_OUT
      ? spawn("perf", ["record", "-F", process.env.PERF_FREQUENCY ?? "999", ...(process.env.PERF_CALL_GRAPH === "none" ? [] : ["--call-graph", process.env.PERF_CALL_GRAPH ?? "dwarf,32768"]), "-o", process.env.PERF_OUT, "-p", String(pid)], { stdio: "inherit" })
      : null;
    // perf takes its time to attach on a loaded machine.
    if (perf) await new Promise((resolve) => setTimeout(resolve, 3000));
    threadTimes.clear();
    sampleThreads();
    const memoryWatch = setInterval(() => {
      rssMost = Math.max(rssMost, rss());
      sampleThreads();
    }, 100);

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
    const cpuBefore = process.cpuUsage();
    const result = await backend.call("run_agent", runRequest(runId));
    const answered = performance.now();
    await fast.reading;
    sampleThreads();
    const threads = busiestThreads(fast.lastAt - started);
    const cpuAtFast = process.cpuUsage();
    // Let the slow client's last events arrive.
    const slowEnded = await Promise.race([
      slow.reading.then(() => true),
      new Promise((resolve) => setTimeout(() => resolve(false), 60000 + SLOW_SECONDS * 1000)),
    ]);
    if (!slowEnded) slow.cancel();
    await slow.reading;
    probing = false;
    await probe;
    clearInterval(memoryWatch);
    if (perf) {
      perf.kill("SIGINT");
      await new Promise((resolve) => perf.on("exit", resolve));
    }
    const seconds = (fast.lastAt - started) / 1000;
    latencies.sort((a, b) => a - b);
    const pick = (q) => latencies[Math.min(latencies.length - 1, Math.floor(q * latencies.length))] ?? 0;
    return {
      result,
      received: fast.received,
      lost: LINES - fast.received,
      outOfOrder: fast.outOfOrder,
      secondsToLastLine: Number(seconds.toFixed(2)),
      linesPerSecond: Math.round(fast.received / seconds),
      firstLineMs: Math.round(fast.firstAt - started),
      runAnsweredMs: Math.round(answered - started),
      answerAfterLastLineMs: Math.round(answered - fast.lastAt),
      // How busy the fast client's process was from its connection to its
      // last line, against the flood's time.
      clientBusy: Number((fast.cpuMs / (fast.lastAt - started)).toFixed(2)),
      slowReceived: slow.received,
      slowLost: LINES - slow.received,
      slowOutOfOrder: slow.outOfOrder,
      lostNotices: fast.lostNotices + slow.lostNotices,
      unreadable: fast.unreadable + slow.unreadable,
      bridgeThreads: threads,
      // How busy this bench's own process (the probes) was until the last line.
      benchCpuShare: Number(((cpuAtFast.user - cpuBefore.user + cpuAtFast.system - cpuBefore.system) / 1000 / (fast.lastAt - started)).toFixed(2)),
      pathsExistCalls: latencies.length,
      pathsExistP50Ms: Number(pick(0.5).toFixed(2)),
      pathsExistP99Ms: Number(pick(0.99).toFixed(2)),
      pathsExistMaxMs: Number((latencies.at(-1) ?? 0).toFixed(2)),
    };
  };

  // The native paths_exist client quiet, then during a flood of its own to
  // one native client: its 16 callers would share the pinned cores with the
  // measured flood.
  const pathsFlood = async () => {
    const runId = `bench-paths-${Date.now()}`;
    const fast = eventClient(runId, 0);
    const quiet = await nativePaths(() => true, () => false, PATHS_QUIET_CALLS);
    for (let i = 0; i < 200 && !fast.connected; i++) await new Promise((resolve) => setTimeout(resolve, 50));
    const during = nativePaths(() => fast.first, () => fast.first && !fast.ended);
    const result = await backend.call("run_agent", runRequest(runId));
    assert.equal(result.ok, true);
    await fast.reading;
    return { nativePathsExistQuiet: quiet, nativePathsExist: await during };
  };

  // The second row: the same flood to the Node client, beside a Node client
  // that reads a piece every SLOW_MS. Each reads in a thread of its own, as a
  // page of its own would.
  const nodeFlood = async () => {
    const runId = `bench-node-${Date.now()}`;
    const fast = sseClientInWorker(backend.bridge.origin, backend.bridge.token, runId, 0, LINES);
    const slow = sseClientInWorker(backend.bridge.origin, backend.bridge.token, runId, SLOW_MS, LINES);
    await connectedBoth(fast, slow);
    const started = performance.now();
    const result = await backend.call("run_agent", runRequest(runId));
    for (let i = 0; i < 1200 && (fast.received < LINES || slow.received < LINES); i++)
      await new Promise((resolve) => setTimeout(resolve, 50));
    for (const client of [fast, slow]) {
      client.done = true;
      client.cancel?.();
      await client.reading.catch(() => undefined);
    }
    const seconds = (fast.lastAt - started) / 1000;
    return {
      runOk: result.ok && result.value?.success !== false,
      received: fast.received,
      lost: LINES - fast.received,
      outOfOrder: fast.outOfOrder,
      linesPerSecond: Math.round(fast.received / seconds),
      // The worker thread's own CPU time against the flood's.
      clientBusy: fast.threadCpuMs === undefined ? null : Number((fast.threadCpuMs / (fast.lastAt - started)).toFixed(2)),
      slowReceived: slow.received,
      slowLost: LINES - slow.received,
      lostNotices: fast.lostNotices + slow.lostNotices,
    };
  };

  // The native keep-alive client (16 threads, one blocking socket each),
  // in turn with its minimal blocking server (the floor). The one during
  // the flood starts with the flood's first line rather than after a fixed
  // time: on a quiet machine the whole flood lasts less than a second.
  const nativePaths = (ready, floodRunning, calls = PATHS_CALLS) =>
    process.env.PATHS_CLIENT
      ? new Promise((resolve) => {
          const start = () => {
            const child = spawn(process.env.PATHS_CLIENT, [port, backend.bridge.token, "16", String(calls), "4", String(pid)], {
              stdio: ["ignore", "pipe", "inherit"],
            });
            let out = "";
            child.stdout.on("data", (chunk) => (out += chunk));
            // Whether the flood still ran when the client ended: a figure
            // "during the run" means something only then.
            child.on("exit", (code) => resolve(code === 0 ? { ...JSON.parse(out), floodRunning: floodRunning() } : null));
          };
          const poll = () => (ready() ? start() : setTimeout(poll, 2));
          poll();
        })
      : Promise.resolve(null);

  // The floor's start counts as one of the stand-in's runs: every run of it
  // is the same flood. Odd rounds take the three in the reverse order.
  const order = ["floor", "native", "node"];
  if (ROUND % 2 === 1) order.reverse();
  let floorLinesPerSecond = 0;
  let measured = null;
  let nodeRow = null;
  const loads = {};
  for (const step of order) {
    if (step === "floor") floorLinesPerSecond = await nodeFloor(join(bin, "claude"));
    else if (step === "native") measured = await nativeFlood();
    else nodeRow = await nodeFlood();
    loads[step] = loadavg()[0].toFixed(1);
  }
  const result = measured.result;
  const paths = process.env.PATHS_CLIENT ? await pathsFlood() : {};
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

  const { result: _result, ...flood } = measured;
  const figures = {
    lines: LINES,
    round: ROUND,
    order: order.join(","),
    ...flood,
    ...paths,
    runOk: result.ok && result.value?.success !== false,
    nodeFloorLinesPerSecond: floorLinesPerSecond,
    ratio: Number((flood.linesPerSecond / floorLinesPerSecond).toFixed(3)),
    nodeClient: { ...nodeRow, ratio: Number((nodeRow.linesPerSecond / floorLinesPerSecond).toFixed(3)) },
    loadAfter: loads,
    floodBesideCallers: beside,
    bridgeRssBeforeMb: Number(rssBefore.toFixed(1)),
    bridgeRssMostMb: Number(rssMost.toFixed(1)),
  };
  if (!result.ok) figures.runError = result.error;
  else if (process.env.SHOW_RESULT) console.log(JSON.stringify(result.value).slice(0, 2000));
  const threadsText = flood.bridgeThreads.map((t) => `${t.name} ${t.share}`).join(", ");
  console.log(`| native client: lines written / received / lost / out of order | ${LINES} / ${flood.received} / ${flood.lost} / ${flood.outOfOrder} |`);
  console.log(`| native 1 frame/s client (${SLOW_SECONDS} s, then catching up): received / lost / out of order | ${flood.slowReceived} / ${flood.slowLost} / ${flood.slowOutOfOrder} |`);
  console.log(`| lines per second, native client / Node from the pipe (floor) | ${flood.linesPerSecond} / ${floorLinesPerSecond} (${figures.ratio}×), client busy ${flood.clientBusy}, bridge threads busy: ${threadsText}; load ${loads.native} |`);
  console.log(`| lines per second, Node client / floor (slow Node client lost ${nodeRow.slowLost}) | ${nodeRow.linesPerSecond} / ${floorLinesPerSecond} (${figures.nodeClient.ratio}×), client busy ${nodeRow.clientBusy}, lost ${nodeRow.lost}; load ${loads.node} |`);
  console.log(`| run_agent answered after the last line | ${flood.answerAfterLastLineMs} ms |`);
  console.log(`| paths_exist during the run (${flood.pathsExistCalls} calls) | p50 ${flood.pathsExistP50Ms} ms, p99 ${flood.pathsExistP99Ms} ms, most ${flood.pathsExistMaxMs} ms |`);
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
  nativeLine("quiet", paths.nativePathsExistQuiet);
  nativeLine("during the run", paths.nativePathsExist);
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
