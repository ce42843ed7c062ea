import { describe, expect, it } from "vitest";
import { changeKind, changeLabel, changedFiles, diffNote, hasCounts, isSafeDiffPath, normalizeDiffPath, parseUnifiedDiff, readDiffStats, type FileDiff } from "./changes";

const msg = (...files: unknown[]) => ({ meta: { files } });

describe("changed files of a thread", () => {
  it.each([
    ["a file reported twice keeps its latest status and moves to the top", [msg("M a.ts", "A b.ts"), msg("D a.ts")], [["D", "a.ts"], ["A", "b.ts"]]],
    ["the program's folder is left out, with either slash", [msg("A .savrun/x", "A .savrun\\x", "?? src/.savrun/y")], [["??", "src/.savrun/y"]]],
    ["a bare path (an attachment) is status M", [msg("docs/plan.md")], [["M", "docs/plan.md"]]],
    ["a path with blanks keeps them", [msg("?? mis notas/a b.txt")], [["??", "mis notas/a b.txt"]]],
    ["anything not text is skipped, as are messages without files", [{ meta: null }, msg(3, null, "M x")], [["M", "x"]]],
  ] as const)("%s", (_name, messages, want) => {
    expect(changedFiles(messages as never).map((f) => [f.status, f.path])).toEqual(want);
  });
});

describe("paths asked about", () => {
  it.each([
    ["", false],
    ["a".repeat(513), false],
    ["é".repeat(257), false],
    ["a".repeat(512), true],
    ["a\0b", false],
    ["a\nb", false],
    ["/a", false],
    ["\\a", false],
    [":a", false],
    ["c:x", false],
    ["a//b", false],
    ["a/", false],
    ["a/./b", false],
    ["a/../b", false],
    ["../x", false],
    [".git", false],
    [".git/config", false],
    [".savrun", false],
    [".savrun\\x", false],
    [".gitignore", true],
    [".github/x", true],
    ["sub/.git/x", true],
    ["dir/f.txt", true],
  ])("%j safe: %s", (path, safe) => {
    expect(isSafeDiffPath(path)).toBe(safe);
  });

  it.each([
    ["dir\\f.txt", "dir/f.txt"],
    ["./a/b", "a/b"],
    ["././a", "./a"],
  ])("%j is asked as %j", (path, want) => {
    expect(normalizeDiffPath(path)).toBe(want);
  });
});

describe("kinds and notes", () => {
  it.each([
    ["A", "new", "nuevo"],
    ["??", "new", "nuevo"],
    ["D", "del", "borrado"],
    ["R", "chg", "movido"],
    ["RM", "chg", "movido"],
    ["M", "chg", "cambiado"],
    ["?", "chg", "cambiado"],
  ] as const)("status %j", (status, kind, label) => {
    expect(changeKind(status)).toBe(kind);
    expect(changeLabel(changeKind(status), status)).toBe(label);
  });

  const diff = (over: Partial<FileDiff>): FileDiff => ({ path: "a", state: "changed", added: 1, removed: 0, binary: false, tooBig: false, text: "x", truncated: false, ...over });
  it.each([
    [{ tooBig: true, binary: true }, "grande", false],
    [{ binary: true }, "binario", false],
    [{ state: "clean" as const }, "limpio", false],
    [{ state: "missing" as const }, "faltante", false],
    [{ text: " \n" }, "vacio", true],
    [{}, null, true],
  ])("%j: note %s, counts %s", (over, note, counts) => {
    expect(diffNote(diff(over))).toBe(note);
    expect(hasCounts(diff(over))).toBe(counts);
  });

  it("stats answers are read by path, malformed entries dropped", () => {
    const map = readDiffStats([
      { path: "a", state: "changed", added: 2, removed: 1, binary: false, tooBig: false },
      { path: "b", state: "weird" },
      "c",
      { path: "d", state: "new", added: -1 },
    ]);
    expect([...map.keys()]).toEqual(["a", "d"]);
    expect(map.get("d")!.added).toBe(0);
  });
});

describe("unified diff rows", () => {
  it("numbers lines from the hunk header; the no-newline note has none; what precedes the hunk is skipped", () => {
    const text = "diff --git a/p b/p\n--- a/p\n+++ b/p\n@@ -3,3 +3,3 @@ function f\r\n uno\n-dos\n+DOS\n\n tres\n\\ No newline at end of file\n";
    expect(parseUnifiedDiff(text)).toEqual([
      { kind: "hunk", text: "@@ -3,3 +3,3 @@ function f", oldNo: null, newNo: null },
      { kind: "ctx", text: "uno", oldNo: 3, newNo: 3 },
      { kind: "del", text: "dos", oldNo: 4, newNo: null },
      { kind: "add", text: "DOS", oldNo: null, newNo: 4 },
      { kind: "ctx", text: "tres", oldNo: 5, newNo: 5 },
      { kind: "note", text: "No newline at end of file", oldNo: null, newNo: null },
    ]);
  });

  it("a new file without counts in its header", () => {
    const rows = parseUnifiedDiff("@@ -0,0 +1 @@\n+a\n");
    expect(rows.map((r) => [r.kind, r.newNo])).toEqual([["hunk", null], ["add", 1]]);
  });

  it("a header that is not one is not a hunk", () => {
    expect(parseUnifiedDiff("@@ -1 +1 @@x\n+a")).toEqual([]);
  });
});
