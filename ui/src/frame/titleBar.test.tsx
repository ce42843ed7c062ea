import { act, fireEvent, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { deferred, IDENTITY } from "../test/fakeIpc";
import { flush, readyIpc, renderFrame, TIMERS } from "../test/frameHarness";
import { UPDATE_DOWNLOAD_EVENT } from "../ipc/shell";

beforeEach(() => {
  vi.useFakeTimers({ toFake: [...TIMERS] });
});

afterEach(() => {
  vi.useRealTimers();
});

const windowCalls = (ipc: { calls: Array<{ command: string }> }) =>
  ipc.calls.map((c) => c.command).filter((c) => c.startsWith("plugin:window|"));

function windowIpc() {
  return readyIpc()
    .on("plugin:window|minimize", () => null)
    .on("plugin:window|toggle_maximize", () => null)
    .on("plugin:window|close", () => null)
    .on("plugin:window|start_dragging", () => null);
}

describe("title bar", () => {
  it("a double press on the empty title bar toggles maximise; on the title text it does not", async () => {
    const { ipc } = await renderFrame(windowIpc());
    const bar = document.querySelector(".titlebar")!;
    const titleArea = document.querySelector(".titlebar-title")!;
    const text = screen.getByText("Espacio de trabajo");

    fireEvent.mouseDown(text, { button: 0, detail: 1 });
    fireEvent.mouseDown(text, { button: 0, detail: 2 });
    await flush();
    expect(windowCalls(ipc)).toEqual([]);

    fireEvent.mouseDown(bar, { button: 0, detail: 1 });
    fireEvent.mouseDown(bar, { button: 0, detail: 2 });
    fireEvent.mouseDown(titleArea, { button: 0, detail: 2 });
    await flush();
    expect(windowCalls(ipc)).toEqual([
      "plugin:window|start_dragging",
      "plugin:window|toggle_maximize",
      "plugin:window|toggle_maximize",
    ]);
    expect(ipc.callsOf("plugin:window|toggle_maximize")[0]).toEqual({ label: "main" });
  });

  it("buttons and the secondary button never start a drag", async () => {
    const { ipc } = await renderFrame(windowIpc());
    fireEvent.mouseDown(screen.getByRole("button", { name: "Minimizar" }), { button: 0, detail: 2 });
    fireEvent.mouseDown(document.querySelector(".titlebar")!, { button: 2, detail: 1 });
    await flush();
    expect(windowCalls(ipc)).toEqual([]);
  });

  it("Minimizar, Maximizar and Cerrar reach the shell", async () => {
    const { ipc } = await renderFrame(windowIpc());
    fireEvent.click(screen.getByRole("button", { name: "Minimizar" }));
    fireEvent.click(screen.getByRole("button", { name: "Maximizar" }));
    fireEvent.click(screen.getByTitle("Cerrar"));
    await flush();
    expect(windowCalls(ipc)).toEqual(["plugin:window|minimize", "plugin:window|toggle_maximize", "plugin:window|close"]);
  });

  it("a shell that lacks the window operation shows its answer in the error bar", async () => {
    await renderFrame();
    fireEvent.click(screen.getByRole("button", { name: "Minimizar" }));
    await flush();
    expect(screen.getByRole("alert").textContent).toContain("Command plugin:window|minimize not found");
  });

  it("on macOS the window buttons are absent and the root carries the class mac", async () => {
    vi.spyOn(navigator, "platform", "get").mockReturnValue("MacIntel");
    await renderFrame();
    expect(screen.queryByRole("button", { name: "Minimizar" })).toBeNull();
    expect(document.documentElement.classList.contains("mac")).toBe(true);
    expect(document.documentElement.classList.contains("app")).toBe(true);
  });

  it("shows the window buttons and the title while the gate is still on its spinner", async () => {
    const ipc = readyIpc().on("account_status", () => new Promise(() => undefined));
    await renderFrame(ipc);
    expect(screen.getByText("Abriendo Savrun…")).toBeTruthy();
    expect(screen.getByRole("button", { name: "Maximizar" })).toBeTruthy();
  });

  it("the title names the project and the open thread on the work screen, and the general chat", async () => {
    const { frame } = await renderFrame();
    const title = () => document.querySelector(".titlebar-title")!.textContent;
    act(() => frame.navigation.select({ project: { id: "p", name: "Tienda" }, thread: { id: "t", title: "Carrito" }, generalChat: false }));
    expect(title()).toBe("Tienda / Carrito");
    act(() => frame.navigation.openScreen("decisions"));
    expect(title()).toBe("Tienda — Decisiones");
    act(() => frame.navigation.select({ project: { id: "p", name: "Tienda" }, thread: null, generalChat: true }));
    expect(title()).toBe("Decisiones");
    act(() => frame.navigation.openScreen("work"));
    expect(title()).toBe("Chat general");
  });

  it("the local-mode banner names the host and its Cambiar opens the data settings", async () => {
    const ipc = readyIpc().on("backend_status", () => ({ active: "local", activeHost: "127.0.0.1:54321" }));
    const { frame } = await renderFrame(ipc);
    expect(screen.getByText("Modo local")).toBeTruthy();
    expect(
      screen.getByText("Estás usando el Supabase de este equipo (127.0.0.1:54321); no son los datos de tu cuenta de Savrun."),
    ).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Cambiar" }));
    expect(frame.navigation.getSnapshot()).toMatchObject({ screen: "settings", settingsTab: "data" });
  });
});

interface UpdateScript {
  contentLength?: number | null;
  chunks?: number[];
  failDownload?: boolean;
  failStop?: boolean;
}

/** The updater's calls as the shell answers them, with the order of what reached it. */
function updaterIpc(script: UpdateScript = {}) {
  const order: string[] = [];
  const ipc = readyIpc()
    .on("plugin:updater|check", () => ({ rid: 7, version: "0.50.0", currentVersion: "0.49.0", body: "Más rápido." }))
    .on("plugin:updater|download", async ({ rid }) => {
      order.push("download");
      if (script.failDownload) throw "La descarga falló: sin red";
      ipc.emit(UPDATE_DOWNLOAD_EVENT, { rid, event: "Started", data: { contentLength: script.contentLength ?? null } });
      for (const chunkLength of script.chunks ?? []) {
        ipc.emit(UPDATE_DOWNLOAD_EVENT, { rid, event: "Progress", data: { chunkLength } });
        await new Promise((r) => setTimeout(r, 100));
      }
      ipc.emit(UPDATE_DOWNLOAD_EVENT, { rid, event: "Finished" });
      return null;
    })
    .on("exit_stop_for_update", () => {
      order.push("stop");
      if (script.failStop) throw "[SHUTDOWN_FAILED] No se pudo detener";
      return null;
    })
    .on("plugin:updater|install", () => {
      order.push("install");
      return null;
    })
    .on("plugin:process|restart", () => {
      order.push("restart");
      return null;
    });
  return { ipc, order };
}

describe("update button", () => {
  it("with no runs listed it downloads, stops, installs and restarts without asking", async () => {
    const { ipc, order } = updaterIpc({ contentLength: 1000, chunks: [250, 250, 600] });
    await renderFrame(ipc);
    const button = screen.getByRole("button", { name: "Actualizar a 0.50.0" });
    expect(button.getAttribute("title")).toBe("Novedades:\nMás rápido.");

    fireEvent.click(button);
    await flush();
    expect(screen.queryByRole("alertdialog")).toBeNull();
    expect(screen.getByRole("button", { name: "Descargando 25%" }).hasAttribute("disabled")).toBe(true);
    await flush(100);
    expect(screen.getByRole("button", { name: "Descargando 50%" })).toBeTruthy();
    await flush(100);
    expect(screen.getByRole("button", { name: "Descargando 100%" })).toBeTruthy();
    await flush(100);
    expect(order).toEqual(["download", "stop", "install", "restart"]);
  });

  it("with a run listed it first asks; \"Esperar\" leaves everything as it was", async () => {
    const { ipc, order } = updaterIpc();
    const { frame } = await renderFrame(ipc);
    act(() => frame.runs.setLiveRuns([{ runId: "r1", title: "Carrito", threadId: "t1", junta: false }]));
    fireEvent.click(screen.getByRole("button", { name: "Actualizar a 0.50.0" }));
    await flush();
    const dialog = screen.getByRole("alertdialog", { name: "¿Actualizar Savrun ahora?" });
    expect(dialog.textContent).toContain("Hay una petición en curso; actualizar reinicia Savrun y la corta.");
    expect(document.activeElement).toBe(screen.getByRole("button", { name: "Esperar" }));

    fireEvent.click(screen.getByRole("button", { name: "Esperar" }));
    await flush();
    expect(order).toEqual([]);
    expect(screen.getByRole("button", { name: "Actualizar a 0.50.0" }).hasAttribute("disabled")).toBe(false);

    fireEvent.click(screen.getByRole("button", { name: "Actualizar a 0.50.0" }));
    await flush();
    fireEvent.click(screen.getByRole("button", { name: "Actualizar y reiniciar" }));
    await flush();
    expect(order).toEqual(["download", "stop", "install", "restart"]);
  });

  it("without an announced length it reads Descargando… until the end", async () => {
    const { ipc } = updaterIpc({ contentLength: null, chunks: [10, 10] });
    await renderFrame(ipc);
    fireEvent.click(screen.getByRole("button", { name: "Actualizar a 0.50.0" }));
    await flush();
    expect(screen.getByRole("button", { name: "Descargando…" })).toBeTruthy();
    await flush(100);
    expect(screen.getByRole("button", { name: "Descargando…" })).toBeTruthy();
  });

  it("a failed download goes to the error bar, nothing is stopped, and the button comes back", async () => {
    const { ipc, order } = updaterIpc({ failDownload: true });
    await renderFrame(ipc);
    fireEvent.click(screen.getByRole("button", { name: "Actualizar a 0.50.0" }));
    await flush();
    expect(screen.getByRole("alert").textContent).toContain("La descarga falló: sin red");
    expect(order).toEqual(["download"]);
    expect(screen.getByRole("button", { name: "Actualizar a 0.50.0" }).hasAttribute("disabled")).toBe(false);
  });

  it("a failed stop skips the install, still restarts, and shows the failure", async () => {
    const { ipc, order } = updaterIpc({ failStop: true });
    await renderFrame(ipc);
    fireEvent.click(screen.getByRole("button", { name: "Actualizar a 0.50.0" }));
    await flush();
    expect(order).toEqual(["download", "stop", "restart"]);
    expect(screen.getByRole("alert").textContent).toContain("No se pudo detener");
  });

  it("no update, or an updater the shell does not have, shows no button and no message", async () => {
    await renderFrame();
    expect(screen.queryByRole("button", { name: /Actualizar a/ })).toBeNull();
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it("a run working outside its thread has a bar with Detener; the list empties when the account goes away", async () => {
    const stop = deferred();
    const { ipc } = updaterIpc();
    ipc.on("cancel_run", () => stop.promise);
    const { frame, gate } = await renderFrame(ipc);
    act(() => frame.runs.setLiveRuns([{ runId: "r1", title: "Carrito", threadId: "t1", junta: false }]));
    act(() => frame.navigation.openScreen("decisions"));
    expect(screen.getByText("Trabajando en «Carrito»")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Detener" }));
    expect(ipc.callsOf("cancel_run")).toEqual([{ runId: "r1", identity: IDENTITY }]);
    act(() => gate.resetToSignedOut());
    expect(frame.runs.getSnapshot().liveRuns).toEqual([]);
  });
});
