// What the code-map tests share: the fakes beside savrun-bridge, a code
// node of the map format, and a temporary project holding a map.
import { existsSync, mkdirSync, mkdtempSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { skipWithoutBackend } from "./backend.js";

const FAKES = join(dirname(process.env.SAVRUN_BRIDGE_BIN ?? "."), "tests");
export const fake = (name) => join(FAKES, `fake_${name}`);
export const skipWithoutGraphify =
  skipWithoutBackend || (!existsSync(fake("graphify")) && "needs the fake fake_graphify built beside savrun-bridge");
export const graphifyLinks = () => ({ graphify: fake("graphify"), "graphify-mcp": fake("graphify_mcp") });

export const code = (id, label, file) => ({ id, label, source_file: file, file_type: "code" });

/** A new project folder whose map file holds `map`. */
export function projectWithMap(map) {
  const project = mkdtempSync(join(process.env.SAVRUN_E2E_WORK ?? "/tmp", "mapa-"));
  mkdirSync(join(project, ".savrun", "graphify-out"), { recursive: true });
  writeFileSync(join(project, ".savrun", "graphify-out", "graph.json"), JSON.stringify(map));
  mkdirSync(join(project, "src"));
  return project;
}
