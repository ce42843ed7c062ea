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
import { mkdtempSync } from "node:fs";
import { join } from "node:path";
import { signUpAndConfirm, startBackendAndBridge } from "../tests/e2e/tests/backend.js";
import { writeMap } from "./graph_fixture.mjs";

const NODES = Number(process.env.NODES ?? 100_000);
const EDGES = Number(process.env.EDGES ?? 500_000);
const CALLS = Number(process.env.CALLS ?? 20);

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
  const bytes = writeMap(project, NODES, EDGES);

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
