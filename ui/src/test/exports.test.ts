import { readdirSync, readFileSync } from "node:fs";
import { join, relative, sep } from "node:path";
import { describe, expect, it } from "vitest";
import type { SourceFile } from "./floors";
import { findUnusedExports } from "./exports";

const SRC = join(__dirname, "..");
// The end-to-end tests load test support of ui/src too.
const E2E = join(SRC, "..", "..", "tests", "e2e", "tests");
const e2eTexts = () => readdirSync(E2E).filter((n) => n.endsWith(".js")).map((n) => readFileSync(join(E2E, n), "utf8"));

function sourceFiles(dir = SRC): SourceFile[] {
  const out: SourceFile[] = [];
  for (const entry of readdirSync(dir, { withFileTypes: true })) {
    const full = join(dir, entry.name);
    if (entry.isDirectory()) out.push(...sourceFiles(full));
    else if (/\.tsx?$/.test(entry.name)) out.push({ path: relative(SRC, full).split(sep).join("/"), text: readFileSync(full, "utf8") });
  }
  return out;
}

describe("exports of ui/src", () => {
  // It reads and parses every file: about 5 s alone, past 20 s on a loaded machine.
  it("every export is used by another file", () => {
    const files = sourceFiles();
    expect(files.length).toBeGreaterThan(40);
    expect(findUnusedExports(files, e2eTexts())).toEqual([]);
  }, 90_000);
});

describe("the export check itself", () => {
  const file = (path: string, ...lines: string[]): SourceFile => ({ path, text: lines.join("\n") });

  it.each([
    ["a function nothing names", [file("base/a.ts", "export function a() {}")], ["ui/src/base/a.ts exports a, which nothing uses"]],
    ["a type nothing names", [file("base/a.ts", "export interface A { x: number }")], ["ui/src/base/a.ts exports A, which nothing uses"]],
    ["a name listed in an export clause", [file("base/a.ts", "const a = 1;", "export { a };")], ["ui/src/base/a.ts exports a, which nothing uses"]],
    [
      "a re-export nobody imports through",
      [file("base/a.ts", "export const a = 1;"), file("base/b.ts", 'export { a } from "./a";'), file("frame/c.ts", 'import { a } from "../base/a";')],
      ["ui/src/base/b.ts exports a, which nothing uses"],
    ],
    [
      "a name another file's import does not take",
      [file("base/a.ts", "export const a = 1;", "export const b = 2;"), file("frame/c.ts", 'import { a } from "../base/a";')],
      ["ui/src/base/a.ts exports b, which nothing uses"],
    ],
  ])("%s is reported", (_name, files, message) => {
    expect(findUnusedExports(files)).toEqual(message);
  });

  it.each([
    ["a named import", [file("base/a.ts", "export const a = 1;"), file("frame/c.ts", 'import { a as b } from "../base/a";')]],
    ["a type-only import", [file("base/a.ts", "export type A = number;"), file("frame/c.ts", 'import type { A } from "../base/a";')]],
    ["a default import", [file("base/a.tsx", "export default function A() {}"), file("frame/c.ts", 'import A from "../base/a";')]],
    [
      "an import through a re-export and a star",
      [file("base/a.ts", "export const a = 1;"), file("base/b.ts", 'export * from "./a";'), file("frame/c.ts", 'import { a } from "../base/b";')],
    ],
    ["a name read off a namespace", [file("base/a.ts", "export const a = 1;"), file("frame/c.ts", 'import * as m from "../base/a";', "m.a;")]],
    [
      "a name of an on-demand module read in another file",
      [
        file("frame/a.ts", "export function start() {}"),
        file("main.ts", 'const load = () => import("./frame/a");', "hand(load);"),
        file("frame/b.ts", "export const hand = (load: any) => load().then(({ start }: any) => start());"),
        file("frame/c.ts", 'import { hand } from "./b";'),
      ],
    ],
    ["a test's import", [file("base/a.ts", "export const a = 1;"), file("base/a.test.ts", 'import { a } from "./a";')]],
    ["its own module's use", [file("base/a.tsx", "export interface AProps { x: number }", "export function A(p: AProps) { return p.x; }"), file("frame/c.ts", 'import { A } from "../base/a";')]],
    ["a test's own names", [file("base/a.test.ts", "export const fixture = 1;")]],
  ])("%s counts as a use", (_name, files) => {
    expect(findUnusedExports(files)).toEqual([]);
  });

  it("test support that an end-to-end test loads counts as used", () => {
    const support = [file("test/contract.ts", "export const storedContract = () => 1;")];
    expect(findUnusedExports(support)).toEqual(["ui/src/test/contract.ts exports storedContract, which nothing uses"]);
    expect(findUnusedExports(support, ['(await uiModule("test/contract.ts")).storedContract()'])).toEqual([]);
  });
});
