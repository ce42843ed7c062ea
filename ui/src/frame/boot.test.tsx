import { act } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { FakeIpc } from "../test/fakeIpc";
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
