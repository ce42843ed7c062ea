import { act, fireEvent, screen, waitFor, within } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { deferred, FakeIpc, signedInStatus, USER } from "../test/fakeIpc";
import { readyIpc } from "../test/frameHarness";
import { firstRunMarkKey } from "../session/startGate";
import * as boot from "./boot";
import type { RunningApp } from "./boot";
import * as gateHostModule from "./gateHost";
import { startGateHost, type GateHost } from "./gateHost";
import { startPlainGate } from "./plainGate";
import { drawFirstScreen } from "../start/firstScreen";
import { sendStartCalls, windowAction, type DrawnScreen } from "../start/startCalls";

let stop: (() => void) | null = null;

/**
 * The first script's part, then the gate's host and the application, as
 * main.tsx runs them (the loads in between left out). `loads` counts the
 * application's loads the host asked for.
 */
function startOn(ipc: FakeIpc, { host = true, load = async () => boot } = {}) {
  const root = document.createElement("div");
  document.body.appendChild(root);
  const drawn: DrawnScreen = { windowFailures: [] };
  drawFirstScreen(root, (op) => windowAction(ipc, op, drawn));
  const sentWhileDrawing = ipc.calls.length;
  const first = sendStartCalls(ipc, drawn, window.localStorage);
  const loads = vi.fn(load);
  let gateHost: GateHost | null = null;
  const startHost = () => {
    act(() => {
      gateHost = startGateHost(root, ipc, first, loads);
    });
    return gateHost!;
  };
  const loadApp = async (): Promise<RunningApp> => {
    let app: RunningApp | null = null;
    await act(async () => {
      app = await (gateHost ?? startHost()).toApp();
    });
    return app!;
  };
  stop = () => {
    first.mirror.stop();
    root.remove();
  };
  if (host) startHost();
  return { root, first, sentWhileDrawing, loads, startHost, loadApp };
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
    const { root, sentWhileDrawing } = startOn(ipc, { host: false });
    expect(sentWhileDrawing).toBe(0);
    expect(root.textContent).toContain("Abriendo Savrun…");
    expect(within(root).getByRole("status").textContent).toBe("Abriendo Savrun…");
    expect(within(root).getAllByRole("button").map((b) => b.getAttribute("aria-label"))).toEqual(["Minimizar", "Maximizar", "Cerrar"]);
    expect(ipc.calls.map((c) => c.command).sort()).toEqual(
      ["account_status", "backend_status", "detect_agents", "plugin:updater|check", "ui_state_read"].sort(),
    );
  });

  it.each([
    { drawnBy: "the first screen", host: false },
    { drawnBy: "the gate's host", host: true },
  ])("the window buttons of $drawnBy work before the application draws; a refusal reaches its error bar", async ({ host }) => {
    const ipc = readyIpc()
      .on("account_status", never)
      .on("plugin:window|toggle_maximize", () => null);
    const { root, loadApp } = startOn(ipc, { host });
    within(root).getByRole("button", { name: "Minimizar" }).click();
    fireEvent.mouseDown(root.querySelector(".titlebar")!, { button: 0, detail: 2 });
    await act(async () => undefined);
    expect(ipc.callsOf("plugin:window|minimize")).toEqual([{ label: "main" }]);
    expect(ipc.callsOf("plugin:window|toggle_maximize")).toEqual([{ label: "main" }]);
    const app = await loadApp();
    expect(app.frame.notices.bars.getSnapshot().errorText).toBe("Command plugin:window|minimize not found");
  });

  it("the gate's host, then the application, draw in the first screen's place at once, and take up the answers already asked for", async () => {
    const ipc = new FakeIpc()
      .on("ui_state_read", never)
      .on("account_status", never)
      .on("detect_agents", () => [])
      .on("backend_status", () => ({ active: "cloud" }))
      .on("plugin:updater|check", () => null);
    const { root, loads, startHost, loadApp } = startOn(ipc, { host: false });
    const firstDrawn = shape(root);
    startHost();
    await act(async () => undefined);
    // The host draws alone: nobody is signed in yet.
    expect(loads).not.toHaveBeenCalled();
    expect(shape(root)).toBe(firstDrawn);
    await loadApp();
    await act(async () => undefined);
    // The same frame, drawn by the application now: nothing moves when it takes over.
    expect(shape(root)).toBe(firstDrawn);
    expect(root.querySelectorAll(".titlebar")).toHaveLength(1);
    expect(within(root).getByRole("status").textContent).toBe("Abriendo Savrun…");
    // Each start-up call went out once: the host and the application used the answers of the first script's calls.
    const sent = ipc.calls.map((c) => c.command);
    for (const command of ["ui_state_read", "account_status", "detect_agents", "backend_status", "plugin:updater|check"]) {
      expect(sent.filter((c) => c === command), command).toHaveLength(1);
    }
  });

  it("with the restore answered before the application draws, the restored settings are drawn", async () => {
    const saved = { "savrun.settings.v2": JSON.stringify({ userName: "Guardada", theme: "dark" }) };
    const ipc = new FakeIpc().on("ui_state_read", () => JSON.stringify(saved));
    const { first, loadApp } = startOn(ipc, { host: false });
    await first.mirror.ready;
    const { settings } = await loadApp();
    expect(settings.settings.userName).toBe("Guardada");
    expect(document.documentElement.dataset.theme).toBe("dark");
  });

  it("with the restore answered after the application drew, the restored settings are drawn too", async () => {
    const saved = { "savrun.settings.v2": JSON.stringify({ userName: "Guardada", theme: "dark" }) };
    const read = deferred<string>();
    const ipc = new FakeIpc().on("ui_state_read", () => read.promise);
    const app = await startOn(ipc).loadApp();
    expect(app.settings.settings.userName).toBe("Tú");
    await act(async () => {
      read.resolve(JSON.stringify(saved));
      await read.promise;
    });
    expect(app.settings.settings.userName).toBe("Guardada");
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
    const drawn = await startOn(ipc).loadApp();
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

const signedOut = () => readyIpc().on("account_status", () => signedInStatus({ user: null, identity: null }));

describe("the gate's host", () => {
  it.each([
    { start: "signed out", ipc: signedOut, drawn: "Inicia sesión", loads: 0 },
    { start: "without an answer to account_status", ipc: () => readyIpc().on("account_status", () => Promise.reject("sin red")), drawn: "Reintentar", loads: 0 },
    { start: "without the backend's key", ipc: () => readyIpc().on("account_status", () => ({ configured: false })), drawn: "Reintentar", loads: 0 },
    { start: "signed in", ipc: readyIpc, drawn: "Proyectos", loads: 1 },
  ])("$start, the application loads $loads time(s) and the screen shows", async ({ ipc, drawn, loads }) => {
    window.localStorage.setItem(firstRunMarkKey(USER.id), "1");
    const started = startOn(ipc());
    await waitFor(() => expect(within(started.root).getAllByText(drawn).length).toBeGreaterThan(0));
    expect(started.loads).toHaveBeenCalledTimes(loads);
  });

  it("draws the sign-in screen as the application does, and signing in on it brings the application with the main screens", async () => {
    window.localStorage.setItem(firstRunMarkKey(USER.id), "1");
    let status = signedInStatus({ user: null, identity: null });
    const ipc = readyIpc()
      .on("account_status", () => status)
      .on("account_sign_in", () => {
        status = signedInStatus();
        return USER;
      });
    const hosted = startOn(ipc);
    await screen.findByRole("heading", { name: "Inicia sesión" });
    await act(async () => undefined);
    const byHost = shape(hosted.root);
    expect(hosted.loads).not.toHaveBeenCalled();
    stop?.();

    const loaded = startOn(signedOut());
    await loaded.loadApp();
    await screen.findByRole("heading", { name: "Inicia sesión" });
    await act(async () => undefined);
    // The same elements and texts; React's generated ids count on.
    const ids = (drawn: string) => drawn.replace(/_r_\w+_/g, "_r_");
    expect(ids(shape(loaded.root))).toBe(ids(byHost));
    stop?.();

    const signing = startOn(ipc);
    await screen.findByRole("heading", { name: "Inicia sesión" });
    fireEvent.change(screen.getByLabelText("Correo"), { target: { value: USER.email } });
    fireEvent.change(screen.getByLabelText("Contraseña"), { target: { value: "secreta-larga-1" } });
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Iniciar sesión" })));
    await waitFor(() => expect(within(signing.root).getAllByText("Proyectos").length).toBeGreaterThan(0));
    expect(signing.loads).toHaveBeenCalledTimes(1);
  });

  it.each([
    {
      ask: "Usar Supabase local",
      ipc: signedOut,
      press: () => fireEvent.click(screen.getByRole("button", { name: "Usar Supabase local" })),
      shows: () => screen.findByRole("dialog", { name: "Dónde se guardan tus datos" }),
    },
    {
      ask: "the database help's way to the chooser",
      ipc: () => signedOut().on("account_status", () => ({ configured: false })),
      at: "Reintentar",
      press: () => fireEvent.click(screen.getByRole("button", { name: "Elegir dónde se guardan tus datos" })),
      shows: () => screen.findByRole("dialog", { name: "Dónde se guardan tus datos" }),
    },
    {
      ask: "the local banner's Cambiar",
      ipc: () => signedOut().on("backend_status", () => ({ active: "local", activeHost: "127.0.0.1:55321", saved: "local", restartNeeded: false })),
      press: () => fireEvent.click(screen.getByRole("button", { name: "Cambiar" })),
      shows: () => screen.findByRole("dialog", { name: "Dónde se guardan tus datos" }),
    },
    {
      ask: "the theme's shortcut",
      ipc: signedOut,
      press: () => fireEvent.keyDown(window, { key: "L", code: "KeyL", ctrlKey: true, shiftKey: true }),
      shows: () => waitFor(() => expect(document.documentElement.dataset.theme).toBe("dark")),
    },
    {
      ask: "the update button",
      ipc: () => signedOut().on("plugin:updater|check", () => ({ rid: 7, version: "2.0.0", body: "" })).on("plugin:updater|download", never),
      press: () => fireEvent.click(screen.getByRole("button", { name: "Actualizar a 2.0.0" })),
      shows: () => waitFor(() => expect(screen.getByRole("button", { name: "Descargando…" })).toBeTruthy()),
    },
  ])("$ask on the gate loads the application, which does it", async ({ ipc, at = "Crear cuenta", press, shows }) => {
    window.localStorage.setItem("savrun-tema", "light");
    const fake = ipc();
    const started = startOn(fake);
    await screen.findByRole("button", { name: at });
    await act(async () => undefined);
    expect(started.loads).not.toHaveBeenCalled();
    await act(async () => press());
    await shows();
    expect(started.loads).toHaveBeenCalledTimes(1);
    expect(fake.callsOf("plugin:updater|check")).toHaveLength(1);
  });

  it("an application that did not load is loaded again at the next ask, and the sign-in screen stays meanwhile", async () => {
    let failures = 1;
    const started = startOn(signedOut(), { load: async () => (failures-- > 0 ? Promise.reject(new Error("sin red")) : boot) });
    const useLocal = await screen.findByRole("button", { name: "Usar Supabase local" });
    await act(async () => fireEvent.click(useLocal));
    expect(screen.getByRole("heading", { name: "Inicia sesión" })).toBeTruthy();
    expect(screen.queryByRole("dialog")).toBeNull();
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Usar Supabase local" })));
    await screen.findByRole("dialog", { name: "Dónde se guardan tus datos" });
    expect(started.loads).toHaveBeenCalledTimes(2);
  });
});

/** The first script's part, then the plain gate as main.tsx starts it, with the host and the application loaded on ask. */
function startPlainOn(ipc: FakeIpc, loadHost: () => Promise<typeof gateHostModule> = async () => gateHostModule) {
  const root = document.createElement("div");
  document.body.appendChild(root);
  const drawn: DrawnScreen = { windowFailures: [] };
  drawFirstScreen(root, (op) => windowAction(ipc, op, drawn));
  const first = sendStartCalls(ipc, drawn, window.localStorage);
  const host = vi.fn(loadHost);
  const app = vi.fn(async () => boot);
  const ready = vi.fn(() => root.setAttribute("data-savrun-ready", ""));
  act(() => startPlainGate(root, ipc, first, { host, app, ready }));
  stop = () => {
    first.mirror.stop();
    root.remove();
  };
  return { root, host, app, ready };
}

const withoutKey = () => signedOut().on("account_status", () => ({ configured: false }));

describe("the plain gate", () => {
  it("draws the database help as the gate's host does, without loading it, and Reintentar asks again", async () => {
    const hosted = startOn(withoutKey());
    await screen.findByRole("heading", { name: "Conecta la base de datos" });
    await act(async () => undefined);
    const byHost = shape(hosted.root.querySelector(".frame-content")!);
    stop?.();

    const fake = withoutKey();
    const plain = startPlainOn(fake);
    await screen.findByRole("heading", { name: "Conecta la base de datos" });
    await act(async () => undefined);
    expect(shape(plain.root.querySelector(".frame-content")!)).toBe(byHost);
    expect(plain.ready).toHaveBeenCalledTimes(1);
    expect(plain.host).not.toHaveBeenCalled();
    const asked = fake.callsOf("account_status").length;
    const retry = screen.getByRole("button", { name: "Reintentar" });
    await act(async () => fireEvent.click(retry));
    await waitFor(() => expect(fake.callsOf("account_status").length).toBe(asked + 1));
    await waitFor(() => expect(screen.getByRole("button", { name: "Reintentar" }).hasAttribute("disabled")).toBe(false));
    expect(plain.host).not.toHaveBeenCalled();
  });

  it.each([
    {
      case: "the sign-in screen",
      ipc: signedOut,
      press: () => undefined,
      shows: () => screen.findByRole("heading", { name: "Inicia sesión" }),
      apps: 0,
    },
    {
      case: "the database help's way to the chooser",
      ipc: withoutKey,
      press: async () => fireEvent.click(await screen.findByRole("button", { name: "Elegir dónde se guardan tus datos" })),
      shows: () => screen.findByRole("dialog", { name: "Dónde se guardan tus datos" }),
      apps: 1,
    },
    {
      case: "the theme's shortcut",
      ipc: withoutKey,
      press: async () => {
        await screen.findByRole("button", { name: "Reintentar" });
        fireEvent.keyDown(window, { key: "L", code: "KeyL", ctrlKey: true, shiftKey: true });
      },
      shows: () => waitFor(() => expect(document.documentElement.dataset.theme).toBe("dark")),
      apps: 1,
    },
    {
      case: "an update to offer",
      ipc: () => withoutKey().on("plugin:updater|check", () => ({ rid: 7, version: "2.0.0", body: "" })),
      press: () => undefined,
      shows: () => screen.findByRole("button", { name: "Actualizar a 2.0.0" }),
      apps: 0,
    },
    {
      case: "someone signed in",
      ipc: readyIpc,
      press: () => undefined,
      shows: () => waitFor(() => expect(screen.getAllByText("Proyectos").length).toBeGreaterThan(0)),
      apps: 1,
    },
  ])("hands $case over to the gate's host, once, with the same gate", async ({ ipc, press, shows, apps }) => {
    window.localStorage.setItem("savrun-tema", "light");
    window.localStorage.setItem(firstRunMarkKey(USER.id), "1");
    const fake = ipc();
    const plain = startPlainOn(fake);
    await act(async () => press());
    await act(async () => void (await shows()));
    expect(plain.host).toHaveBeenCalledTimes(1);
    expect(plain.app).toHaveBeenCalledTimes(apps);
    expect(plain.ready).toHaveBeenCalledTimes(1);
    // The gate started once: one start-up account_status, taken up by the host.
    expect(fake.callsOf("account_status").length).toBeLessThanOrEqual(1 + apps);
  });

  it("keeps the database help when the host did not load, and loads it again at the next ask", async () => {
    let failures = 1;
    const plain = startPlainOn(withoutKey(), async () => (failures-- > 0 ? Promise.reject(new Error("sin red")) : gateHostModule));
    const choose = await screen.findByRole("button", { name: "Elegir dónde se guardan tus datos" });
    await act(async () => fireEvent.click(choose));
    expect(screen.getByRole("heading", { name: "Conecta la base de datos" })).toBeTruthy();
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Elegir dónde se guardan tus datos" })));
    await screen.findByRole("dialog", { name: "Dónde se guardan tus datos" });
    expect(plain.host).toHaveBeenCalledTimes(2);
  });
});
