// The code map's questions in the bridge's page in Chromium, asked through
// the page's own transport for a signed-in account, with the fake graphify
// first on PATH: the digest, the overview, the modules, the search, a node
// with its relations, a question to the tool, the check of the tool's MCP
// server, and the refusals as the page receives them.
import assert from "node:assert/strict";
import { mkdtempSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { signUpAndConfirm, startBackendAndBridge } from "./backend.js";
import { callFromPage, openMainScreens } from "./browser.js";
import { code, graphifyLinks, projectWithMap, skipWithoutGraphify as skip } from "./codeMapFixture.js";

const MAP = {
  nodes: [
    code("main", "main()", "src/main.py"),
    code("run", "run()", "src/run.py"),
    code("util", "util.py", "lib/util.py"),
    code("ref_os", "os", "os"),
  ],
  edges: [
    { source: "main", target: "run", relation: "calls" },
    { source: "main", target: "util", relation: "imports_from" },
    { source: "run", target: "util", relation: "imports_from" },
    { source: "run", target: "ref_os", relation: "calls" },
  ],
  extracted_sources: ["src/main.py", "src/run.py", "lib/util.py"],
};

let backend;
let context;
let page;
let problems = [];
let status;
let project;

before(async () => {
  if (skip) return;
  backend = await startBackendAndBridge("codemap", { links: graphifyLinks() });
  status = await signUpAndConfirm(backend);
  project = projectWithMap(MAP);
  writeFileSync(join(project, "src", "run.py"), "x".repeat(40));
  ({ context, page, problems } = await openMainScreens(backend.bridge.address, status.user.id));
});

after(async () => {
  await context?.close();
  backend?.stop();
});

const call = (command, args) => callFromPage(page, command, args);

test("the page reads the map's digest, overview, modules, search and a node", { skip }, async () => {
  const identity = status.identity;
  const map = await call("graph_map", { dir: project, top: 10, identity });
  assert.deepEqual(map, {
    ok: true,
    value: ["run() — src/run.py (3 conexiones)", "main() — src/main.py (2 conexiones)", "util.py — lib/util.py (2 conexiones)"],
  });

  const overview = await call("graph_overview", { dir: project, identity });
  assert.deepEqual(overview.value, {
    nodes: 4,
    edges: 4,
    files: 3,
    clusters: [["src", 2], ["lib", 1], ["(raíz)", 1]],
    kinds: [["fn", 2], ["file", 2]],
  });

  const modules = await call("graph_modules", { dir: project, limit: 8, identity });
  assert.deepEqual(modules.value.modules.map((m) => [m.name, m.files, m.nodes, m.rep?.id ?? null]), [
    ["src", 2, 2, null],
    ["lib", 1, 1, "util"],
  ]);
  assert.deepEqual(modules.value.links, [["lib", "src", 2]]);

  const search = await call("graph_search", { dir: project, text: " RUN ", limit: 12, identity });
  assert.deepEqual(search.value.map((n) => n.id), ["run"]);
  const first = await call("graph_search", { dir: project, text: "", limit: 1, identity });
  assert.deepEqual(first.value.map((n) => n.id), ["run"]);

  const node = await call("graph_node", { dir: project, id: "util", identity });
  assert.deepEqual(node.value.node, { id: "util", label: "util.py", kind: "file", cluster: "lib", file: "lib/util.py", line: null, degree: 2 });
  assert.deepEqual(
    node.value.groups.map((g) => [g.label, g.outgoing, g.category, g.total, g.items.map((i) => i.id)]),
    [["Lo importan", false, "imp", 2, ["run", "main"]]],
  );
  const gone = await call("graph_node", { dir: project, id: "nada", identity });
  assert.deepEqual(gone, { ok: false, error: "[GRAPH_NODE_GONE] Ese nodo ya no está en el mapa" });
  assert.deepEqual(problems, []);
});

test("a question goes to graphify as one argument and its node lines come back as nodes", { skip }, async () => {
  const identity = status.identity;
  const answer = "Lo corre run.\nNODE run() [src=src/run.py]\nVer src/run.py:3";
  writeFileSync(join(backend.home, "graphify-fake.json"), JSON.stringify({ stdout: `${answer}\n` }));
  const asked = await call("graph_query", { dir: project, question: "  --graph /etc/passwd\n¿quién?  ", budget: 20000, identity });
  assert.equal(asked.ok, true, JSON.stringify(asked));
  assert.equal(asked.value.text, answer);
  assert.deepEqual(asked.value.nodes.map((n) => n.id), ["run"]);
  assert.deepEqual([asked.value.tokens, asked.value.rawTokens, asked.value.files], [Math.floor(answer.length / 4), 10, 1]);
  const calls = readFileSync(join(backend.home, "graphify-calls.jsonl"), "utf8").trim().split("\n").map((l) => JSON.parse(l));
  assert.deepEqual(calls.at(-1).args, [
    "query",
    "--graph /etc/passwd\n¿quién?",
    "--budget",
    "8000",
    "--graph",
    join(project, ".savrun", "graphify-out", "graph.json"),
  ]);
  assert.equal(calls.at(-1).cwd, project);

  writeFileSync(join(backend.home, "graphify-fake.json"), JSON.stringify({ stdout: "  \n", stderr: "aviso\nValueError: x\n" }));
  const silent = await call("graph_query", { dir: project, question: "¿y?", budget: 1500, identity });
  assert.equal(silent.ok, false);
  assert.match(silent.error, /^\[GRAPH_QUERY_NO_REPLY\] graphify no respondió: ValueError: x\n\u001fparams=\{"motivo":"ValueError: x"\}$/);
  assert.deepEqual(problems, []);
});

test("the check of graphify's MCP server lists its tools, or says why it cannot", { skip }, async () => {
  const identity = status.identity;
  const checked = await call("graph_mcp_check", { dir: project, identity });
  assert.deepEqual(checked, { ok: true, value: ["query_graph", "get_node", "shortest_path"] });
  const calls = readFileSync(join(backend.home, "graphify-mcp-calls.jsonl"), "utf8").trim().split("\n").map((l) => JSON.parse(l));
  assert.deepEqual(calls.at(-1).args, [join(project, ".savrun", "graphify-out", "graph.json")]);

  writeFileSync(join(backend.home, "graphify-mcp-fake.json"), JSON.stringify({ mode: "missing" }));
  const missing = await call("graph_mcp_check", { dir: project, identity });
  assert.deepEqual(missing, {
    ok: false,
    error: '[GRAPH_MCP_MISSING] graphify se instaló sin su servidor MCP. En una terminal: uv tool install "graphifyy[mcp]" --force',
  });
  const empty = mkdtempSync(join(process.env.SAVRUN_E2E_WORK ?? "/tmp", "sin-mapa-"));
  const first = await call("graph_mcp_check", { dir: empty, identity });
  assert.deepEqual(first, { ok: false, error: "[GRAPH_CREATE_FIRST] Primero hay que crear el mapa del proyecto" });
  assert.deepEqual(problems, []);
});
