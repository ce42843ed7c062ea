import { readdirSync, readFileSync } from "node:fs";
import { join, relative, sep } from "node:path";
import { describe, expect, it } from "vitest";
import { callsAroundTheDoor, checkFloors, findCircles, importsOf, type SourceFile } from "./floors";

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

  it("no files import one another round", () => {
    expect(findCircles(sourceFiles())).toEqual([]);
  });

  it("every command outside ui/src/ipc goes through the one door", () => {
    expect(callsAroundTheDoor(sourceFiles())).toEqual([]);
  });
});

describe("the door check itself", () => {
  it.each([
    ["agents/x.ts", "await native.invoke(\"git_info\", { dir });"],
    ["agents/x.test.tsx", "session.native\n  .invoke(\"paths_exist\", {})"],
    ["thread/x.ts", "import { invoke } from \"../ipc\";\nawait invoke(\"db_status\");"],
    ["frame/x.ts", "gate.calls.invokeWith" + "Identity(\"cancel_run\", { runId });"],
    ["meetings/x.ts", "calls.callAs (identity, \"juntas_detener\", { sesion });"],
    ["teams/x.ts", "calls.commandsFor (identity).gitInfo(dir);"],
  ])("%s with %j fails", (path, text) => {
    expect(callsAroundTheDoor([{ path, text }])).toHaveLength(1);
  });

  it.each([
    ["agents/x.ts", "await calls.call(\"git_info\", { dir }, { identity });"],
    ["ipc/accountCalls.ts", "await this.transport.invoke(command, sent);"],
    ["test/fakeIpc.ts", "invoke: Ipc[\"invoke\"] = async (command) => null;"],
  ])("%s with %j passes", (path, text) => {
    expect(callsAroundTheDoor([{ path, text }])).toEqual([]);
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
    ["agents/x.ts", 'import { Frame } from "../frame/frame";', 'ui/src/agents/x.ts imports "../frame/frame" (frame): agents may import only base, ipc, data, orchestration, session'],
    ["agents/x.ts", 'const m = await import("../frame/boot");', 'ui/src/agents/x.ts imports "../frame/boot" (frame): agents may import only base, ipc, data, orchestration, session'],
    ["setup/x.tsx", 'import { OwnKeyStore } from "../agents/ownKeys";', 'ui/src/setup/x.tsx imports "../agents/ownKeys" (agents): setup may import only base, ipc, data, orchestration, session'],
    ["data/x.ts", 'import { p } from "../orchestration/p";', 'ui/src/data/x.ts imports "../orchestration/p" (orchestration): data may import only base, ipc'],
    ["orchestration/x.ts", 'import { a } from "../agents/a";', 'ui/src/orchestration/x.ts imports "../agents/a" (agents): orchestration may import only base, ipc, data'],
    ["session/x.ts", 'import { Sidebar } from "../sidebar/Sidebar";', 'ui/src/session/x.ts imports "../sidebar/Sidebar" (sidebar): session may import only base, ipc, data, orchestration'],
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
    ["sidebar/x.ts", 'import type { SettingsStore } from "../session/settings";'],
    ["frame/x.ts", 'import { a } from "../agents/a";\nimport { App } from "../App";'],
    ["agents/x.test.tsx", 'import { renderFrame } from "./frameHarness";'],
    ["meetings/testing/x.ts", 'import { FakeIpc } from "../../test/fakeIpc";\nimport { RunSlots } from "../../thread/slots";'],
    ["main.tsx", 'import { startApp } from "./frame/boot";'],
  ])("%s may import what it imports", (path, text) => {
    expect(checkFloors([{ path, text }])).toEqual([]);
  });
});

describe("the circle check itself", () => {
  const file = (path: string, ...imports: string[]): SourceFile => ({ path, text: imports.map((i) => `import { x } from "${i}";`).join("\n") });

  it.each([
    [
      "two files, by name and by index",
      [file("data/a.ts", "./b"), file("data/b/index.ts", "../a")],
      ["a circle of files: ui/src/data/a.ts → ui/src/data/b/index.ts → ui/src/data/a.ts"],
    ],
    [
      "two files by type only",
      [{ path: "frame/a.ts", text: 'import type { B } from "./b";' }, { path: "frame/b.tsx", text: 'export type { A } from "./a";' }],
      ["a circle of files: ui/src/frame/a.ts → ui/src/frame/b.tsx → ui/src/frame/a.ts"],
    ],
    [
      "three files in two folders, one on demand",
      [file("frame/a.ts", "./b"), file("frame/b.ts", "../thread/c"), { path: "thread/c.ts", text: 'const a = () => import("../frame/a");' }],
      ["a circle of files: ui/src/frame/a.ts → ui/src/frame/b.ts → ui/src/thread/c.ts → ui/src/frame/a.ts"],
    ],
    [
      "a file that imports itself",
      [file("base/a.ts", "./a")],
      ["a circle of files: ui/src/base/a.ts → ui/src/base/a.ts"],
    ],
    [
      "a larger circle named with all its files",
      [file("base/a.ts", "./b", "./c"), file("base/b.ts", "./a"), file("base/c.ts", "./b")],
      ["a circle of files: ui/src/base/a.ts → ui/src/base/b.ts → ui/src/base/a.ts; in the same circle: ui/src/base/c.ts"],
    ],
    [
      "two circles apart",
      [file("base/a.ts", "./b"), file("base/b.ts", "./a"), file("ipc/c.ts", "./d"), file("ipc/d.ts", "./c")],
      [
        "a circle of files: ui/src/base/a.ts → ui/src/base/b.ts → ui/src/base/a.ts",
        "a circle of files: ui/src/ipc/c.ts → ui/src/ipc/d.ts → ui/src/ipc/c.ts",
      ],
    ],
  ])("%s fails", (_name, files, message) => {
    expect(findCircles(files)).toEqual(message);
  });

  it("passes imports that only run one way, outside packages and style sheets", () => {
    const files = [
      file("frame/a.ts", "./b", "../base/c", "react", "./a.css"),
      file("frame/b.ts", "../base/c"),
      file("base/c.ts", "vitest"),
      file("frame/a.test.ts", "./a"),
    ];
    expect(findCircles(files)).toEqual([]);
  });
});
