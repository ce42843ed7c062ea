import { describe, expect, it } from "vitest";
import { threadTimeLabel } from "../base/format";
import {
  clipRows,
  normalizeProjectName,
  normalizeTitle,
  projectMark,
  projectNameSavable,
  readThread,
  splitThreads,
  threadMenuItems,
  type ThreadItem,
} from "./sidebarRules";

const thread = (id: string, extra: Partial<ThreadItem> = {}): ThreadItem => ({
  id,
  project_id: null,
  title: id,
  updated_at: "2025-03-01T10:00:00Z",
  pinned_at: null,
  archived_at: null,
  ...extra,
});

describe("threadTimeLabel", () => {
  // Local times: the label counts calendar days by local midnight.
  const now = new Date(2025, 2, 14, 0, 30); // Friday 14 March, just after midnight
  it.each([
    ["today, early", new Date(2025, 2, 14, 0, 5), "0:05"],
    ["today at 9:05 seen later", new Date(2025, 2, 14, 9, 5), "9:05"],
    ["yesterday, an hour ago", new Date(2025, 2, 13, 23, 30), "Ayer"],
    ["three days back", new Date(2025, 2, 11, 12, 0), "Mar"],
    ["six days back", new Date(2025, 2, 8, 12, 0), "Sáb"],
    ["ten days back", new Date(2025, 2, 4, 12, 0), "4 mar"],
    ["last year", new Date(2024, 8, 5, 12, 0), "5 sep"],
  ])("%s", (_name, time, expected) => {
    expect(threadTimeLabel(time, now)).toBe(expected);
  });

  it("a broken time gives no label", () => {
    expect(threadTimeLabel("not a date", now)).toBe("");
  });
});

describe("normalizeTitle and project names", () => {
  it.each([
    ["  Plan   nuevo ", "Plan nuevo"],
    ["Línea\tcon\n\nsaltos", "Línea con saltos"],
    ["   ", null],
    ["", null],
    ["a".repeat(130), "a".repeat(120)],
    // Cut at 120, then trimmed again: the blank at the cut goes.
    [`${"b".repeat(119)} c`, "b".repeat(119)],
    // Characters, not UTF-16 units: an emoji is one.
    ["😀".repeat(121), "😀".repeat(120)],
  ])("%j stores %j", (input, expected) => {
    expect(normalizeTitle(input)).toBe(expected);
  });

  it("a project name is trimmed and cut to 80; Guardar needs a new, non-empty name", () => {
    expect(normalizeProjectName(`  ${"x".repeat(90)} `)).toBe("x".repeat(80));
    expect(projectNameSavable("  Tienda ", "Tienda")).toBe(false);
    expect(projectNameSavable("   ", "Tienda")).toBe(false);
    expect(projectNameSavable("Tienda 2", "Tienda")).toBe(true);
  });
});

describe("lists", () => {
  it("pinned threads come first even when older; archived ones go apart in their order", () => {
    const list = [thread("a"), thread("b", { archived_at: "x" }), thread("c", { pinned_at: "2020-01-01" }), thread("d"), thread("e", { archived_at: "y", pinned_at: "z" })];
    const { visible, archived } = splitThreads(list);
    expect(visible.map((t) => t.id)).toEqual(["c", "a", "d"]);
    expect(archived.map((t) => t.id)).toEqual(["b", "e"]);
  });

  it("twelve rows draw eight and count four more", () => {
    const rows = Array.from({ length: 12 }, (_, i) => i);
    expect(clipRows(rows)).toEqual({ shown: [0, 1, 2, 3, 4, 5, 6, 7], more: 4 });
    expect(clipRows(rows.slice(0, 8)).more).toBe(0);
  });

  it("project marks: upper-case first letter, '?' for no name, six colours in a cycle", () => {
    expect(projectMark("  tienda", 0).letter).toBe("T");
    expect(projectMark("   ", 1).letter).toBe("?");
    expect(projectMark("a", 6).color).toBe(projectMark("b", 0).color);
    expect(projectMark("a", 1).color).not.toBe(projectMark("b", 0).color);
  });

  it("rows without the pin and archive columns keep them absent", () => {
    expect(readThread({ id: "t", title: "T", updated_at: "u" })).toEqual({ id: "t", project_id: null, title: "T", updated_at: "u" });
    expect(readThread({ id: "t", pinned_at: null, archived_at: "x" })?.archived_at).toBe("x");
    expect(readThread({ title: "sin id" })).toBeNull();
  });
});

describe("threadMenuItems", () => {
  const entries = (...args: Parameters<typeof threadMenuItems>) =>
    threadMenuItems(...args).map((i) => [i.label, i.disabledReason ?? null]);

  it.each<[string, Parameters<typeof threadMenuItems>, Array<[string, string | null]>]>([
    [
      "an idle chat that can move",
      [thread("t"), false, false, true],
      [["Renombrar", null], ["Fijar arriba", null], ["Mover a un proyecto", null], ["Archivar", null], ["Eliminar…", null]],
    ],
    [
      "a working chat: neither moved, archived nor deleted",
      [thread("t", { pinned_at: "p" }), true, false, true],
      [
        ["Renombrar", null],
        ["Quitar de fijados", null],
        ["Mover a un proyecto", "Está trabajando ahora"],
        ["Archivar", "Está trabajando ahora"],
        ["Eliminar…", "Está trabajando ahora"],
      ],
    ],
    [
      "the only thread of a project, archived",
      [thread("t", { archived_at: "a", project_id: "p" }), false, true],
      [["Renombrar", null], ["Fijar arriba", null], ["Desarchivar", null], ["Eliminar…", "Es el único hilo del proyecto"]],
    ],
    [
      "a row without pin and archive columns",
      [{ id: "t", project_id: "p", title: "T", updated_at: "" }, false, false],
      [["Renombrar", null], ["Eliminar…", null]],
    ],
  ])("%s", (_name, args, expected) => {
    expect(entries(...args)).toEqual(expected);
  });
});
