import { act, fireEvent, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { UPDATE_DOWNLOAD_EVENT } from "../ipc/shell";
import { flush, readyIpc, renderFrame, TIMERS } from "../test/frameHarness";
import { defaultSettings } from "../session/settings";
import { addCommandNames } from "./systemSection";

beforeEach(() => {
  vi.useFakeTimers({ toFake: [...TIMERS] });
  window.localStorage.clear();
});
afterEach(() => {
  vi.useRealTimers();
});

const later = <T,>(ms: number, value: () => T) =>
  new Promise<T>((resolve, reject) =>
    setTimeout(() => {
      try {
        resolve(value());
      } catch (err) {
        reject(err);
      }
    }, ms),
  );

async function openSystem(ipc = readyIpc()) {
  const rendered = await renderFrame(ipc);
  act(() => rendered.frame.navigation.openSettings("system"));
  await flush();
  return rendered;
}

const startSwitch = () => screen.getByRole("switch", { name: "Arrancar con el sistema" });
const setCalls = (ipc: ReturnType<typeof readyIpc>) => ipc.calls.filter((c) => c.command === "autostart_set");

describe("the start-at-log-in row", () => {
  it("while the first status is on its way the switch is busy and off, and turning it does nothing", async () => {
    const ipc = readyIpc()
      .on("autostart_status", () => later(5000, () => ({ enabled: true, editable: true })))
      .on("autostart_set", () => null);
    await openSystem(ipc);
    expect(startSwitch().getAttribute("aria-busy")).toBe("true");
    expect(startSwitch().getAttribute("aria-checked")).toBe("false");
    fireEvent.click(startSwitch());
    await flush();
    expect(setCalls(ipc)).toEqual([]);
    await flush(5000);
    expect(startSwitch().getAttribute("aria-checked")).toBe("true");
    expect(startSwitch().getAttribute("aria-busy")).toBe("false");
  });

  it("turning it on sets and reads again; a failed set shows the status read afterwards and the reason", async () => {
    let enabled = false;
    let failSet = false;
    const ipc = readyIpc()
      .on("autostart_status", () => ({ enabled, editable: true }))
      .on("autostart_set", (args) => {
        if (failSet) throw "Permission denied (0x0000000D)";
        enabled = args.enabled;
        return null;
      });
    await openSystem(ipc);
    expect(startSwitch().getAttribute("aria-checked")).toBe("false");
    expect(
      screen.getByText("Al iniciar sesión en esta computadora, Savrun arranca oculto en la bandeja del sistema. Ábrelo desde su ícono."),
    ).toBeTruthy();

    fireEvent.click(startSwitch());
    expect(startSwitch().getAttribute("aria-checked")).toBe("true");
    expect(startSwitch().getAttribute("aria-busy")).toBe("true");
    await flush();
    expect(setCalls(ipc).map((c) => c.args)).toEqual([{ enabled: true }]);
    expect(startSwitch().getAttribute("aria-checked")).toBe("true");
    expect(startSwitch().getAttribute("aria-busy")).toBe("false");

    fireEvent.click(startSwitch());
    await flush();
    expect(enabled).toBe(false);

    failSet = true;
    fireEvent.click(startSwitch());
    await flush();
    expect(startSwitch().getAttribute("aria-checked")).toBe("false");
    expect(startSwitch().hasAttribute("disabled")).toBe(false);
    expect(screen.getByRole("alert").textContent).toBe(
      "No se pudo activar el arranque con el sistema: Permission denied (0x0000000D)",
    );
  });

  it("a failed read after a change leaves the switch off and disabled until the section opens again", async () => {
    let reads = 0;
    const ipc = readyIpc()
      .on("autostart_status", () => {
        reads += 1;
        if (reads === 2) throw "Invalid argument (0x00000016)";
        return { enabled: true, editable: true };
      })
      .on("autostart_set", () => null);
    const { frame } = await openSystem(ipc);
    expect(startSwitch().getAttribute("aria-checked")).toBe("true");

    fireEvent.click(startSwitch());
    await flush();
    expect(startSwitch().getAttribute("aria-checked")).toBe("false");
    expect(startSwitch().hasAttribute("disabled")).toBe(true);
    expect(screen.getByRole("alert").textContent).toBe(
      "No se pudo comprobar el arranque con el sistema: Invalid argument (0x00000016)",
    );
    fireEvent.click(startSwitch());
    await flush();
    expect(setCalls(ipc)).toHaveLength(1);

    act(() => frame.navigation.openSettings("keys"));
    act(() => frame.navigation.openSettings("system"));
    await flush();
    expect(startSwitch().getAttribute("aria-checked")).toBe("true");
    expect(startSwitch().hasAttribute("disabled")).toBe(false);
  });
});

describe("the allowed commands", () => {
  it.each([
    ["git, docker  kubectl", { list: ["npm", "git", "docker", "kubectl"] }],
    [" a.b-c_1 ,,a.b-c_1 ", { list: ["npm", "git", "a.b-c_1"] }],
    ["docker C:\\bin\\x", { error: "«C:\\bin\\x» no es un nombre de comando (solo letras, números, punto, guion y guion bajo)." }],
    ["ssh user@host", { error: "«user@host» no es un nombre de comando (solo letras, números, punto, guion y guion bajo)." }],
  ])("adding %j", (text, expected) => {
    expect(addCommandNames(["npm", "git"], text)).toEqual(expected);
  });

  it("adds to one list only, refuses a path whole, removes and restores the factory lists", async () => {
    const ipc = readyIpc().on("autostart_status", () => ({ enabled: false, editable: true }));
    const { settings } = await openSystem(ipc);
    const factory = defaultSettings().commands as { project: string[]; network: string[] };
    const project = within(screen.getByRole("group", { name: "En el proyecto" }));
    const field = project.getByRole("textbox", { name: "Agregar a En el proyecto" });
    expect(project.getByRole("button", { name: "Agregar" }).hasAttribute("disabled")).toBe(true);

    fireEvent.change(field, { target: { value: "git, docker  kubectl" } });
    fireEvent.click(project.getByRole("button", { name: "Agregar" }));
    expect(settings.settings.commands.project).toEqual([...factory.project, "docker", "kubectl"]);
    expect(settings.settings.commands.network).toEqual(factory.network);
    expect((field as HTMLInputElement).value).toBe("");

    fireEvent.change(field, { target: { value: "make /usr/bin:x" } });
    fireEvent.keyDown(field, { key: "Enter" });
    expect(project.getByRole("alert").textContent).toBe(
      "«/usr/bin:x» no es un nombre de comando (solo letras, números, punto, guion y guion bajo).",
    );
    expect(settings.settings.commands.project).toEqual([...factory.project, "docker", "kubectl"]);

    fireEvent.change(field, { target: { value: "my.tool-x_1" } });
    fireEvent.keyDown(field, { key: "Enter" });
    expect(settings.settings.commands.project?.at(-1)).toBe("my.tool-x_1");
    expect(project.queryByRole("alert")).toBeNull();

    fireEvent.click(project.getByRole("button", { name: "Quitar npm" }));
    expect(settings.settings.commands.project).not.toContain("npm");

    const network = within(screen.getByRole("group", { name: "Con red y SSH" }));
    for (const name of factory.network) fireEvent.click(network.getByRole("button", { name: `Quitar ${name}` }));
    expect(network.getByText("Ninguno")).toBeTruthy();

    fireEvent.click(screen.getByRole("button", { name: "Restaurar las listas de fábrica" }));
    expect(settings.settings.commands).toEqual(factory);
  });
});

describe("the version row and the update offer", () => {
  it("names the version; a search that finds one offers it above and one that finds none removes the offer", async () => {
    let offer: unknown = { rid: 3, version: "0.50.0", currentVersion: "0.49.0", body: "" };
    let failing = false;
    const ipc = readyIpc()
      .on("autostart_status", () => ({ enabled: false, editable: true }))
      .on("plugin:app|version", () => "0.49.0")
      .on("plugin:updater|check", () =>
        later(100, () => {
          if (failing) throw "unknown command";
          return offer;
        }),
      );
    await openSystem(ipc);
    await flush(100);
    expect(screen.getByText("Savrun 0.49.0")).toBeTruthy();
    expect(screen.getByText("Al abrirse, Savrun revisa si hay una versión nueva.")).toBeTruthy();
    // A release without notes has no tooltip.
    expect(screen.getByRole("button", { name: "Actualizar a 0.50.0" }).hasAttribute("title")).toBe(false);

    offer = { rid: 4, version: "0.51.0", currentVersion: "0.49.0", body: "Notas" };
    fireEvent.click(screen.getByRole("button", { name: "Buscar actualizaciones" }));
    expect(screen.getByText("Buscando…")).toBeTruthy();
    await flush(100);
    expect(screen.getByText("Hay una versión nueva (0.51.0): usa el botón «Actualizar» de arriba.")).toBeTruthy();
    expect(screen.getByRole("button", { name: "Actualizar a 0.51.0" })).toBeTruthy();

    offer = null;
    fireEvent.click(screen.getByRole("button", { name: "Buscar actualizaciones" }));
    expect(screen.getByText("Buscando…")).toBeTruthy();
    await flush(100);
    expect(screen.getByText("Ya tienes la versión más reciente.")).toBeTruthy();
    expect(screen.queryByRole("button", { name: /Actualizar a/ })).toBeNull();

    // A check that could not run (no updater, no network) says so and why, and claims nothing.
    failing = true;
    fireEvent.click(screen.getByRole("button", { name: "Buscar actualizaciones" }));
    await flush(100);
    expect(screen.queryByText("Ya tienes la versión más reciente.")).toBeNull();
    expect(screen.getByText(/^No se pudo buscar actualizaciones: \S/)).toBeTruthy();
  });

  it("a download of known length reads its rounded percentage", async () => {
    const ipc = readyIpc()
      .on("plugin:updater|check", () => ({ rid: 9, version: "0.50.0", currentVersion: "0.49.0", body: "" }))
      .on("plugin:updater|download", async ({ rid }) => {
        ipc.emit(UPDATE_DOWNLOAD_EVENT, { rid, event: "Started", data: { contentLength: 1000 } });
        ipc.emit(UPDATE_DOWNLOAD_EVENT, { rid, event: "Progress", data: { chunkLength: 421 } });
        await new Promise((r) => setTimeout(r, 100));
        throw "sin red";
      });
    await renderFrame(ipc);
    fireEvent.click(screen.getByRole("button", { name: "Actualizar a 0.50.0" }));
    await flush();
    expect(screen.getByRole("button", { name: "Descargando 42%" })).toBeTruthy();
    await flush(100);
    expect(screen.getByRole("button", { name: "Actualizar a 0.50.0" }).hasAttribute("disabled")).toBe(false);
  });
});
