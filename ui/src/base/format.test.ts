import { describe, expect, it } from "vitest";
import { formatBytes, formatCount, formatDateTime, formatRelative, plural, shortDateTime, threadTimeLabel } from "./format";
import { hhmm } from "../thread/cards";

const NOW = Date.UTC(2025, 5, 15, 12, 0, 0);
const ago = (ms: number) => NOW - ms;
const S = 1000;
const MIN = 60 * S;
const H = 60 * MIN;
const D = 24 * H;

describe("sizes and counts", () => {
  it.each([
    [0, "0 B"],
    [1023, "1023 B"],
    [1024, "1.0 KB"],
    [1536, "1.5 KB"],
    [1_048_576, "1.0 MB"],
  ])("formatBytes(%d) = %s", (n, s) => expect(formatBytes(n)).toBe(s));

  it("formatCount", () => {
    expect(formatCount(999)).toBe("999");
    expect(formatCount(1500)).toBe("1.5k");
    expect(formatCount(1500, false, 0)).toBe("2k");
    expect(formatCount(2_500_000)).toBe("2500.0k");
    expect(formatCount(2_500_000, true, 1, " ")).toBe("2.5 M");
  });

  it("plural uses the es-MX categories", () => {
    expect(plural(1, "día", "días")).toBe("día");
    expect(plural(0, "día", "días")).toBe("días");
    expect(plural(2, "día", "días")).toBe("días");
  });
});

describe("formatRelative", () => {
  it.each([
    [20 * S, "default", "ahora"],
    [45 * S, "default", "hace 1 min"],
    [59 * MIN, "default", "hace 59 min"],
    [3 * H, "default", "hace 3 h"],
    [26 * H, "default", "ayer"],
    [3 * D, "default", "hace 3 días"],
    [3 * D, "pending", "hace 3 d"],
    [-5 * MIN, "pending", "ahora"],
    [80 * S, "drafts", "hace un momento"],
    [3 * MIN, "drafts", "hace 3 min"],
    [1 * D, "days", "ayer"],
    [10 * H, "days", "hoy"],
    [1 * D + 1, "days", "ayer"],
    [5 * D, "days", "hace 5 días"],
  ])("%d ms back, style %s → %s", (back, style, text) => {
    expect(formatRelative(ago(back), NOW, style)).toBe(text);
  });

  it("old dates in style days show day and short month in the given time zone", () => {
    expect(formatRelative(Date.UTC(2025, 0, 3, 3, 0), NOW, "days", "America/Mexico_City")).toMatch(/^2 ene/);
  });

  it("formatDateTime writes es-MX", () => {
    expect(formatDateTime(Date.UTC(2025, 0, 3, 18, 5), { dateStyle: "long", timeZone: "UTC" })).toBe("3 de enero de 2025");
  });
});

describe("one form for the time of day", () => {
  const late = new Date(2026, 2, 4, 23, 43);
  const early = new Date(2026, 2, 4, 9, 5);
  it.each([
    ["a message's time", () => hhmm(late.toISOString()), "23:43"],
    ["a message's morning time", () => hhmm(early.toISOString()), "9:05"],
    ["the sidebar's row today", () => threadTimeLabel(late, new Date(2026, 2, 4, 23, 59)), "23:43"],
    ["a brief moment today", () => shortDateTime(late, new Date(2026, 2, 4, 23, 59)), "23:43"],
    ["a brief moment yesterday", () => shortDateTime(early, new Date(2026, 2, 5, 8, 0)), "ayer, 9:05"],
    ["a brief moment earlier", () => shortDateTime(late, new Date(2026, 2, 20, 8, 0)), "4 mar, 23:43"],
  ])("%s", (_label, shown, expected) => {
    expect(shown()).toBe(expected);
  });
});
