import { describe, expect, it } from "vitest";
import {
  SETTINGS_KEY,
  SettingsStore,
  defaultSettings,
  effortOf,
  moveDraftEffort,
  loadSettings,
  maxParallelRuns,
  repairSettings,
  setEffort,
} from "./settings";

const store = () => window.localStorage;
const stored = (key = SETTINGS_KEY) => JSON.parse(store().getItem(key)!);

describe("loading settings", () => {
  it.each([
    ["chatEffort 7 loads as 2", { chatEffort: 7 }, (s: ReturnType<typeof repairSettings>) => s.chatEffort, 2],
    ["chatEffort 1.5 loads as 2", { chatEffort: 1.5 }, (s: ReturnType<typeof repairSettings>) => s.chatEffort, 2],
    ["planner gpt loads as claude", { planner: "gpt" }, (s: ReturnType<typeof repairSettings>) => s.planner, "claude"],
    ["defaultAgent ollama stays", { defaultAgent: "ollama" }, (s: ReturnType<typeof repairSettings>) => s.defaultAgent, "ollama"],
    ["allowEdits false without permMode gives plan", { allowEdits: false }, (s: ReturnType<typeof repairSettings>) => s.permMode, "plan"],
    ["allowEdits true without permMode gives auto", { allowEdits: true }, (s: ReturnType<typeof repairSettings>) => s.permMode, "auto"],
    ["a known permMode wins over allowEdits", { allowEdits: false, permMode: "edits" }, (s: ReturnType<typeof repairSettings>) => s.permMode, "edits"],
    ["allowEdits is always true after loading", { allowEdits: false }, (s: ReturnType<typeof repairSettings>) => s.allowEdits, true],
    ["kimi enabled \"yes\" loads disabled", { agents: { kimi: { enabled: "yes" } } }, (s: ReturnType<typeof repairSettings>) => s.agents.kimi.enabled, false],
    ["kimi enabled true stays", { agents: { kimi: { enabled: true } } }, (s: ReturnType<typeof repairSettings>) => s.agents.kimi.enabled, true],
    ["grok enabled 1 loads disabled", { agents: { grok: { enabled: 1 } } }, (s: ReturnType<typeof repairSettings>) => s.agents.grok.enabled, false],
    ["grok without an entry is disabled", {}, (s: ReturnType<typeof repairSettings>) => s.agents.grok.enabled, false],
    ["grok enabled true stays", { agents: { grok: { enabled: true } } }, (s: ReturnType<typeof repairSettings>) => s.agents.grok.enabled, true],
    ["an unknown permMode without allowEdits gives ask", { permMode: "yolo" }, (s: ReturnType<typeof repairSettings>) => s.permMode, "ask"],
    ["threadPerm that is an array becomes {}", { threadPerm: ["x"] }, (s: ReturnType<typeof repairSettings>) => s.threadPerm, {}],
  ])("%s", (_name, input, pick, expected) => {
    expect(pick(repairSettings(input as Record<string, unknown>))).toEqual(expected);
  });

  it("keeps only valid effort entries under real thread ids", () => {
    const s = repairSettings({ threadEffort: { "nuevo-chat": 3, t1: 4, t2: 9, "": 1 }, draftEffort: [1] });
    expect(s.threadEffort).toEqual({ t1: 4 });
    expect(s.draftEffort).toEqual({});
  });

  it("repairs agents one by one and drops unknown agents", () => {
    const s = repairSettings({
      agents: { codex: { enabled: false, model: "gpt-5", terminal: "lan", removed: "yes", apiLimit: 20 }, gpt: { enabled: true } },
    });
    expect(s.agents.codex).toEqual({ enabled: false, paused: false, model: "gpt-5", effort: "auto", terminal: "project", removed: false, apiLimit: 20 });
    expect(s.agents.antigravity.model).toBe("gemini-3.8-flash-medium");
    expect(Object.keys(s.agents)).not.toContain("gpt");
  });

  it("a member whose repair breaks falls back alone, the others keep their stored values", () => {
    const hostile: Record<string, unknown> = { userName: "Ana", theme: "dark" };
    Object.defineProperty(hostile, "agents", {
      enumerable: false,
      get() {
        throw new Error("boom");
      },
    });
    const s = repairSettings(hostile);
    expect(s.agents).toEqual(defaultSettings().agents);
    expect(s.userName).toBe("Ana");
    expect(s.theme).toBe("dark");
  });

  it("commands and side cards merge the stored members over the defaults", () => {
    const s = repairSettings({ commands: { project: ["git"] }, asideCards: { mem: true } });
    expect(s.commands).toEqual({ project: ["git"], network: ["ssh", "scp", "curl", "ping"] });
    expect(s.asideCards.mem).toBe(true);
    expect(s.asideCards.ctx).toBe(true);
  });

  it("maxParallelRuns is rounded down and kept between 1 and 5", () => {
    expect(maxParallelRuns(defaultSettings())).toBe(3);
    expect(maxParallelRuns(repairSettings({ maxParallelRuns: 4.9 }))).toBe(4);
    expect(maxParallelRuns(repairSettings({ maxParallelRuns: 0 }))).toBe(1);
    expect(maxParallelRuns(repairSettings({ maxParallelRuns: 12 }))).toBe(5);
    expect(maxParallelRuns(repairSettings({ maxParallelRuns: 9 }))).toBe(5);
  });
});

describe("SettingsStore", () => {
  it("treats damaged JSON like an empty key and writes the repaired object back", () => {
    store().setItem(SETTINGS_KEY, "{not json");
    const s = new SettingsStore(store());
    expect(s.settings).toEqual(defaultSettings());
    expect(stored()).toEqual(defaultSettings());
  });

  it("a damaged account key is seeded like an empty one", () => {
    store().setItem(SETTINGS_KEY, JSON.stringify({ theme: "dark", userName: "Ana" }));
    store().setItem(`${SETTINGS_KEY}:u1`, "[broken");
    const s = new SettingsStore(store());
    s.bindAccount("u1", true);
    expect(s.settings.userName).toBe("Ana");
    expect(stored(`${SETTINGS_KEY}:u1`).userName).toBe("Ana");
  });

  it("a second, non-principal account with an empty key starts from the defaults with only the unscoped theme", () => {
    store().setItem(SETTINGS_KEY, JSON.stringify({ theme: "dark", userName: "Ana", planner: "codex" }));
    const s = new SettingsStore(store());
    s.bindAccount("u2", false);
    expect(s.key).toBe(`${SETTINGS_KEY}:u2`);
    expect(s.settings).toEqual({ ...defaultSettings(), theme: "dark" });
  });

  it("the principal account with an empty key starts from the unscoped settings", () => {
    store().setItem(SETTINGS_KEY, JSON.stringify({ theme: "light", userName: "Ana", planner: "codex" }));
    const s = new SettingsStore(store());
    s.bindAccount("u1", true);
    expect(s.settings.userName).toBe("Ana");
    expect(s.settings.planner).toBe("codex");
  });

  it("an account key that holds settings is loaded as is; signing out goes back to the unscoped key", () => {
    store().setItem(`${SETTINGS_KEY}:u1`, JSON.stringify({ userName: "Beto" }));
    const s = new SettingsStore(store());
    s.update({ userName: "Sin cuenta" });
    s.bindAccount("u1", false);
    expect(s.settings.userName).toBe("Beto");
    s.bindAccount(null, false);
    expect(s.settings.userName).toBe("Sin cuenta");
  });

  it("update and updateAgent write back under the bound key and notify", () => {
    const s = new SettingsStore(store());
    s.bindAccount("u1", false);
    let calls = 0;
    s.subscribe(() => calls++);
    s.update({ theme: "dark" });
    s.updateAgent("ollama", { enabled: true });
    expect(calls).toBe(2);
    expect(stored(`${SETTINGS_KEY}:u1`).theme).toBe("dark");
    expect(stored(`${SETTINGS_KEY}:u1`).agents.ollama.enabled).toBe(true);
    expect(stored().theme).toBe("system");
  });

  it("loadSettings ignores a stored value that is not an object", () => {
    store().setItem("k", "[1,2]");
    expect(loadSettings(store(), "k", { userName: "Seed" }).userName).toBe("Seed");
  });
});

describe("effort levels", () => {
  it("reads the thread's level, the project's draft or the new chat's", () => {
    const s = { ...defaultSettings(), chatEffort: 1, threadEffort: { t1: 4 }, draftEffort: { p1: 0 } };
    expect(effortOf(s, "t1", "p1")).toBe(4);
    expect(effortOf(s, "t9", "p1")).toBe(2);
    expect(effortOf(s, "nuevo-chat", "p1")).toBe(0);
    expect(effortOf(s, "nuevo-chat", "p2")).toBe(1);
  });

  it("setEffort stores valid levels and ignores invalid ones", () => {
    const s = defaultSettings();
    expect(setEffort(s, 5, "t1", "p1")).toBe(s);
    const t = setEffort(s, 3, "t1", "p1");
    expect([t.chatEffort, t.threadEffort, t.draftEffort]).toEqual([3, { t1: 3 }, {}]);
    const d = setEffort(s, 1, "nuevo-chat", "p1");
    expect([d.chatEffort, d.threadEffort, d.draftEffort]).toEqual([1, {}, { p1: 1 }]);
    expect(setEffort(s, 4, "nuevo-chat", null).draftEffort).toEqual({});
  });

  it("moveDraftEffort moves the draft level to the new thread", () => {
    const s = { ...defaultSettings(), draftEffort: { p1: 0 } };
    const k = moveDraftEffort(s, "t7", "p1", 0);
    expect(k.threadEffort).toEqual({ t7: 0 });
    expect(k.draftEffort).toEqual({});
    expect(moveDraftEffort(s, "nuevo-chat", "p1", 0)).toBe(s);
    expect(moveDraftEffort(s, "", "p1", 0)).toBe(s);
  });
});
