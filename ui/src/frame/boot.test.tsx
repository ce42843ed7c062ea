import { act, fireEvent, within } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { deferred, FakeIpc, USER } from "../test/fakeIpc";
import { readyIpc } from "../test/frameHarness";
import { firstRunMarkKey } from "../session/startGate";
import { startApp, type RunningApp } from "./boot";
import { drawFirstScreen } from "../start/firstScreen";
import { sendStartCalls, windowAction, type DrawnScreen } from "../start/startCalls";

let stop: (() => void) | null = null;

/** The first script's part, then the application's, as main.tsx runs them (the load in between left out). */
function startOn(ipc: FakeIpc, { load = true } = {}) {
  const root = document.createElement("div");
  document.body.appendChild(root);
  const drawn: DrawnScreen = { windowFailures: [] };
  drawFirstScreen(root, (op) => windowAction(ipc, op, drawn));
  const sentWhileDrawing = ipc.calls.length;
  const first = sendStartCalls(ipc, drawn, window.localStorage);
  let app: RunningApp | null = null;
  const loadApp = () => {
    act(() => {
      app = startApp(root, ipc, first);
    });
    return app!;
  };
  stop = () => {
    first.mirror.stop();
    root.remove();
  };
  return { root, first, sentWhileDrawing, app: load ? loadApp() : null, loadApp };
}

afterEach(() => {
  stop?.();
  stop = null;
  vi.useRealTimers();
});

const never = () => new Promise(() => undefined);

/** The elements, their attributes in order of name, and their texts. */
function shape(node: Node): string {
  if (node.nodeType === Node.TEXT_NODE) return node.textContent ?? "";
  if (!(node instanceof Element)) return "";
  const attrs = [...node.attributes].map((a) => `${a.name}="${a.value}"`).sort().join(" ");
  return `<${node.tagName.toLowerCase()} ${attrs}>${[...node.childNodes].map(shape).join("")}</>`;
}

describe("page start", () => {
  it("the first script draws the title bar and the spinner before any command answers, and sends the start-up calls together", () => {
    const ipc = new FakeIpc()
      .on("ui_state_read", never)
      .on("account_status", never)
      .on("detect_agents", never)
      .on("backend_status", never)
      .on("plugin:updater|check", never);
    const { root, sentWhileDrawing } = startOn(ipc, { load: false });
    expect(sentWhileDrawing).toBe(0);
    expect(root.textContent).toContain("Abriendo Savrun…");
    expect(within(root).getByRole("status").textContent).toBe("Abriendo Savrun…");
    expect(within(root).getAllByRole("button").map((b) => b.getAttribute("aria-label"))).toEqual(["Minimizar", "Maximizar", "Cerrar"]);
    expect(ipc.calls.map((c) => c.command).sort()).toEqual(
      ["account_status", "backend_status", "detect_agents", "plugin:updater|check", "ui_state_read"].sort(),
    );
  });

  it("the first screen's window buttons work before the application draws; a refusal reaches its error bar", async () => {
    const ipc = readyIpc().on("plugin:window|toggle_maximize", () => null);
    const { root, loadApp } = startOn(ipc, { load: false });
    within(root).getByRole("button", { name: "Minimizar" }).click();
    fireEvent.mouseDown(root.querySelector(".titlebar")!, { button: 0, detail: 2 });
    await act(async () => undefined);
    expect(ipc.callsOf("plugin:window|minimize")).toEqual([{ label: "main" }]);
    expect(ipc.callsOf("plugin:window|toggle_maximize")).toEqual([{ label: "main" }]);
    const app = loadApp();
    expect(app.frame.notices.bars.getSnapshot().errorText).toBe("Command plugin:window|minimize not found");
  });

  it("the application draws in the first screen's place at once, and takes up the answers already asked for", async () => {
    const ipc = new FakeIpc()
      .on("ui_state_read", never)
      .on("account_status", never)
      .on("detect_agents", () => [])
      .on("backend_status", () => ({ active: "cloud" }))
      .on("plugin:updater|check", () => null);
    const { root, loadApp } = startOn(ipc, { load: false });
    const firstDrawn = shape(root);
    loadApp();
    await act(async () => undefined);
    // The same frame, drawn by the application now: nothing moves when it takes over.
    expect(shape(root)).toBe(firstDrawn);
    expect(root.querySelectorAll(".titlebar")).toHaveLength(1);
    expect(within(root).getByRole("status").textContent).toBe("Abriendo Savrun…");
    // Each start-up call went out once: the application used the answers of the first script's calls.
    const sent = ipc.calls.map((c) => c.command);
    for (const command of ["ui_state_read", "account_status", "detect_agents", "backend_status", "plugin:updater|check"]) {
      expect(sent.filter((c) => c === command), command).toHaveLength(1);
    }
  });

  it("with the restore answered before the application draws, the restored settings are drawn", async () => {
    const saved = { "savrun.settings.v2": JSON.stringify({ userName: "Guardada", theme: "dark" }) };
    const ipc = new FakeIpc().on("ui_state_read", () => JSON.stringify(saved));
    const { first, loadApp } = startOn(ipc, { load: false });
    await first.mirror.ready;
    const { settings } = loadApp();
    expect(settings.settings.userName).toBe("Guardada");
    expect(document.documentElement.dataset.theme).toBe("dark");
  });

  it("with the restore answered after the application drew, the restored settings are drawn too", async () => {
    const saved = { "savrun.settings.v2": JSON.stringify({ userName: "Guardada", theme: "dark" }) };
    const read = deferred<string>();
    const ipc = new FakeIpc().on("ui_state_read", () => read.promise);
    const { app } = startOn(ipc);
    expect(app!.settings.settings.userName).toBe("Tú");
    await act(async () => {
      read.resolve(JSON.stringify(saved));
      await read.promise;
    });
    expect(app!.settings.settings.userName).toBe("Guardada");
    expect(document.documentElement.dataset.theme).toBe("dark");
  });
});

describe("page start with a slow restore", () => {
  it("a restore that answers after the first draw keeps the file's theme, name and cap, and nothing is written before", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval"] });
    // The web view lost its storage: only the first-run mark of this account is left.
    window.localStorage.setItem(firstRunMarkKey(USER.id), "1");
    const saved = JSON.stringify({ theme: "dark", userName: "Guardada", agents: { codex: { apiLimit: 5_000_000 } } });
    const file = { "savrun.settings.v2": saved, [`savrun.settings.v2:${USER.id}`]: saved };
    const read = deferred<string>();
    const ipc = readyIpc()
      .on("ui_state_read", () => read.promise)
      .on("ui_state_write", () => null);
    const { app } = startOn(ipc);
    const drawn = app!;
    await act(async () => {
      await vi.advanceTimersByTimeAsync(0);
    });
    // Drawn with the page's own values: the default theme, the name from the e-mail address.
    expect(drawn.settings.settings).toMatchObject({ theme: "system", userName: "Ana Lopez" });
    expect(ipc.callsOf("ui_state_write")).toEqual([]);

    await act(async () => {
      read.resolve(JSON.stringify(file));
      await vi.advanceTimersByTimeAsync(0);
    });
    expect(drawn.settings.key).toBe(`savrun.settings.v2:${USER.id}`);
    expect(drawn.settings.settings).toMatchObject({ theme: "dark", userName: "Guardada" });
    expect(drawn.settings.settings.agents.codex.apiLimit).toBe(5_000_000);
    expect(document.documentElement.dataset.theme).toBe("dark");

    await act(async () => {
      await vi.advanceTimersByTimeAsync(500);
    });
    const written = ipc.callsOf("ui_state_write").map((a) => JSON.parse(a.json) as Record<string, string>);
    expect(written.length).toBeGreaterThan(0);
    for (const state of written) {
      expect(JSON.parse(state[`savrun.settings.v2:${USER.id}`]!)).toMatchObject({
        theme: "dark",
        userName: "Guardada",
        agents: { codex: { apiLimit: 5_000_000 } },
      });
    }
  });
});
