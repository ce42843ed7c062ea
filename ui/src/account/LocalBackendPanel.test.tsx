import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { FrameHostProvider, type FrameHost } from "../base/frameHost";
import { FakeIpc } from "../test/fakeIpc";
import { AccountCalls } from "../ipc/accountCalls";
import { readBackendStatus } from "../ipc/readers/account";
import { LocalBackendPanel } from "./LocalBackendPanel";

const RUNNING = {
  platform: "linux",
  supported: true,
  docker: { state: "running", version: "28.0.4", min: 28 },
  cli: true,
  configured: true,
  running: true,
  installUrl: "https://www.docker.com/",
  busy: false,
  apiPort: 55321,
  schemaCurrent: true,
  hasData: true,
};
const STOPPED = { ...RUNNING, running: false, configured: false, hasData: false, schemaCurrent: null };

function draw(ipc: FakeIpc, extra: { onChanged?: () => void; onDeleted?: () => void; active?: "local" | "cloud" } = {}) {
  const host = { openExternal: vi.fn(), confirmAction: vi.fn(async () => true) } as unknown as FrameHost;
  const backend = readBackendStatus({ active: extra.active ?? "cloud", saved: "cloud" });
  return render(
    <FrameHostProvider value={host}>
      <LocalBackendPanel
        busy={false}
        backend={backend}
        calls={new AccountCalls(ipc)}
        onChanged={extra.onChanged ?? (() => undefined)}
        onDeleted={extra.onDeleted ?? (() => undefined)}
        onRestart={() => undefined}
      />
    </FrameHostProvider>,
  );
}

const event = (ipc: FakeIpc, step: string, status: string, detail = "", pct: number | null = null) =>
  act(() => ipc.emit("local-sb", { step, status, detail, pct }));

describe("local backend panel", () => {
  it("on Linux a missing Docker leads to Docker Engine's install page, with the Linux guide alone", async () => {
    const ipc = new FakeIpc().on("local_sb_status", () => ({ ...STOPPED, docker: { state: "missing", version: null, min: 28 }, installUrl: "https://docs.docker.com/engine/install/" }));
    const { container } = draw(ipc);
    expect(await screen.findByText("Falta Docker")).toBeTruthy();
    expect(screen.getByText("Docker en Linux")).toBeTruthy();
    expect(screen.queryByRole("button", { name: "Windows" })).toBeNull();
    expect(container.textContent).not.toMatch(/Docker Desktop en|WSL|\.dmg/);
    fireEvent.click(screen.getByRole("button", { name: "Instalar Docker Engine" }));
    expect(screen.getByRole("button", { name: "Ya lo hice, revisar de nuevo" })).toBeTruthy();
  });

  it("a password of 7 characters keeps «Cambiar contraseña» disabled; a change reads the list again", async () => {
    const ipc = new FakeIpc()
      .on("local_sb_status", () => RUNNING)
      .on("local_sb_users", () => [{ email: "ana@x.mx", createdAt: "2026-01-01T00:00:00Z", lastSignIn: null, projects: 1, threads: 2 }])
      .on("local_sb_set_password", () => null);
    draw(ipc);
    fireEvent.click(await screen.findByRole("button", { name: "Cuentas y contraseñas" }));
    expect(await screen.findByText(/1 proyecto · 2 hilos · sin accesos/)).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Restablecer contraseña" }));
    const field = screen.getByLabelText("Nueva contraseña (8 a 72 caracteres)") as HTMLInputElement;
    expect(field.type).toBe("password");
    const submit = () => screen.getByRole("button", { name: "Cambiar contraseña" }) as HTMLButtonElement;
    fireEvent.change(field, { target: { value: "1234567" } });
    expect(submit().disabled).toBe(true);
    fireEvent.change(field, { target: { value: "1234$'78" } });
    expect(submit().disabled).toBe(false);
    fireEvent.click(submit());
    expect(
      await screen.findByText("Listo: ana@x.mx ya puede entrar con la nueva contraseña. Se cerraron sus sesiones abiertas."),
    ).toBeTruthy();
    expect(ipc.callsOf("local_sb_set_password")).toEqual([{ email: "ana@x.mx", password: "1234$'78" }]);
    await waitFor(() => expect(ipc.callsOf("local_sb_users").length).toBe(2));
  });

  it("an error event explains the step; retrying starts a whole set-up from install", async () => {
    const ipc = new FakeIpc().on("local_sb_status", () => STOPPED).on("local_sb_setup", () => null);
    draw(ipc);
    fireEvent.click(await screen.findByRole("button", { name: "Crear mi local" }));
    await event(ipc, "install", "done", "Docker Desktop encontrado");
    await event(ipc, "engine", "done", "Docker 28.0.4 en ejecución");
    await event(ipc, "supabase", "running", "Levantando…");
    expect(screen.getByText("Paso 3 de 5")).toBeTruthy();
    // Each step's parts read as words, not run together.
    expect(screen.getAllByRole("listitem")[0]!.textContent).toMatch(/ Listo Docker Desktop encontrado$/);
    await event(ipc, "supabase", "error", "[LOCAL_SB_START_FAILED] Supabase no pudo arrancar: port is already allocated");
    expect((await screen.findByRole("alert")).textContent).toContain("Un puerto está ocupado");
    expect(screen.getByText("Se detuvo en el paso 3 de 5")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Reintentar este paso" }));
    await waitFor(() => expect(ipc.callsOf("local_sb_setup").length).toBe(2));
    expect(screen.getByText("Paso 1 de 5")).toBeTruthy();
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it("a refused set-up shows as an error of step install", async () => {
    const ipc = new FakeIpc()
      .on("local_sb_status", () => STOPPED)
      .on("local_sb_setup", () => Promise.reject("[LOCAL_SB_SETUP_BUSY] Ya hay una preparación en curso"));
    draw(ipc);
    fireEvent.click(await screen.findByRole("button", { name: "Crear mi local" }));
    expect((await screen.findByRole("alert")).textContent).toContain("Ya hay una preparación en curso");
    expect(screen.getByText("Se detuvo en el paso 1 de 5")).toBeTruthy();
  });

  it("a finished set-up shows the running backend, and switching to it offers the restart", async () => {
    let status: unknown = STOPPED;
    const onChanged = vi.fn();
    const ipc = new FakeIpc()
      .on("local_sb_status", () => status)
      .on("local_sb_setup", () => null)
      .on("local_sb_use", () => ({ active: "cloud", saved: "local", restartNeeded: true }));
    draw(ipc, { onChanged });
    fireEvent.click(await screen.findByRole("button", { name: "Crear mi local" }));
    await event(ipc, "credentials", "done", "Dirección 127.0.0.1:55321");
    await event(ipc, "unknown", "done", "x");
    status = RUNNING;
    await event(ipc, "all", "finished", "Listo");
    expect(await screen.findByText("Supabase local listo")).toBeTruthy();
    expect(screen.getByText(/127\.0\.0\.1:55321/)).toBeTruthy();
    expect(onChanged).toHaveBeenCalled();
    fireEvent.click(screen.getByRole("button", { name: "Usar este Supabase" }));
    expect(await screen.findByText("Guardado. Reinicia Savrun para empezar a usar tu Supabase local.")).toBeTruthy();
    expect(screen.getByRole("button", { name: "Reiniciar ahora" })).toBeTruthy();
  });

  it("a cancelled set-up keeps its steps; events after the panel closed are ignored", async () => {
    const ipc = new FakeIpc().on("local_sb_status", () => STOPPED).on("local_sb_setup", () => null).on("local_sb_cancel", () => null);
    const view = draw(ipc);
    fireEvent.click(await screen.findByRole("button", { name: "Crear mi local" }));
    await event(ipc, "install", "done", "Docker Desktop encontrado");
    fireEvent.click(screen.getByRole("button", { name: "Cancelar" }));
    expect(ipc.callsOf("local_sb_cancel").length).toBe(1);
    await event(ipc, "all", "cancelled", "Cancelado");
    expect(screen.getByText("Creando tu Supabase local")).toBeTruthy();
    expect(screen.queryByRole("button", { name: "Cancelar" })).toBeNull();
    const statusCalls = ipc.callsOf("local_sb_status").length;
    view.unmount();
    ipc.emit("local-sb", { step: "all", status: "finished", detail: "Listo", pct: null });
    expect(ipc.callsOf("local_sb_status").length).toBe(statusCalls);
  });

  it("deleting the local data in force hands over to the chooser", async () => {
    const onDeleted = vi.fn();
    const ipc = new FakeIpc().on("local_sb_status", () => RUNNING).on("local_sb_reset", () => null);
    draw(ipc, { onDeleted, active: "local" });
    fireEvent.click(await screen.findByRole("button", { name: "Borrar datos locales" }));
    fireEvent.click(screen.getByRole("button", { name: "Sí, borrar" }));
    await waitFor(() => expect(onDeleted).toHaveBeenCalledTimes(1));
    expect(ipc.callsOf("local_sb_reset").length).toBe(1);
  });
});
