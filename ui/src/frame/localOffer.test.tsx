import { fireEvent, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { signedInStatus } from "../test/fakeIpc";
import { flush, readyIpc, renderFrame, TIMERS } from "../test/frameHarness";

beforeEach(() => {
  vi.useFakeTimers({ toFake: [...TIMERS] });
});
afterEach(() => {
  vi.useRealTimers();
});

describe("the start gate's offer of the local backend", () => {
  it("opens the data dialog on Supabase local with its panel", async () => {
    const ipc = readyIpc()
      .on("account_status", () => signedInStatus({ user: null, identity: null }))
      .on("local_sb_status", () => ({ platform: "linux", supported: true, docker: { state: "missing", version: null, min: 28 } }));
    await renderFrame(ipc);
    fireEvent.click(screen.getByRole("button", { name: "Usar Supabase local" }));
    await flush();
    const dialog = screen.getByRole("dialog", { name: "Dónde se guardan tus datos" });
    expect((within(dialog).getByRole("combobox", { name: "Dónde viven tus datos" }) as HTMLSelectElement).value).toBe("local");
    expect(within(dialog).getByText("Falta Docker")).toBeTruthy();
    expect(dialog.textContent).not.toContain("Aquí podrás instalar");
  });

  it("the database help of a start without a backend leads to the chooser, where Supabase local opens its panel", async () => {
    const ipc = readyIpc()
      .on("account_status", () => ({ configured: false }))
      .on("local_sb_status", () => ({ platform: "linux", supported: true, docker: { state: "missing", version: null, min: 28 } }));
    await renderFrame(ipc);
    // The card keeps its own texts and its retry.
    screen.getByRole("heading", { name: "Conecta la base de datos" });
    screen.getByText("Falta la llave publicable de Supabase");
    screen.getByRole("button", { name: "Reintentar" });
    fireEvent.click(screen.getByRole("button", { name: "Elegir dónde se guardan tus datos" }));
    await flush();
    const dialog = screen.getByRole("dialog", { name: "Dónde se guardan tus datos" });
    const chooser = within(dialog).getByRole("combobox", { name: "Dónde viven tus datos" }) as HTMLSelectElement;
    expect(chooser.value).toBe("cloud");
    expect(within(dialog).queryByRole("region", { name: "Supabase local en este equipo" })).toBeNull();
    fireEvent.change(chooser, { target: { value: "local" } });
    await flush();
    expect(within(dialog).getByRole("region", { name: "Supabase local en este equipo" })).toBeTruthy();
    expect(within(dialog).getByText("Falta Docker")).toBeTruthy();
    expect(within(dialog).getByRole("button", { name: "Ya tengo uno: conectar manualmente" })).toBeTruthy();
  });

  it("is not offered while the local backend is in force", async () => {
    const ipc = readyIpc()
      .on("account_status", () => signedInStatus({ user: null, identity: null }))
      .on("backend_status", () => ({ active: "local", activeHost: "127.0.0.1:55321", saved: "local", restartNeeded: false }));
    await renderFrame(ipc);
    screen.getByRole("button", { name: "Crear cuenta" });
    expect(screen.queryByRole("button", { name: "Usar Supabase local" })).toBeNull();
  });
});
