// The code map at its bounds through savrun-bridge, on a generated map of
// NODES nodes and EDGES edges (about 30 MB), each figure beside the
// plainest program doing the same work: a Node.js process that reads the
// file and parses it with JSON.parse (checking the ids as the reader does),
// and that holds the map with its adjacency for the memory figure.
//
// - graph_map (top 100) and graph_status, which read and validate the whole
//   file on every call, against the floor's read + JSON.parse + id check;
// - the first load (graph_overview after the map's time changed, so the
//   cached model is not used) against the floor's read, parse and adjacency;
// - graph_map, graph_status and the first load once more after 4 s without
//   a read, so the bridge's kept read buffers (3 s) are gone: a cold read,
//   as before a request that comes a while after the last;
// - a routed request's graph_status and graph_map sent at once (as the
//   orchestration sends them) against graph_map alone;
// - the map screen's five opening calls at once on a changed map (the
//   bridge's peak resident memory, its peak reset before each round) against
//   the peak of a Node.js process that reads the file and holds it parsed;
// - resident memory: the bridge idle, with the map open (the model loaded
//   and questions asked; right after a read, with the read buffers kept,
//   and 4 s later without them), and after the screen is left (the cache's
//   idle time plus a little), against the floor holding the parsed map and
//   its adjacency.
//
// ROUNDS rounds, A and B in turn (which goes first alternates), medians; the
// load average beside each figure. Run by bench/graph_bounds.sh (it starts
// the backend stand-in); prints a small table and one JSON line.
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { mkdtempSync, utimesSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { bridgePid, residentMib, signUpAndConfirm, startBackendAndBridge } from "../tests/e2e/tests/backend.js";
import { writeMap } from "./graph_fixture.mjs";

const NODES = Number(process.env.NODES ?? 100_000);
const EDGES = Number(process.env.EDGES ?? 500_000);
const ROUNDS = Number(process.env.ROUNDS ?? 11);
// The bridge drops a model no question has used for 30 s.
const IDLE_MS = Number(process.env.IDLE_MS ?? 30_000);

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
};
const load = () => Number(execFileSync("cat", ["/proc/loadavg"]).toString().split(" ")[0]);
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
// A and B in turn, which goes first alternating with the round.
const inTurn = async (round, engine, plain) => {
  if (round % 2 === 0) {
    await engine();
    await plain();
  } else {
    await plain();
    await engine();
  }
};

// The floor: one Node.js process answering "parse" (read + JSON.parse + the
// ids checked unique) and "hold" (the same, then the adjacency built and
// kept) with the milliseconds its work took.
const ADJACENCY = `
function adjacency(map, ids) {
  const links = map.nodes.map(() => []);
  for (const edge of map.edges) {
    const s = ids.get(edge.source), t = ids.get(edge.target);
    if (s === undefined || t === undefined) continue;
    links[s].push({ relation: edge.relation, other: t, outgoing: true });
    links[t].push({ relation: edge.relation, other: s, outgoing: false });
  }
  return links;
}
`;
const FLOOR = ADJACENCY + `
const { readFileSync } = require("node:fs");
const { createInterface } = require("node:readline");
let held = null;
function parse(file) {
  const map = JSON.parse(readFileSync(file, "utf8"));
  const ids = new Map();
  map.nodes.forEach((node, i) => {
    if (typeof node.id !== "string" || !node.id || ids.has(node.id)) throw new Error("bad id");
    ids.set(node.id, i);
  });
  return { map, ids };
}
createInterface({ input: process.stdin }).on("line", (line) => {
  const [command, file] = line.split(" ");
  held = null;
  const start = performance.now();
  const { map, ids } = parse(file);
  if (command === "hold") held = { map, ids, links: adjacency(map, ids) };
  process.stdout.write(String(performance.now() - start) + "\\n");
});
`;

function startFloor() {
  const child = spawn(process.execPath, ["-e", FLOOR], { stdio: ["pipe", "pipe", "inherit"] });
  const lines = createInterface({ input: child.stdout });
  const waiting = [];
  lines.on("line", (line) => waiting.shift()(Number(line)));
  return {
    pid: child.pid,
    ask: (command, file) =>
      new Promise((resolve) => {
        waiting.push(resolve);
        child.stdin.write(`${command} ${file}\n`);
      }),
    stop: () => child.kill(),
  };
}

const backend = await startBackendAndBridge("graph_bounds");
const floor = startFloor();
try {
  const status = await signUpAndConfirm(backend);
  const identity = status.identity;
  assert.ok(identity, "signed in");
  const pid = bridgePid(backend);
  const project = mkdtempSync(join(backend.home, "project-"));
  const bytes = writeMap(project, NODES, EDGES);
  const file = join(project, ".savrun", "graphify-out", "graph.json");
  await sleep(1000);
  const idleMib = residentMib(pid);

  const timed = async (command, args) => {
    const start = performance.now();
    const answer = await backend.call(command, { ...args, identity });
    const ms = performance.now() - start;
    assert.equal(answer.ok, true, `${command}: ${JSON.stringify(answer).slice(0, 300)}`);
    return { ms, value: answer.value };
  };
  const rows = {
    graph_map: { engine: [], floor: [], loads: [], work: "parse" },
    graph_status: { engine: [], floor: [], loads: [], work: "parse" },
    "first load (graph_overview, map changed)": { engine: [], floor: [], loads: [], work: "hold" },
  };
  const engineCall = {
    graph_map: () => timed("graph_map", { dir: project, top: 100 }),
    graph_status: async () => {
      const answer = await timed("graph_status", { dir: project });
      assert.equal(answer.value.nodes, NODES);
      return answer;
    },
    "first load (graph_overview, map changed)": async () => {
      // A new modification time: the cached model no longer answers.
      const when = new Date(Date.now() + Math.floor(Math.random() * 1e6) * 1000);
      utimesSync(file, when, when);
      const answer = await timed("graph_overview", { dir: project });
      assert.equal(answer.value.nodes, NODES);
      return answer;
    },
  };
  // One untimed call of each warms the caches.
  for (const name of Object.keys(rows)) {
    await engineCall[name]();
    await floor.ask(rows[name].work, file);
  }
  for (let round = 0; round < ROUNDS; round++) {
    for (const [name, row] of Object.entries(rows)) {
      const engine = async () => row.engine.push((await engineCall[name]()).ms);
      const plain = async () => row.floor.push(await floor.ask(row.work, file));
      await inTurn(round, engine, plain);
      row.loads.push(load());
    }
  }

  // Cold reads: the kept buffers dropped first.
  const coldRounds = Number(process.env.COLD_ROUNDS ?? 3);
  for (const name of ["graph_map", "graph_status", "first load (graph_overview, map changed)"]) {
    const row = { engine: [], floor: [], loads: [], work: rows[name].work };
    for (let round = 0; round < coldRounds; round++) {
      await sleep(4000);
      row.engine.push((await engineCall[name]()).ms);
      row.loads.push(load());
      row.floor.push(await floor.ask(row.work, file));
    }
    rows[`${name}, cold`] = row;
  }

  // A routed request's two calls at once, against one call.
  const request = { engine: [], floor: [], loads: [], work: "one call" };
  const both = async () => {
    const start = performance.now();
    await Promise.all([timed("graph_status", { dir: project }), timed("graph_map", { dir: project, top: 10 })]);
    return performance.now() - start;
  };
  for (let round = 0; round < ROUNDS; round++) {
    const engine = async () => request.engine.push(await both());
    const plain = async () => request.floor.push((await timed("graph_map", { dir: project, top: 10 })).ms);
    await inTurn(round, engine, plain);
    request.loads.push(load());
  }
  rows["a request's graph_status and graph_map at once"] = request;

  // Memory with the map open: the model loaded, the screen's questions asked.
  await timed("graph_status", { dir: project });
  await timed("graph_overview", { dir: project });
  await timed("graph_modules", { dir: project, limit: 20 });
  await timed("graph_node", { dir: project, id: "1" });
  await sleep(500);
  const openWithBuffersMib = residentMib(pid);
  await sleep(4000);
  const openMib = residentMib(pid);
  const openLoad = load();
  await floor.ask("hold", file);
  await sleep(500);
  const floorMib = residentMib(floor.pid);
  // The screen left: no question for the cache's idle time.
  await sleep(IDLE_MS + 3000);
  const leftMib = residentMib(pid);
  const leftLoad = load();

  // The map screen's five opening calls at once, nothing of the map held
  // (the cache's idle time passed): the bridge's peak memory against the
  // peak of a Node.js process that reads the map and holds it parsed, and of
  // one that holds it with its adjacency (what the screen's model is).
  const peakRounds = Number(process.env.PEAK_ROUNDS ?? 3);
  const peaks = { engine: [], floor: [], holding: [], loads: [] };
  const nodePeakMib = (adjacency) =>
    Number(
      execFileSync(process.execPath, [
        "-e",
        ADJACENCY +
          `const map = JSON.parse(require("node:fs").readFileSync(${JSON.stringify(file)}, "utf8"));
           if (!Array.isArray(map.nodes)) process.exit(1);
           if (${adjacency}) {
             const ids = new Map(map.nodes.map((node, i) => [node.id, i]));
             globalThis.held = { map, ids, links: adjacency(map, ids) };
           }
           process.stdout.write(String(process.resourceUsage().maxRSS));`,
      ]).toString(),
    ) / 1024;
  for (let round = 0; round < peakRounds; round++) {
    if (round > 0) await sleep(IDLE_MS + 3000);
    const engine = async () => {
      writeFileSync(`/proc/${pid}/clear_refs`, "5");
      await Promise.all([
        timed("graph_status", { dir: project }),
        timed("graph_map", { dir: project, top: 10 }),
        timed("graph_overview", { dir: project }),
        timed("graph_search", { dir: project, text: "", limit: 1 }),
        timed("graph_modules", { dir: project, limit: 20 }),
      ]);
      peaks.engine.push(residentMib(pid, "VmHWM"));
    };
    const plain = async () => {
      peaks.floor.push(nodePeakMib(false));
      peaks.holding.push(nodePeakMib(true));
    };
    await inTurn(round, engine, plain);
    peaks.loads.push(load());
  }

  const figures = { nodes: NODES, edges: EDGES, mapMiB: Number((bytes / 1048576).toFixed(1)), rounds: ROUNDS };
  console.log(`| ${NODES} nodes, ${EDGES} edges, ${figures.mapMiB} MiB, ${ROUNDS} interleaved rounds | bridge | Node.js floor | ratio | load |`);
  console.log("|---|---|---|---|---|");
  for (const [name, row] of Object.entries(rows)) {
    const a = median(row.engine);
    const b = median(row.floor);
    const floorName = { parse: "read + JSON.parse + ids", hold: "read + JSON.parse + adjacency", "one call": "graph_map alone" }[row.work];
    figures[name] = { ms: Number(a.toFixed(1)), floorMs: Number(b.toFixed(1)), ratio: Number((a / b).toFixed(2)), load: median(row.loads) };
    console.log(`| ${name} | ${a.toFixed(1)} ms | ${b.toFixed(1)} ms (${floorName}) | ${(a / b).toFixed(2)} | ${median(row.loads)} |`);
  }
  const peakA = median(peaks.engine), peakB = median(peaks.floor), peakC = median(peaks.holding);
  figures.peak = { fiveAtOnceMiB: Number(peakA.toFixed(1)), nodeMiB: Number(peakB.toFixed(1)), nodeHoldingMiB: Number(peakC.toFixed(1)), ratio: Number((peakA / peakB).toFixed(2)), holdingRatio: Number((peakA / peakC).toFixed(2)), all: peaks };
  console.log(`| peak memory, the screen's five calls at once | ${peakA.toFixed(1)} MiB (${peaks.engine.map((m) => m.toFixed(0)).join(", ")}) | ${peakB.toFixed(1)} MiB (Node reading and holding the parsed map) | ${(peakA / peakB).toFixed(2)} | ${median(peaks.loads)} |`);
  console.log(`| peak memory, the same | ${peakA.toFixed(1)} MiB | ${peakC.toFixed(1)} MiB (Node holding the map and its adjacency) | ${(peakA / peakC).toFixed(2)} | ${median(peaks.loads)} |`);
  figures.memory = {
    idleMiB: Number(idleMib.toFixed(1)),
    openWithBuffersMiB: Number(openWithBuffersMib.toFixed(1)),
    openMiB: Number(openMib.toFixed(1)),
    floorHoldingMiB: Number(floorMib.toFixed(1)),
    openRatio: Number((openMib / floorMib).toFixed(2)),
    leftMiB: Number(leftMib.toFixed(1)),
    leftAboveIdleMiB: Number((leftMib - idleMib).toFixed(1)),
  };
  console.log(`| memory with the map open, read buffers kept | ${openWithBuffersMib.toFixed(1)} MiB | ${floorMib.toFixed(1)} MiB (holding the map and its adjacency) | ${(openWithBuffersMib / floorMib).toFixed(2)} | ${openLoad} |`);
  console.log(`| memory with the map open, 4 s later | ${openMib.toFixed(1)} MiB | ${floorMib.toFixed(1)} MiB | ${(openMib / floorMib).toFixed(2)} | ${openLoad} |`);
  console.log(`| memory after the screen is left (${(IDLE_MS + 3000) / 1000} s) | ${leftMib.toFixed(1)} MiB (idle ${idleMib.toFixed(1)} MiB, ${(leftMib - idleMib).toFixed(1)} above) | - | - | ${leftLoad} |`);
  console.log(JSON.stringify(figures));
} finally {
  floor.stop();
  backend.stop();
}
