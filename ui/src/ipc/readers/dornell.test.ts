import { describe, expect, it } from "vitest";
import { AccountCalls } from "../accountCalls";
import type { Ipc } from "../commands";
import { readExportCheck, readExportProblem, readExportWrite } from "./dornell";

function answering(value: unknown): { ipc: AccountCalls; calls: unknown[][] } {
  const calls: unknown[][] = [];
  const ipc = { invoke: async (command: string, args?: unknown) => (calls.push([command, args]), value), listen: () => () => undefined };
  return { ipc: new AccountCalls(ipc as Ipc), calls };
}

describe("Dornell folder calls", () => {
  it("send the token and files, never a path, and read the answers", async () => {
    const write = answering({ kind: "changed", existing: ["a.md"] });
    await expect(write.ipc.call("dornell_export_write", { token: "t", files: [{ path: "a.md", text: "x" }], replace: [] }, { unbound: true })).resolves.toEqual({
      kind: "changed",
      existing: ["a.md"],
    });
    expect(write.calls).toEqual([["dornell_export_write", { token: "t", files: [{ path: "a.md", text: "x" }], replace: [] }]]);
    await expect(answering(null).ipc.call("dornell_export_pick", { paths: ["a.md"], migrations: [] }, { unbound: true })).resolves.toBeNull();
    await expect(answering(null).ipc.call("dornell_pick_folder", {}, { unbound: true })).resolves.toBeNull();
    await expect(answering({ name: "repo", files: [["a.md", "x"]] }).ipc.call("dornell_pick_folder", {}, { unbound: true })).resolves.toEqual({
      name: "repo",
      files: [["a.md", "x"]],
    });
  });

  it.each([
    [{ kind: "link", ruta: "dornell" }, { kind: "link", ruta: "dornell" }],
    [{ kind: "case", a: "a", b: "A" }, { kind: "case", a: "a", b: "A" }],
    [{ kind: "io", ruta: "a.md", motivo: "existe" }, { kind: "io", ruta: "a.md", motivo: "existe" }],
    [{ kind: "io", ruta: "a.md", motivo: "raro" }, null],
    [{ kind: "gone", extra: 1 }, { kind: "gone" }],
    [{ kind: "path" }, null],
    ["gone", null],
  ])("reads the problem %j", (raw, read) => {
    expect(readExportProblem(raw)).toEqual(read);
  });

  it("refuses answers of another shape", () => {
    expect(() => readExportCheck({ kind: "ready", token: "t", destino: "d" })).toThrow(/Respuesta inesperada/);
    expect(() => readExportCheck({ kind: "failed", problem: { kind: "gone" } })).toThrow();
    expect(readExportCheck({ kind: "failed", problem: { kind: "gone" }, token: null })).toEqual({
      kind: "failed",
      problem: { kind: "gone" },
      token: null,
    });
    expect(() => readExportWrite({ kind: "done", created: 1, replaced: 0, readBack: { files: [["a"]] } })).toThrow();
    expect(readExportWrite({ kind: "done", created: 1, replaced: 0, readBack: { error: "[X] y" } })).toEqual({
      kind: "done",
      created: 1,
      replaced: 0,
      readBack: { error: "[X] y" },
    });
    expect(() => readExportWrite({ kind: "failed", problem: { kind: "limits" }, written: -1 })).toThrow();
  });
});
