import { act, fireEvent, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { readyIpc, renderFrame, TIMERS } from "../test/frameHarness";
import { maxParallelRuns } from "../session/settings";

beforeEach(() => {
  vi.useFakeTimers({ toFake: [...TIMERS] });
});

afterEach(() => {
  vi.useRealTimers();
});

describe("orchestrator settings", () => {
  it("general rows store at once and the permission row explains the chosen mode", async () => {
    const { frame, settings } = await renderFrame();
    act(() => frame.navigation.openSettings("general"));
    fireEvent.click(screen.getByRole("switch", { name: "Guardar memoria automáticamente" }));
    const perms = screen.getByRole("group", { name: "Permisos de los agentes" });
    fireEvent.click(within(perms).getByRole("button", { name: "Solo planear" }));
    expect(settings.settings.autoMemory).toBe(false);
    expect(settings.settings.permMode).toBe("plan");
    expect(screen.getByText(/^Leen y proponen\. No editan ni ejecutan nada\. Se cambia también desde el cuadro del chat/)).toBeTruthy();
    expect(JSON.parse(window.localStorage.getItem(settings.key)!)).toMatchObject({ autoMemory: false, permMode: "plan" });
  });

  it("the notice «Tu equipo está listo» follows «No volver a mostrar» and, switched on again, shows the card", async () => {
    const { frame, gate, settings } = await renderFrame();
    act(() => settings.update({ hideSetupCard: true }));
    act(() => gate.closeSetupCard());
    act(() => frame.navigation.openSettings("general"));
    const notice = screen.getByRole("switch", { name: "Aviso «Tu equipo está listo»" }) as HTMLInputElement;
    expect(notice.checked).toBe(false);
    fireEvent.click(notice);
    expect(settings.settings.hideSetupCard).toBe(false);
    expect(gate.getSnapshot().setupCardOpen).toBe(true);
    fireEvent.click(notice);
    expect(settings.settings.hideSetupCard).toBe(true);
  });

  it("the planner lists the installed agents and the current value", async () => {
    const ipc = readyIpc().on("detect_agents", () => [
      { id: "codex", installed: true, enabled: true },
      { id: "antigravity", installed: true, enabled: true },
    ]);
    const { frame, gate, settings } = await renderFrame(ipc);
    await act(() => gate.detectAgents());
    act(() => frame.navigation.openSettings("orch"));
    const planner = screen.getByRole("combobox", { name: "Planificador" }) as HTMLSelectElement;
    expect([...planner.options].map((o) => o.textContent)).toEqual(["Claude", "Codex", "Antigravity"]);
    fireEvent.change(planner, { target: { value: "antigravity" } });
    expect(settings.settings.planner).toBe("antigravity");
  });

  it("memory and parallel runs", async () => {
    const { frame, settings } = await renderFrame();
    act(() => frame.navigation.openSettings("memory"));
    fireEvent.click(within(screen.getByRole("group", { name: "Límite de contexto" })).getByRole("button", { name: "32k" }));
    fireEvent.click(within(screen.getByRole("group", { name: "Compresión automática" })).getByRole("button", { name: "Nunca" }));
    expect([settings.settings.contextLimit, settings.settings.compressAt]).toEqual([32000, 0]);
    act(() => frame.navigation.openSettings("models"));
    fireEvent.change(screen.getByRole("combobox", { name: "Peticiones a la vez" }), { target: { value: "5" } });
    expect(maxParallelRuns(settings.settings)).toBe(5);
  });
});
