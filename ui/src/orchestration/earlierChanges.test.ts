import { describe, expect, it } from "vitest";
import { earlierFiles, earlierToCommit, leftOutText, LEFT_OUT_REASONS, threadBase } from "./branch";
import { readChanges } from "../ipc/readers";

const A = "a".repeat(64);
const B = "b".repeat(64);
const C = "c".repeat(40);

describe("the thread's earlier changes", () => {
  it("lists each file once with its latest report and fingerprint, leaving the program's own folder out", () => {
    const messages = [
      { meta: { files: ["A saludo.txt", "M README.md", "A .savrun/graphify-out/graph.json"], digests: { "saludo.txt": A, "README.md": A }, base: C } },
      { meta: { files: ["M README.md", "D viejo.txt"], digests: { "README.md": B } } },
      { meta: { files: ["M sin-huella.txt"] } },
      { meta: {} },
    ];
    expect(earlierFiles(messages)).toEqual([
      { path: "saludo.txt", status: "A", digest: A },
      { path: "README.md", status: "M", digest: B },
      { path: "viejo.txt", status: "D", digest: null },
      { path: "sin-huella.txt", status: "M", digest: null },
    ]);
    expect(threadBase(messages)).toBe(C);
    expect(threadBase([{ meta: { base: "HEAD" } }, { meta: { base: "--x" } }])).toBeNull();
  });

  it.each([
    ["still as the run left it", { path: "f", status: "A", digest: A }, "new", { f: A }, "take"],
    ["a deletion still deleted", { path: "f", status: "D", digest: null }, "deleted", {}, "take"],
    ["changed by hand since", { path: "f", status: "M", digest: A }, "changed", { f: B }, LEFT_OUT_REASONS.changed],
    ["gone since", { path: "f", status: "A", digest: A }, "deleted", {}, LEFT_OUT_REASONS.gone],
    ["deleted, then back", { path: "f", status: "D", digest: null }, "new", { f: A }, LEFT_OUT_REASONS.back],
    ["without a recorded fingerprint", { path: "f", status: "M", digest: null }, "changed", { f: A }, LEFT_OUT_REASONS.unknown],
    ["already committed", { path: "f", status: "A", digest: A }, "clean", { f: A }, "skip"],
    ["neither on disk nor in git", { path: "f", status: "A", digest: A }, "missing", {}, "skip"],
  ])("a file %s", (_name, file, state, photo, expected) => {
    const out = earlierToCommit([file], new Set(), new Map([["f", state]]), photo);
    if (expected === "take") expect(out).toEqual({ take: ["f"], left: [] });
    else if (expected === "skip") expect(out).toEqual({ take: [], left: [] });
    else expect(out).toEqual({ take: [], left: [{ path: "f", reason: expected }] });
  });

  it("leaves the files this request touched to its own groups", () => {
    const out = earlierToCommit([{ path: "f", status: "M", digest: A }], new Set(["f"]), new Map([["f", "changed"]]), { f: B });
    expect(out).toEqual({ take: [], left: [] });
  });

  it("names at most eight left-out files and counts the rest", () => {
    const left = Array.from({ length: 10 }, (_, i) => ({ path: `f${i}`, reason: "r" }));
    expect(leftOutText(left.slice(0, 1))).toBe("No se incluyó: f0 (r).");
    expect(leftOutText(left)).toBe(`No se incluyó: ${left.slice(0, 8).map((l) => `${l.path} (r)`).join(", ")} y 2 más.`);
  });

  it("reads git_changes with and without fingerprints", () => {
    expect(readChanges(["A x", "", 3])).toEqual({ changed: ["A x"], digests: {} });
    expect(readChanges({ changes: ["M x", "D y"], digests: { x: A, y: "no", z: `enlace:${B}` } })).toEqual({
      changed: ["M x", "D y"],
      digests: { x: A, z: `enlace:${B}` },
    });
    expect(readChanges(null)).toEqual({ changed: [], digests: {} });
  });
});
