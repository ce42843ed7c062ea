import { readdirSync, readFileSync } from "node:fs";
import { join, relative, sep } from "node:path";
import { describe, expect, it } from "vitest";
import { checkFloors, importsOf, type SourceFile } from "./floors";

const SRC = join(__dirname, "..");

function sourceFiles(dir = SRC): SourceFile[] {
  const out: SourceFile[] = [];
  for (const entry of readdirSync(dir, { withFileTypes: true })) {
    const full = join(dir, entry.name);
    if (entry.isDirectory()) out.push(...sourceFiles(full));
    else if (/\.tsx?$/.test(entry.name)) out.push({ path: relative(SRC, full).split(sep).join("/"), text: readFileSync(full, "utf8") });
  }
  return out;
}

describe("floors of ui/src", () => {
  it("every import stands on its floor", () => {
    const files = sourceFiles();
    expect(files.length).toBeGreaterThan(40);
    expect(checkFloors(files)).toEqual([]);
  });
});

describe("the floor check itself", () => {
  it("reads static, multi-line, type-only, re-exported, bare and dynamic imports", () => {
    const text = [
      'import { a } from "./a";',
      "import type {",
      "  B,",
      "  C,",
      '} from "../b/c";',
      'export { d } from "./d";',
      'import "./e.css";',
      'const f = () => import("../f/g");',
      'import react from "react";',
    ].join("\n");
    expect(importsOf(text)).toEqual(["./a", "../b/c", "./d", "react", "./e.css", "../f/g"]);
  });

  it.each([
    ["agents/x.ts", 'import { FrameController } from "../frame/frame";', 'ui/src/agents/x.ts imports "../frame/frame" (frame): agents may import only base, ipc, data, orchestration'],
    ["agents/x.ts", 'const m = await import("../frame/boot");', 'ui/src/agents/x.ts imports "../frame/boot" (frame): agents may import only base, ipc, data, orchestration'],
    ["setup/x.tsx", 'import { OwnKeyStore } from "../agents/ownKeys";', 'ui/src/setup/x.tsx imports "../agents/ownKeys" (agents): setup may import only base, ipc, data, orchestration'],
    ["data/x.ts", 'import { p } from "../orchestration/p";', 'ui/src/data/x.ts imports "../orchestration/p" (orchestration): data may import only base, ipc'],
    ["orchestration/x.ts", 'import { a } from "../agents/a";', 'ui/src/orchestration/x.ts imports "../agents/a" (agents): orchestration may import only base, ipc, data'],
    ["base/x.ts", 'import type { Ipc } from "../ipc";', 'ui/src/base/x.ts imports "../ipc" (ipc): base may import nothing of ours but itself'],
    ["ipc/x.ts", 'import { App } from "../App";', 'ui/src/ipc/x.ts imports "../App" (root): ipc may import only base'],
    ["chat/x.ts", 'import { a } from "../base/a";', 'ui/src/chat/x.ts: the folder "chat" has no floor; add it to the table in ui/src/test/floors.ts'],
  ])("%s with %s fails", (path, text, message) => {
    expect(checkFloors([{ path, text }])).toEqual([message]);
  });

  it.each([
    ["agents/x.ts", 'import { a } from "../base/a";\nimport type { Ipc } from "../ipc";\nimport { b } from "./b";'],
    ["ipc/x.ts", 'import { isRecord } from "../base/values";'],
    ["orchestration/x.ts", 'import type { DataLayer } from "../data/dataLayer";'],
    ["agents/x.ts", 'import { parseAnswer } from "../orchestration/answers";'],
    ["frame/x.ts", 'import { a } from "../agents/a";\nimport { App } from "../App";'],
    ["agents/x.test.tsx", 'import { renderFrame } from "../test/frameHarness";'],
    ["main.tsx", 'import { startApp } from "./frame/boot";'],
  ])("%s may import what it imports", (path, text) => {
    expect(checkFloors([{ path, text }])).toEqual([]);
  });
});
