import { act } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { deferred, FakeIpc, USER } from "../test/fakeIpc";
import { readyIpc } from "../test/frameHarness";
import { firstRunMarkKey } from "./startGate";
import { startApp } from "./boot";

let stop: (() => void) | null = null;

function startOn(ipc: FakeIpc) {
  const root = document.createElement("div");
  document.body.appendChild(root);
  const app = startApp(root, ipc, window.localStorage);
  stop = () => {
    app.mirror.stop();
    root.remove();
  };
  return { root, app };
}

afterEach(() => {
  stop?.();
  stop = null;
  vi.useRealTimers();
});

describe("page start", () => {
  it("draws the interface after 1,500 ms when ui-state.json cannot be read in time", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval"] });
    const ipc = new FakeIpc()
      .on("ui_state_read", () => new Promise(() => undefined))
      .on("account_status", () => new Promise(() => undefined));
    const { root } = startOn(ipc);

    await act(async () => {
      await vi.advanceTimersByTimeAsync(1_499);
    });
    expect(root.textContent).toBe("");
    await act(async () => {
      await vi.advanceTimersByTimeAsync(1);
    });
    expect(root.textContent).toContain("Abriendo Savrun…");
  });

  it("draws as soon as the restore has finished, with the restored settings", async () => {
    const saved = { "savrun.settings.v2": JSON.stringify({ userName: "Guardada", theme: "dark" }) };
    const ipc = new FakeIpc().on("ui_state_read", () => JSON.stringify(saved));
    const { app } = startOn(ipc);
    const { settings } = await act(() => app.drawn);
    expect(settings.settings.userName).toBe("Guardada");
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
    let drawn!: Awaited<typeof app.drawn>;
    await act(async () => {
      await vi.advanceTimersByTimeAsync(1_500);
      drawn = await app.drawn;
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
