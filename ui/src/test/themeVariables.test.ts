// @vitest-environment node
// Every colour or size variable the front end reads is one a style sheet
// defines: an undefined `var(--x)` silently resolves to nothing (a toast with
// white text on no background), and neither the build nor the browser warns.
import { readdirSync, readFileSync } from "node:fs";
import { join, relative } from "node:path";
import { describe, expect, it } from "vitest";
import { AGENT_IDS } from "../base/agentCatalog";

const SRC = join(__dirname, "..");

function files(dir: string, ends: readonly string[]): string[] {
  return readdirSync(dir, { withFileTypes: true }).flatMap((entry) => {
    const path = join(dir, entry.name);
    if (entry.isDirectory()) return files(path, ends);
    return ends.some((end) => entry.name.endsWith(end)) && !/\.test\.tsx?$/.test(entry.name) ? [path] : [];
  });
}

/** The custom properties the style sheets declare (`--name:` in any rule). */
function defined(): Set<string> {
  const names = new Set<string>();
  for (const sheet of files(SRC, [".css"])) {
    for (const m of readFileSync(sheet, "utf8").matchAll(/(?:^|[;{\s])(--[A-Za-z0-9_-]+)\s*:/g)) names.add(m[1]!);
  }
  return names;
}

/** Each `var(--name` a sheet or a component reads, with where; a name built in a template (`var(--a-${id})`) is left out here. */
function used(): { name: string; where: string }[] {
  return files(SRC, [".css", ".ts", ".tsx"]).flatMap((path) =>
    [...readFileSync(path, "utf8").matchAll(/var\(\s*(--[A-Za-z0-9_-]+)(\$\{)?/g)]
      .filter((m) => !m[2])
      .map((m) => ({ name: m[1]!, where: relative(SRC, path) })),
  );
}

describe("theme variables", () => {
  const names = defined();

  it("are found", () => {
    expect(names.has("--text")).toBe(true);
    expect(used().length).toBeGreaterThan(50);
  });

  it("every var(--x) the front end reads is defined by a style sheet", () => {
    const missing = used().filter((u) => !names.has(u.name)).map((u) => `${u.where}: ${u.name}`);
    expect([...new Set(missing)]).toEqual([]);
  });

  it("every agent's badge colour is defined", () => {
    expect(AGENT_IDS.filter((id) => !names.has(`--a-${id}`))).toEqual([]);
  });
});
