import { describe, expect, it } from "vitest";
import { SCREENS, type Screen } from "../base/screens";
import { FEATURES } from "./features";

const CONTEXTS = [true, false].flatMap((insideProject) => [true, false].map((darkShown) => ({ insideProject, darkShown, mod: "Ctrl" })));

describe("the frame's list of features", () => {
  it("draws every screen but the settings' overlay with exactly one feature", () => {
    const drawers = (screen: Screen) => FEATURES.filter((f) => f.screens?.[screen]).map((f) => f.name);
    expect(SCREENS.filter((s) => s !== "settings" && drawers(s).length !== 1).map((s) => [s, drawers(s)])).toEqual([]);
  });

  it("fills each place from one feature only", () => {
    const fillers = new Map<string, string[]>();
    for (const f of FEATURES) for (const place of Object.keys(f.fills ?? {})) fillers.set(place, [...(fillers.get(place) ?? []), f.name]);
    expect([...fillers].filter(([, names]) => names.length !== 1)).toEqual([]);
  });

  it("places each palette entry and project tab at a place of its own, and every one opens a screen some feature draws", () => {
    const entries = FEATURES.flatMap((f) => f.palette ?? []);
    const tabs = FEATURES.flatMap((f) => f.projectTabs ?? []);
    expect(new Set(entries.map((e) => e.at)).size).toBe(entries.length);
    expect(new Set(tabs.map((t) => t.at)).size).toBe(tabs.length);
    const commands = CONTEXTS.flatMap((c) => entries.map((e) => e.command(c))).filter((c) => c !== null);
    const ids = new Set(commands.map((c) => c.id));
    expect(ids.size).toBe(entries.length);
    const drawn = new Set(FEATURES.flatMap((f) => Object.keys(f.screens ?? {})));
    const opened = [...commands.flatMap((c) => (c.effect.kind === "screen" ? [c.effect.screen] : [])), ...tabs.map((t) => t.screen)];
    expect(opened.filter((s) => !drawn.has(s))).toEqual([]);
  });
});
