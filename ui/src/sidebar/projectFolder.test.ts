import { describe, expect, it } from "vitest";
import { FakeIpc, signedInCalls } from "../test/fakeIpc";
import { addProjectFolder, BRIEF_TEMPLATE, samePath, type ProjectFolderHost } from "./projectFolder";

function host(chosen: unknown, legacy: unknown, projects = [{ id: "p1", name: "Proj", path: "/home/u/Proj" }]) {
  const created: Array<{ name: string; path: string; brief: string }> = [];
  const opened: Array<{ id: string; name: string }> = [];
  const ipc = new FakeIpc()
    .on("plugin:dialog|open", () => chosen)
    .on("read_legacy_brief", async () => (legacy instanceof Error ? Promise.reject(legacy) : legacy));
  const h: ProjectFolderHost = {
    calls: signedInCalls(ipc),
    projects: () => projects,
    create: async (row) => {
      created.push(row);
      return { id: "nuevo", name: row.name };
    },
    open: (p) => opened.push(p),
  };
  return { h, ipc, created, opened };
}

describe("adding a project folder", () => {
  it("a folder without an older brief gets the template and the folder's name", async () => {
    const { h, ipc, created, opened } = host("/home/u/tienda/", null);
    await addProjectFolder(h);
    expect(ipc.callsOf("plugin:dialog|open")).toEqual([{ options: { directory: true, multiple: false, title: "Carpeta del proyecto" } }]);
    expect(created).toEqual([{ name: "tienda", path: "/home/u/tienda/", brief: BRIEF_TEMPLATE }]);
    expect(BRIEF_TEMPLATE).toBe("# Brief del proyecto\n\n## Qué es\n(Describe en 2-3 líneas qué hace este proyecto.)\n\n## Stack\n-\n\n## Convenciones\n-\n");
    expect(opened).toEqual([{ id: "nuevo", name: "tienda" }]);
  });

  it("an older brief is kept; a failing read counts as none", async () => {
    const kept = host("/home/u/b", "# Viejo");
    await addProjectFolder(kept.h);
    expect(kept.created[0]!.brief).toBe("# Viejo");
    const failed = host("/home/u/c", new Error("x"));
    await addProjectFolder(failed.h);
    expect(failed.created[0]!.brief).toBe(BRIEF_TEMPLATE);
  });

  it("an existing project's folder opens it; another letter case is another folder", async () => {
    const same = host("/home/u/Proj/", null);
    await addProjectFolder(same.h);
    expect(same.created).toEqual([]);
    expect(same.opened).toEqual([{ id: "p1", name: "Proj", path: "/home/u/Proj" }]);
    const other = host("/home/u/proj", null);
    await addProjectFolder(other.h);
    expect(other.created.map((c) => c.name)).toEqual(["proj"]);
  });

  it("a cancelled choice does nothing", async () => {
    const { h, created, opened } = host(null, null);
    await addProjectFolder(h);
    expect([created, opened]).toEqual([[], []]);
  });

  it("compares folders exactly after trailing separators", () => {
    expect(samePath("/a/b//", "/a/b")).toBe(true);
    expect(samePath("/a/B", "/a/b")).toBe(false);
  });
});
