import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { AgentInfo } from "../base/agentCatalog";
import { estimateProgress, LocalModelsRow, OLLAMA_SKIP_KEY, type LocalModelsRowProps } from "./LocalModelsRow";

beforeEach(() => vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval", "Date"] }));
afterEach(() => vi.useRealTimers());

const settle = (ms = 0) => act(async () => void (await vi.advanceTimersByTimeAsync(ms)));

function draw(over: Partial<LocalModelsRowProps> & { info?: AgentInfo } = {}) {
  let done: ((ok: boolean) => void) | null = null;
  const props: LocalModelsRowProps = {
    info: { id: "ollama", installed: false },
    storage: window.localStorage,
    install: vi.fn(async () => null),
    listenInstallDone: (d) => {
      done = d;
      return () => (done = null);
    },
    ...over,
  };
  const view = render(<LocalModelsRow {...props} />);
  return { props, view, done: (ok: boolean) => act(() => done?.(ok)), listening: () => done !== null };
}

const row = () => within(screen.getByRole("group", { name: "Modelos locales" }));

describe("local models row of the set-up", () => {
  it("Ahora no is remembered: after a restart the row is skipped with Agregar", () => {
    const first = draw();
    expect(row().getByText("Opcional")).toBeTruthy();
    expect(row().getByText("Funcionan con Ollama, sin salir de tu equipo")).toBeTruthy();
    fireEvent.click(row().getByRole("button", { name: "Ahora no" }));
    expect(window.localStorage.getItem(OLLAMA_SKIP_KEY)).toBe("skip");
    expect(row().getByText("Puedes agregarlos después desde Ajustes")).toBeTruthy();
    first.view.unmount();

    draw();
    expect(row().getByText("Puedes agregarlos después desde Ajustes")).toBeTruthy();
    expect(row().getByRole("button", { name: "Agregar" })).toBeTruthy();
    expect(row().queryByRole("button", { name: "Ahora no" })).toBeNull();
  });

  it("Agregar prepares with the 180-second estimate until the installation ends", async () => {
    window.localStorage.setItem(OLLAMA_SKIP_KEY, "skip");
    const h = draw();
    fireEvent.click(row().getByRole("button", { name: "Agregar" }));
    await settle();
    expect(h.props.install).toHaveBeenCalledTimes(1);
    expect(window.localStorage.getItem(OLLAMA_SKIP_KEY)).toBe("skip");
    expect(row().getByText("Descargando · 0%")).toBeTruthy();
    await settle(90_000);
    // 0.9 × (1 − e^(−1)) = 0.569
    expect(row().getByText("Descargando · 57%")).toBeTruthy();
    await settle(90_000);
    expect(row().getByText("Instalando · 78%")).toBeTruthy();
    h.done(true);
    expect(h.listening()).toBe(false);
    expect(row().getByText("Funcionan con Ollama, sin salir de tu equipo")).toBeTruthy();
  });

  it("a refused installation shows its text and the row can be tried again", async () => {
    const install = vi.fn(async () => {
      throw "[AGENTS_PROVIDER_PENDING] Ollama se instala por tu cuenta en este sistema.";
    });
    const h = draw({ install });
    fireEvent.click(row().getByRole("button", { name: "Agregar" }));
    await settle();
    expect(row().getByRole("alert").textContent).toBe("Ollama se instala por tu cuenta en este sistema.");
    expect(h.listening()).toBe(false);
    expect(row().getByRole("button", { name: "Agregar" })).toBeTruthy();
  });

  it("an installed Ollama is already there", () => {
    window.localStorage.setItem(OLLAMA_SKIP_KEY, "skip");
    draw({ info: { id: "ollama", installed: true } });
    expect(row().getByText("Ya estaba listo")).toBeTruthy();
    expect(row().queryByRole("button")).toBeNull();
  });

  it("estimates phases on the nominal scale", () => {
    expect(estimateProgress(-5, 180)).toEqual({ progress: 0, phase: "download" });
    expect(estimateProgress(180_000, 180).phase).toBe("install");
    expect(estimateProgress(10_000_000, 180)).toEqual({ progress: 0.9, phase: "verify" });
  });
});
