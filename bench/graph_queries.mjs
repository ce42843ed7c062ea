// The code-map screen's questions through savrun-bridge on a generated map
// of NODES nodes and EDGES edges, the model already cached: graph_node (a
// node of degree 1,000), graph_search ("run", limit 50), graph_modules
// (limit 20), graph_overview and graph_map (top 100), CALLS calls of each,
// medians.
//
// Run by bench/graph_queries.sh (it starts the backend stand-in); prints a
// small table and one JSON line.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, statSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { signUpAndConfirm, startBackendAndBridge } from "../tests/e2e/tests/backend.js";

const NODES = Number(process.env.NODES ?? 100_000);
const EDGES = Number(process.env.EDGES ?? 500_000);
const CALLS = Number(process.env.CALLS ?? 20);
const HUB_DEGREE = 1000;

// Short ids (base 36) and relations, so that the map fits in the reader's
// 32 MiB; every tenth node is a file node, the others functions, spread over
// a few thousand modules.
function writeMap(project) {
  const id = (i) => i.toString(36);
  const parts = ['{"extracted_sources":["a.py"],"nodes":['];
  const kinds = ["run", "get", "set", "put", "cut"];
  for (let i = 0; i < NODES; i++) {
    const label = i % 10 === 0 ? "f.py" : `${kinds[i % 5]}${id(i)}()`;
    const file = `${id(i % 50)}/${id(i % 97)}/f.py`;
    parts.push(`${i ? "," : ""}{"id":"${id(i)}","label":"${label}","file_type":"code","source_file":"${file}"}`);
  }
  parts.push('],"edges":[');
  const relations = ["c", "c", "c", "i"];
  for (let e = 0; e < EDGES; e++) {
    // Node 1 is the hub: the first HUB_DEGREE edges end there.
    const source = e < HUB_DEGREE ? (e * 97 + 2) % NODES : (e * 7919) % NODES;
    const target = e < HUB_DEGREE ? 1 : (e * 104729 + 3) % NODES;
    parts.push(`${e ? "," : ""}{"source":"${id(source)}","target":"${id(target)}","relation":"${relations[e % 4]}"}`);
  }
  parts.push("]}");
  const file = join(project, ".savrun", "graphify-out", "graph.json");
  mkdirSync(join(project, ".savrun", "graphify-out"), { recursive: true });
  writeFileSync(file, parts.join(""));
  return statSync(file).size;
}

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
};

const backend = await startBackendAndBridge("graph_bench");
try {
  const status = await signUpAndConfirm(backend);
  const identity = status.identity;
  assert.ok(identity, "signed in");
  const project = mkdtempSync(join(backend.home, "project-"));
  const bytes = writeMap(project);

  const queries = {
    graph_node: { dir: project, id: "1" },
    graph_search: { dir: project, text: "run", limit: 50 },
    graph_modules: { dir: project, limit: 20 },
    graph_overview: { dir: project },
    graph_map: { dir: project, top: 100 },
  };
  // The first call loads the model into the cache.
  let start = performance.now();
  const first = await backend.call("graph_overview", { ...queries.graph_overview, identity });
  const firstLoadMs = performance.now() - start;
  assert.equal(first.ok, true, JSON.stringify(first).slice(0, 300));
  assert.equal(first.value.nodes, NODES);
  const node = await backend.call("graph_node", { ...queries.graph_node, identity });
  assert.equal(node.ok, true, JSON.stringify(node).slice(0, 300));
  const hubDegree = node.value.node.degree;

  const figures = { nodes: NODES, edges: EDGES, mapMiB: Number((bytes / 1048576).toFixed(1)), calls: CALLS, hubDegree };
  figures.firstLoadMs = Number(firstLoadMs.toFixed(1));
  for (const [command, args] of Object.entries(queries)) {
    const times = [];
    for (let i = 0; i < CALLS; i++) {
      start = performance.now();
      const answer = await backend.call(command, { ...args, identity });
      times.push(performance.now() - start);
      assert.equal(answer.ok, true, `${command}: ${JSON.stringify(answer).slice(0, 300)}`);
    }
    figures[command] = Number(median(times).toFixed(2));
  }
  const load = execFileSync("cat", ["/proc/loadavg"]).toString().trim().split(" ").slice(0, 3).join(" ");
  console.log(`| ${NODES} nodes, ${EDGES} edges, ${figures.mapMiB} MiB, ${CALLS} calls each (load ${load}) | median |`);
  console.log(`|---|---|`);
  console.log(`| first load (graph_overview, cache empty) | ${figures.firstLoadMs} ms |`);
  for (const command of Object.keys(queries)) console.log(`| ${command} | ${figures[command]} ms |`);
  console.log(JSON.stringify(figures));
} finally {
  backend.stop();
}
