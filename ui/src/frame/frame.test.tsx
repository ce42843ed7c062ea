import { act, fireEvent, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { deferred, IDENTITY, signedInStatus, USER } from "../test/fakeIpc";
import { flush, press, readyIpc, renderFrame, TIMERS } from "../test/frameHarness";
import { FakeTables } from "../test/fakeBackend";
import { UNDO_BAR_MS } from "./bars";
import { SIDEBAR_COLLAPSED_KEY } from "./frame";

beforeEach(() => {
  vi.useFakeTimers({ toFake: [...TIMERS] });
});

afterEach(() => {
  vi.useRealTimers();
});

const OTHER = { id: "22222222-2222-4222-8222-222222222222", email: "beto@ejemplo.mx", name: "Beto" };

describe("guarded actions", () => {
  it("a failure shows its decoded text in the error bar until closed", async () => {
    const { frame } = await renderFrame();
    await act(() => frame.notices.guardAction(() => Promise.reject("[AGENTS_API_KEY_UNSUPPORTED] x")));
    expect(screen.getByRole("alert").textContent).toContain("Este agente aún no admite una API key propia");
    fireEvent.click(within(screen.getByRole("alert")).getByRole("button", { name: "Cerrar" }));
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it("a session-gone failure signs out instead", async () => {
    const { frame, gate } = await renderFrame();
    await act(() => frame.notices.guardAction(() => Promise.reject("PGRST301: JWT expired")));
    expect(gate.currentIdentity).toBeNull();
    expect(screen.getByRole("heading", { name: "Inicia sesión" })).toBeTruthy();
  });

  it("a failure that arrives after the account changed is dropped", async () => {
    const { frame, gate } = await renderFrame();
    const action = deferred();
    let done!: Promise<unknown>;
    act(() => {
      done = frame.notices.guardAction(() => action.promise);
    });
    act(() => gate.resetToSignedOut());
    action.reject("[IDENTITY_CHANGED] La cuenta cambió");
    await act(() => done);
    expect(frame.notices.bars.getSnapshot().errorText).toBeNull();
  });
});

describe("bars", () => {
  it("the undo bar closes itself after 6,000 ms; Deshacer runs the undo", async () => {
    const { frame } = await renderFrame();
    const undo = vi.fn();
    act(() => frame.notices.showUndo("Archivaste «Carrito».", undo));
    expect(screen.getByText("Archivaste «Carrito».")).toBeTruthy();
    await flush(UNDO_BAR_MS - 1);
    expect(screen.getByText("Archivaste «Carrito».")).toBeTruthy();
    await flush(1);
    expect(screen.queryByText("Archivaste «Carrito».")).toBeNull();

    act(() => frame.notices.showUndo("Archivaste «Pago».", undo));
    fireEvent.click(screen.getByRole("button", { name: "Deshacer" }));
    expect(undo).toHaveBeenCalledTimes(1);
    expect(screen.queryByText("Archivaste «Pago».")).toBeNull();
  });
});

describe("bars differ by more than colour", () => {
  it("the error, warning and information bars each carry their own mark and title", async () => {
    window.localStorage.setItem(`savrun.settings.v2:${USER.id}`, JSON.stringify({ agents: { codex: { apiLimit: 1000 } } }));
    const ipc = readyIpc()
      .on("agent_api_key_present", ({ agent }) => agent === "codex")
      .on("db_request", () => [{ agent: "codex", created_at: new Date().toISOString(), input_tokens: 900, output_tokens: 300 }]);
    const { frame } = await renderFrame(ipc);
    act(() => frame.notices.showError("Algo falló."));
    act(() => frame.notices.showInfo("Ese hilo ya no existe."));

    const bar = (text: string) => screen.getByText(text).closest(".bar")!;
    const look = (text: string) => {
      const b = bar(text);
      return { kind: b.className, title: b.querySelector(".bar-title")?.textContent, mark: b.querySelector(".bar-icon svg") !== null };
    };
    expect(look("Algo falló.")).toEqual({ kind: "bar bar-error", title: "Error", mark: true });
    expect(look("Ese hilo ya no existe.")).toEqual({ kind: "bar bar-info", title: "Información", mark: true });
    expect(look(screen.getByText(/alcanzó tu tope de consumo/).textContent!)).toEqual({
      kind: "bar bar-warning",
      title: "Tope alcanzado",
      mark: true,
    });
    // The reached cap stays an alert, like the error, but no longer looks like one.
    expect(screen.getAllByRole("alert").map((a) => a.className)).toEqual(["bar bar-error", "bar bar-warning"]);
  });

  it("the local-mode banner is information, not the spending notice's warning", async () => {
    const ipc = readyIpc().on("backend_status", () => ({ active: "local", activeHost: "127.0.0.1:54321" }));
    await renderFrame(ipc);
    const banner = screen.getByRole("note");
    expect(banner.querySelector(".bar-title")?.textContent).toBe("Modo local");
    expect(banner.querySelector(".bar-icon svg")).not.toBeNull();
  });

  it("the sidebar's Buscar claims no key: Ctrl K opens the palette, where the history is searched", async () => {
    const { frame } = await renderFrame();
    const find = screen.getByRole("button", { name: /^Buscar/ });
    expect(find.textContent).not.toContain("Ctrl K");
    press("k", { ctrl: true });
    expect(frame.dialogs.getSnapshot().paletteOpen).toBe(true);
    expect(screen.getByRole("textbox", { name: "Busca un comando o en tu historial" })).toBeTruthy();
  });
});

describe("screens", () => {
  it("settings return to the last screen that was not settings; search returns where it came from", async () => {
    const { frame } = await renderFrame();
    act(() => frame.navigation.openScreen("pending"));
    act(() => frame.navigation.openSettings("appearance"));
    act(() => frame.navigation.openSettings("keys"));
    expect(frame.navigation.getSnapshot()).toMatchObject({ screen: "settings", settingsTab: "keys" });
    fireEvent.click(screen.getByRole("button", { name: "Cerrar ajustes" }));
    expect(frame.navigation.getSnapshot().screen).toBe("pending");

    act(() => frame.navigation.openSearch());
    expect(document.activeElement).toBe(screen.getByRole("searchbox", { name: "Buscar" }));
    act(() => frame.navigation.leaveSearch());
    expect(frame.navigation.getSnapshot().screen).toBe("pending");
  });

  it("a change of identity closes the palette and the information bar and leaves search for work", async () => {
    const ipc = readyIpc();
    const { frame, gate } = await renderFrame(ipc);
    act(() => frame.navigation.openSearch());
    act(() => frame.notices.showInfo("Ese hilo ya no existe."));
    act(() => frame.dialogs.openPalette());
    expect({ ...frame.navigation.getSnapshot(), ...frame.dialogs.getSnapshot() }).toMatchObject({ screen: "search", paletteOpen: true });
    expect(frame.notices.bars.getSnapshot()).toMatchObject({ infoText: "Ese hilo ya no existe." });

    await act(() => gate.adoptAccountStatus(signedInStatus({ identity: { ...IDENTITY, generation: 4 } }) as never));
    expect({ ...frame.navigation.getSnapshot(), ...frame.dialogs.getSnapshot() }).toMatchObject({ screen: "work", paletteOpen: false });
    expect(frame.notices.bars.getSnapshot()).toMatchObject({ infoText: null });
  });

  it("the palette and search stay closed while the gate is not ready", async () => {
    const ipc = readyIpc().on("db_status", () => new Promise(() => undefined));
    const { frame } = await renderFrame(ipc);
    press("k", { ctrl: true });
    act(() => frame.navigation.openSearch());
    act(() => frame.navigation.openSettings());
    expect({ ...frame.navigation.getSnapshot(), ...frame.dialogs.getSnapshot() }).toMatchObject({ screen: "work", paletteOpen: false });
  });

  it("the sidebar fold is kept under savrun.sidebar.collapsed and read at start", async () => {
    window.localStorage.setItem(SIDEBAR_COLLAPSED_KEY, "1");
    const { frame } = await renderFrame();
    expect(document.querySelector(".body")!.className).toContain("rail-on");
    fireEvent.click(screen.getByRole("button", { name: "Mostrar la barra lateral" }));
    expect(window.localStorage.getItem(SIDEBAR_COLLAPSED_KEY)).toBe("0");
    expect(frame.navigation.getSnapshot().sidebarCollapsed).toBe(false);
  });
});

describe("account menu and switching", () => {
  function accountsIpc() {
    return readyIpc()
      .on("account_list", () => [USER, OTHER])
      .on("account_forget", () => null);
  }

  it("lists the remembered accounts (Buscando cuentas… meanwhile), forgets one, and changes the theme", async () => {
    const list = deferred();
    const ipc = accountsIpc().on("account_list", () => list.promise);
    const { settings } = await renderFrame(ipc);
    fireEvent.click(screen.getByRole("button", { name: /Ana Lopez/ }));
    expect(screen.getByText("Buscando cuentas…")).toBeTruthy();
    list.resolve([USER, OTHER]);
    await flush();
    expect(screen.getByRole("menuitem", { name: /Beto/ })).toBeTruthy();

    fireEvent.click(screen.getByRole("button", { name: "Oscuro" }));
    expect(settings.settings.theme).toBe("dark");

    fireEvent.click(screen.getByRole("button", { name: "Olvidar la cuenta de beto@ejemplo.mx" }));
    await flush();
    expect(ipc.callsOf("account_forget")).toEqual([{ userId: OTHER.id }]);
  });

  it("a click outside closes the menu; an entry opens settings at its tab", async () => {
    const { frame } = await renderFrame(accountsIpc());
    fireEvent.click(screen.getByRole("button", { name: /Ana Lopez/ }));
    await flush();
    fireEvent.mouseDown(document.body);
    expect(screen.queryByRole("menu")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: /Ana Lopez/ }));
    await flush();
    expect(screen.getByRole("menuitem", { name: /Configuración/ }).textContent).toContain("Ctrl+,");
    fireEvent.click(screen.getByRole("menuitem", { name: "Servidores MCP" }));
    expect({ ...frame.navigation.getSnapshot(), ...frame.dialogs.getSnapshot() }).toMatchObject({ screen: "settings", settingsTab: "mcp", accountMenuOpen: false });
    expect(screen.getByRole("heading", { name: "Herramientas" })).toBeTruthy();
  });

  it("with runs listed, switching asks first; then pauses the queue, switches and adopts the new account", async () => {
    const other = signedInStatus({ user: OTHER, identity: { userId: OTHER.id, generation: 4 } });
    let current = signedInStatus();
    const ipc = accountsIpc()
      .on("account_status", () => current)
      .on("account_switch", () => {
        current = other;
        return null;
      });
    const { frame, gate } = await renderFrame(ipc);
    const queue = { pause: vi.fn(), resume: vi.fn() };
    frame.runs.queueControl = queue;
    act(() => frame.runs.setLiveRuns([{ runId: "r", title: "t", threadId: null, junta: false }]));

    let switching!: Promise<void>;
    act(() => {
      switching = frame.accounts.switchAccount(OTHER.id);
    });
    const dialog = screen.getByRole("alertdialog", { name: "¿Cambiar de cuenta?" });
    expect(dialog.textContent).toContain("Cambiar de cuenta detendrá los agentes en curso y vaciará la cola de mensajes.");
    fireEvent.click(screen.getByRole("button", { name: "Cambiar de cuenta" }));
    await act(() => switching);
    expect(ipc.callsOf("account_switch")).toEqual([{ userId: OTHER.id }]);
    expect(gate.currentIdentity).toEqual({ userId: OTHER.id, generation: 4 });
    expect(queue.pause).toHaveBeenCalledTimes(1);
    expect(queue.resume).toHaveBeenCalledTimes(1);
  });

  it("a failed switch re-reads the account and shows the error card with Entrar de nuevo", async () => {
    const ipc = accountsIpc().on("account_switch", () => {
      throw "[ACCOUNT_SESSION_EXPIRED] La sesión guardada de esa cuenta venció: vuelve a entrar";
    });
    const { frame } = await renderFrame(ipc);
    await act(() => frame.accounts.switchAccount(OTHER.id));
    expect(ipc.callsOf("account_status").length).toBeGreaterThanOrEqual(2);
    expect(screen.getByRole("button", { name: "Entrar de nuevo" })).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Olvidar" }));
    await flush();
    expect(ipc.callsOf("account_forget")).toEqual([{ userId: OTHER.id }]);
  });

  it("Entrar de nuevo is offered by the failure's code, not its words", async () => {
    const ipc = accountsIpc().on("account_switch", () => {
      throw "[ACCOUNT_SAVED_MISSING] otro texto";
    });
    const { frame } = await renderFrame(ipc);
    await act(() => frame.accounts.switchAccount(OTHER.id));
    expect(frame.accounts.getSnapshot().error).toMatchObject({ userId: OTHER.id, reenter: true });

    ipc.on("account_switch", () => {
      throw "[ACCOUNT_ALREADY_ACTIVE] vuelve a entrar";
    });
    await act(() => frame.accounts.switchAccount(OTHER.id));
    expect(frame.accounts.getSnapshot().error).toMatchObject({ message: "La cuenta ya está activa", reenter: false });
  });

  it("Añadir otra cuenta opens the accounts dialog; signing out returns to the account screen", async () => {
    const ipc = accountsIpc().on("account_sign_out", () => null);
    const { frame } = await renderFrame(ipc);
    fireEvent.click(screen.getByRole("button", { name: /Ana Lopez/ }));
    await flush();
    fireEvent.click(screen.getByRole("menuitem", { name: "Añadir otra cuenta" }));
    expect(screen.getByRole("dialog", { name: "Añadir otra cuenta" })).toBeTruthy();
    press("Escape");
    expect(frame.accounts.getSnapshot().adding).toBe(false);

    fireEvent.click(screen.getByRole("button", { name: /Ana Lopez/ }));
    await flush();
    fireEvent.click(screen.getByRole("menuitem", { name: "Cerrar sesión" }));
    await flush();
    expect(ipc.callsOf("account_sign_out")).toHaveLength(1);
    expect(screen.getByRole("heading", { name: "Inicia sesión" })).toBeTruthy();
  });
});

describe("own keys follow the account", () => {
  it("asks for the six agents once the account is ready and forgets them when it is not", async () => {
    const ipc = readyIpc().on("agent_api_key_present", ({ agent }) => agent === "codex");
    const { frame, gate } = await renderFrame(ipc);
    expect(ipc.callsOf("agent_api_key_present").map((a) => a.agent)).toEqual([
      "claude",
      "codex",
      "qwen",
      "deepagents",
      "vibe",
      "opencode",
    ]);
    expect(ipc.callsOf("agent_api_key_present")[0]!.identity).toEqual(IDENTITY);
    expect(frame.ownKeys.getSnapshot()).toMatchObject({ codex: true, claude: false });

    act(() => gate.resetToSignedOut());
    expect(frame.ownKeys.getSnapshot()).toEqual({});
  });
});

describe("the frame's data layer", () => {
  it("lists projects by this machine's id as the account status reports it", async () => {
    const { frame, ipc } = await renderFrame();
    await act(() => frame.db.projects.list());
    const sent = ipc.callsOf("db_request").map((a) => a.req).find((r) => r.table === "savrun_projects");
    expect(sent).toMatchObject({ method: "GET", identity: IDENTITY, query: "select=*&device_id=eq.d1&order=created_at.asc" });
  });
});

describe("the project bar", () => {
  it("the decisions and memory tabs carry their counts", async () => {
    const db = new FakeTables({
      projects: [{ id: "p1", name: "Tienda", path: "/home/ana/tienda", device_id: "d1" }],
      decisions: [
        { id: "d1", project_id: "p1", code: "D-1", title: "Usar PostgreSQL", status: "vigente" },
        { id: "d2", project_id: "p1", code: "D-2", title: "Sin ORM", status: "vigente" },
        { id: "d3", project_id: "p1", code: "D-3", title: "Viejo", status: "revocada" },
      ],
      memory: [
        { id: "m1", project_id: "p1", kind: "hecho", text: "x", tokens: 1_200 },
        { id: "m2", project_id: "p1", kind: "hecho", text: "y", tokens: 300 },
      ],
    });
    const { frame } = await renderFrame(readyIpc().on("db_request", db.handle));
    act(() => frame.navigation.select({ project: { id: "p1", name: "Tienda" }, thread: null, generalChat: false }));
    await flush();
    await flush();
    expect(screen.getByRole("tab", { name: "Decisiones" }).title).toBe("Decisiones · 2 vigentes · Ctrl 2");
    expect(screen.getByRole("tab", { name: "Memoria" }).title).toBe("Memoria · 1.5k tokens · Ctrl 3");
  });
});
