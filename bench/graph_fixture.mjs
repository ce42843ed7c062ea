// A generated code map for the benchmarks: NODES nodes and EDGES edges with
// short ids (base 36) and relations, so that it fits in the reader's 32 MiB;
// every tenth node is a file node, the others functions, spread over a few
// thousand modules. Node "1" (label "get1()") is the hub: the first 1,000
// edges end there.
import { mkdirSync, statSync, writeFileSync } from "node:fs";
import { join } from "node:path";

export const HUB_DEGREE = 1000;
export const HUB = { id: "1", label: "get1()" };

/** Writes the map into the project's map file; its size in bytes. */
export function writeMap(project, nodes, edges) {
  const id = (i) => i.toString(36);
  const parts = ['{"extracted_sources":["a.py"],"nodes":['];
  const kinds = ["run", "get", "set", "put", "cut"];
  for (let i = 0; i < nodes; i++) {
    const label = i % 10 === 0 ? "f.py" : `${kinds[i % 5]}${id(i)}()`;
    const file = `${id(i % 50)}/${id(i % 97)}/f.py`;
    parts.push(`${i ? "," : ""}{"id":"${id(i)}","label":"${label}","file_type":"code","source_file":"${file}"}`);
  }
  parts.push('],"edges":[');
  const relations = ["c", "c", "c", "i"];
  for (let e = 0; e < edges; e++) {
    const source = e < HUB_DEGREE ? (e * 97 + 2) % nodes : (e * 7919) % nodes;
    const target = e < HUB_DEGREE ? 1 : (e * 104729 + 3) % nodes;
    parts.push(`${e ? "," : ""}{"source":"${id(source)}","target":"${id(target)}","relation":"${relations[e % 4]}"}`);
  }
  parts.push("]}");
  const file = join(project, ".savrun", "graphify-out", "graph.json");
  mkdirSync(join(project, ".savrun", "graphify-out"), { recursive: true });
  writeFileSync(file, parts.join(""));
  return statSync(file).size;
}
