import { screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { deferred } from "../test/fakeIpc";
import { flush, press, readyIpc, renderFrame, TIMERS } from "../test/frameHarness";
import { allowsContextMenu, shortcutFor } from "./shortcuts";

beforeEach(() => {
  vi.useFakeTimers({ toFake: [...TIMERS] });
});

afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

function systemDark(dark: boolean) {
  vi.stubGlobal(
    "matchMedia",
    (query: string) =>
      ({
        matches: dark && query.includes("dark"),
        media: query,
        addEventListener: () => undefined,
        removeEventListener: () => undefined,
      }) as unknown as MediaQueryList,
  );
}

const titleText = () => document.querySelector(".titlebar-title")?.textContent;

describe("global shortcuts", () => {
  it("Ctrl+1 does nothing while the palette is open; Ctrl+K closes the palette", async () => {
    const { frame } = await renderFrame();
    press("2", { ctrl: true });
    expect(frame.navigation.getSnapshot().screen).toBe("decisions");

    press("k", { ctrl: true });
    expect(screen.getByRole("dialog", { name: "Paleta de comandos" })).toBeTruthy();
    const one = press("1", { ctrl: true });
    expect(frame.navigation.getSnapshot().screen).toBe("decisions");
    expect(one.defaultPrevented).toBe(false);
    expect(screen.getByRole("dialog", { name: "Paleta de comandos" })).toBeTruthy();

    const k = press("k", { ctrl: true });
    expect(k.defaultPrevented).toBe(true);
    expect(screen.queryByRole("dialog", { name: "Paleta de comandos" })).toBeNull();
    press("1", { ctrl: true });
    expect(frame.navigation.getSnapshot().screen).toBe("work");
    expect(titleText()).toBe("Espacio de trabajo");
  });

  it("Meta works like Ctrl, and Ctrl+Shift+K or Ctrl+Alt+K leave the palette alone", async () => {
    const { frame } = await renderFrame();
    press("3", { meta: true });
    expect(frame.navigation.getSnapshot().screen).toBe("memory");
    expect(titleText()).toBe("Contexto compartido");
    press("K", { ctrl: true, shift: true });
    press("k", { ctrl: true, alt: true });
    expect(frame.dialogs.getSnapshot().paletteOpen).toBe(false);
    press("k", { meta: true });
    expect(frame.dialogs.getSnapshot().paletteOpen).toBe(true);
  });

  it("Ctrl+Shift+L with the theme \"system\" on a dark system switches to \"light\", then to \"dark\"", async () => {
    systemDark(true);
    const { settings } = await renderFrame();
    expect(settings.settings.theme).toBe("system");
    expect(document.documentElement.dataset.theme).toBe("dark");

    const e = press("L", { ctrl: true, shift: true });
    expect(e.defaultPrevented).toBe(true);
    expect(settings.settings.theme).toBe("light");
    expect(document.documentElement.dataset.theme).toBe("light");
    press("L", { ctrl: true, shift: true });
    expect(settings.settings.theme).toBe("dark");
  });

  it("on a light system, \"system\" switches to \"dark\"", async () => {
    systemDark(false);
    const { settings } = await renderFrame();
    press("l", { ctrl: true, shift: true });
    expect(settings.settings.theme).toBe("dark");
  });

  it("shortcuts are ignored while an account change is under way", async () => {
    const switching = deferred();
    const ipc = readyIpc()
      .on("account_list", () => [])
      .on("account_switch", () => switching.promise);
    const { frame } = await renderFrame(ipc);
    void frame.accounts.switchAccount("22222222-2222-4222-8222-222222222222");
    await flush();
    expect(frame.accounts.underWay()).toBe(true);

    const e = press("2", { ctrl: true });
    press("k", { ctrl: true });
    press("L", { ctrl: true, shift: true });
    expect(e.defaultPrevented).toBe(false);
    expect(frame.navigation.getSnapshot().screen).toBe("work");
    expect(frame.dialogs.getSnapshot().paletteOpen).toBe(false);

    switching.resolve(null);
    await flush();
    expect(frame.accounts.underWay()).toBe(false);
    press("2", { ctrl: true });
    expect(frame.navigation.getSnapshot().screen).toBe("decisions");
  });

  it("shortcuts are ignored while an account is being added", async () => {
    const { frame } = await renderFrame();
    frame.accounts.openAddAccount();
    await flush();
    expect(screen.getByRole("dialog", { name: "Añadir otra cuenta" })).toBeTruthy();
    press("4", { ctrl: true });
    press(",", { ctrl: true });
    expect(frame.navigation.getSnapshot().screen).toBe("work");
  });

  it("Ctrl+, opens settings at the last tab and Escape closes the account menu", async () => {
    const { frame } = await renderFrame();
    frame.navigation.openSettings("keys");
    frame.navigation.closeSettings();
    press(",", { ctrl: true });
    expect(frame.navigation.getSnapshot().screen).toBe("settings");
    expect(frame.navigation.getSnapshot().settingsTab).toBe("keys");
    expect(screen.getByText("Paleta de comandos y búsqueda en tu historial")).toBeTruthy();

    frame.dialogs.toggleAccountMenu();
    await flush();
    expect(screen.getByRole("menu", { name: "Cuenta" })).toBeTruthy();
    press("Escape");
    expect(screen.queryByRole("menu", { name: "Cuenta" })).toBeNull();
  });

  it("Ctrl+5 needs a project outside the general chat", async () => {
    const { frame } = await renderFrame();
    press("5", { ctrl: true });
    expect(frame.navigation.getSnapshot().screen).toBe("work");
    frame.navigation.select({ project: { id: "p1", name: "Tienda" }, thread: null, generalChat: false });
    press("5", { ctrl: true, code: "Digit5" });
    expect(frame.navigation.getSnapshot().screen).toBe("juntas");
    expect(titleText()).toBe("Tienda — Juntas");
  });
});

describe("shortcut table", () => {
  it.each([
    [{ key: "k", ctrlKey: true }, "palette"],
    [{ key: "K", metaKey: true }, "palette"],
    [{ key: "n", ctrlKey: true }, "newChat"],
    [{ key: "N", ctrlKey: true, shiftKey: true }, null],
    [{ key: "L", ctrlKey: true, shiftKey: true }, "theme"],
    [{ key: "l", ctrlKey: true }, null],
    [{ key: ",", metaKey: true }, "settings"],
    [{ key: "1", ctrlKey: false }, null],
    [{ key: "6", ctrlKey: true }, null],
    [{ key: "Escape" }, "closeAccountMenu"],
  ])("%o → %s", (e, kind) => {
    const key = { code: "", ctrlKey: false, metaKey: false, shiftKey: false, altKey: false, ...e };
    expect(shortcutFor(key)?.kind ?? null).toBe(kind);
  });
});

describe("context menu", () => {
  it("shows only on text fields, editable content or selected text", () => {
    const input = document.createElement("input");
    const area = document.createElement("textarea");
    const editable = document.createElement("div");
    editable.setAttribute("contenteditable", "true");
    const inner = document.createElement("span");
    editable.appendChild(inner);
    const plain = document.createElement("div");
    expect(allowsContextMenu(input, "")).toBe(true);
    expect(allowsContextMenu(area, "")).toBe(true);
    expect(allowsContextMenu(inner, "")).toBe(true);
    expect(allowsContextMenu(plain, "")).toBe(false);
    expect(allowsContextMenu(plain, "texto")).toBe(true);
  });
});
