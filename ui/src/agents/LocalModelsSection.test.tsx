import { act, fireEvent, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { deferred, IDENTITY } from "../test/fakeIpc";
import { flush, readyIpc, renderFrame, TIMERS } from "../test/frameHarness";

beforeEach(() => vi.useFakeTimers({ toFake: [...TIMERS] }));
afterEach(() => vi.useRealTimers());

const OLLAMA = {
  id: "ollama",
  installed: true,
  enabled: true,
  path: "/usr/local/bin/ollama",
  version: "0.12.3",
  capabilities: { modelList: true },
};

async function openLocal(detected: unknown[] = [OLLAMA], models: unknown = [{ id: "gemma3:4b", label: "gemma3:4b", desc: "" }]) {
  const ipc = readyIpc()
    .on("detect_agents", () => detected)
    .on("agent_models", () => models);
  const h = await renderFrame(ipc);
  act(() => h.frame.navigation.openSettings("local"));
  await flush();
  return h;
}

const settingsRow = (label: string) => screen.getByText(label, { selector: ".settings-row-label" }).closest(".settings-row") as HTMLElement;

describe("Modelos locales", () => {
  it("shows Ollama, warns when the configured model is missing, and chooses one", async () => {
    const { settings, ipc } = await openLocal();
    expect(document.querySelector(".settings-section .placeholder")).toBeNull();
    expect(within(settingsRow("Ollama")).getByText("Instalado · 0.12.3")).toBeTruthy();
    expect(ipc.callsOf("agent_models")).toEqual([{ agent: "ollama", identity: IDENTITY }]);
    expect(within(settingsRow("Modelo")).getByText("Descargados en Ollama.")).toBeTruthy();
    expect(within(settingsRow("Usarlo en Savrun")).getByText("Si está activo, el planificador puede darle tareas.")).toBeTruthy();

    fireEvent.click(screen.getByRole("switch", { name: "Usarlo en Savrun" }));
    expect(settings.settings.agents.ollama.enabled).toBe(true);
    expect(within(settingsRow("Usarlo en Savrun")).getByText("Activo, pero sin un modelo descargado no recibirá tareas.")).toBeTruthy();
    const box = screen.getByRole("combobox", { name: "Modelo" }) as HTMLSelectElement;
    expect((within(box).getByRole("option", { name: "Elige un modelo" }) as HTMLOptionElement).disabled).toBe(true);

    fireEvent.change(box, { target: { value: "gemma3:4b" } });
    expect(settings.settings.agents.ollama.model).toBe("gemma3:4b");
    expect(within(settingsRow("Usarlo en Savrun")).getByText("Si está activo, el planificador puede darle tareas.")).toBeTruthy();
  });

  it("a download reloads the installed list and selects the model with Ollama switched on", async () => {
    const pull = deferred<null>();
    const ipc = readyIpc()
      .on("detect_agents", () => [OLLAMA])
      .on("agent_models", () => [])
      .on("system_specs", () => ({ ramGb: 16, cpu: "", cores: 0, gpus: [], modelsDir: "/m", diskFreeGb: null }))
      .on("ollama_pull", () => pull.promise);
    const { settings } = await openLocalWith(ipc);
    expect(within(settingsRow("Modelo")).getByText("Aún no hay modelos descargados: revisa tu equipo abajo para elegir uno.")).toBeTruthy();
    expect(within(settingsRow("Modelo")).getByText("Ninguno")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Revisar mi equipo" }));
    await flush();
    fireEvent.click(screen.getByRole("button", { name: "Descargar (2.6 GB)" }));
    await flush();
    ipc.on("agent_models", () => [{ id: "qwen3:4b", label: "qwen3:4b" }]);
    pull.resolve(null);
    await flush();
    expect(ipc.callsOf("ollama_pull")).toEqual([{ model: "qwen3:4b" }]);
    expect(settings.settings.agents.ollama).toMatchObject({ enabled: true, model: "qwen3:4b" });
    expect(within(screen.getByRole("group", { name: "Qwen3 4B" })).getByText("En uso")).toBeTruthy();
  });

  it("without Ollama installed it points to Agentes y modelos", async () => {
    await openLocal([{ id: "ollama", installed: false, enabled: true }]);
    expect(within(settingsRow("Ollama")).getByText("No instalado")).toBeTruthy();
    expect(screen.getByText("Instala Ollama desde Agentes y modelos para usar modelos locales.")).toBeTruthy();
    expect(screen.queryByRole("button", { name: "Revisar mi equipo" })).toBeNull();
  });

  it("a failed list reads as its error", async () => {
    const ipc = readyIpc()
      .on("detect_agents", () => [OLLAMA])
      .on("agent_models", () => {
        throw "ollama list falló";
      });
    await openLocalWith(ipc);
    expect(within(settingsRow("Modelo")).getByText("No se pudieron leer: ollama list falló")).toBeTruthy();
    expect(within(screen.getByRole("combobox", { name: "Modelo" })).getByRole("option", { name: "Cargando…" })).toBeTruthy();
  });
});

async function openLocalWith(ipc: ReturnType<typeof readyIpc>) {
  const h = await renderFrame(ipc);
  act(() => h.frame.navigation.openSettings("local"));
  await flush();
  return h;
}
