import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { FakeIpc, signedInCalls, spyDoor } from "../test/fakeIpc";
import { AccountScreen } from "./AccountScreen";
import { AccountSettings } from "./AccountSettings";
import { remember, rememberedHere, setOrigin } from "./accounts";

afterEach(() => setOrigin("cloud"));

const ANA = { id: "22222222-2222-4222-8222-222222222222", email: "ana@ejemplo.mx", name: "Ana" };

function baseIpc(active: "cloud" | "local" = "cloud") {
  return new FakeIpc()
    .on("backend_status", () => ({ active, saved: active }))
    .on("account_list", () => []);
}

function draw(ipc: FakeIpc, extra: Partial<Parameters<typeof AccountScreen>[0]> = {}) {
  const onDone = vi.fn();
  const calls = signedInCalls(ipc, null);
  render(<AccountScreen calls={calls} device={{ name: "equipo" }} onDone={onDone} {...extra} />);
  return { onDone };
}

const type = (label: string, value: string) => fireEvent.change(screen.getByLabelText(label), { target: { value } });

describe("account screen", () => {
  it("with the local backend and no remembered local account opens in register mode, with the local note and no providers", async () => {
    remember(ANA, true); // a hosted account: not offered here
    draw(baseIpc("local"));
    expect(await screen.findByRole("heading", { name: "Crea tu cuenta" })).toBeTruthy();
    expect(screen.getByText("Modo local.")).toBeTruthy();
    expect(screen.queryByRole("button", { name: "Google" })).toBeNull();
    expect(screen.queryByRole("button", { name: "Código" })).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Iniciar sesión" }));
    expect(screen.getByRole("heading", { name: "Inicia sesión" })).toBeTruthy();
    expect(screen.queryByRole("button", { name: "¿La olvidaste?" })).toBeNull();
    expect(rememberedHere()).toEqual([]);
  });

  it("in local mode a taken e-mail does not offer the codes the local note says are not available", async () => {
    const ipc = baseIpc("local").on("account_sign_up", () => {
      throw "Ese correo ya tiene cuenta: entra con tu contraseña o con un código";
    });
    draw(ipc);
    await screen.findByRole("heading", { name: "Crea tu cuenta" });
    type("Nombre", "Ana");
    type("Correo", "ana@ejemplo.mx");
    type("Contraseña", "Secreta123");
    fireEvent.click(screen.getByRole("button", { name: "Crear cuenta" }));
    expect((await screen.findByRole("alert")).textContent).toBe("Ese correo ya tiene cuenta: entra con tu contraseña");
  });

  it("checks the fields before sending anything", async () => {
    const ipc = baseIpc();
    draw(ipc);
    await screen.findByRole("heading", { name: "Inicia sesión" });
    type("Correo", "ana@ejemplo");
    fireEvent.click(screen.getByRole("button", { name: "Iniciar sesión" }));
    expect(screen.getByText("Correo no válido.")).toBeTruthy();
    expect(screen.getByText("Escribe tu contraseña.")).toBeTruthy();

    fireEvent.click(screen.getByRole("button", { name: "Crear cuenta" }));
    type("Nombre", "Ana");
    type("Correo", "ana@ejemplo.mx");
    type("Contraseña", "1234567");
    fireEvent.click(screen.getByRole("button", { name: "Crear cuenta" }));
    expect(screen.getByText("Usa al menos 8 caracteres.")).toBeTruthy();
    expect(ipc.callsOf("account_sign_up")).toEqual([]);
  });

  it("a sign-up that needs confirmation turns to the code step, and Entrar verifies with its registration; editing the e-mail forgets it", async () => {
    const ipc = baseIpc()
      .on("account_sign_up", () => ({ user: null, needsConfirmation: true, registration: "reg-1" }))
      .on("account_verify_code", () => ANA)
      .on("account_send_code", () => null);
    const { onDone } = draw(ipc);
    await screen.findByRole("heading", { name: "Inicia sesión" });
    fireEvent.click(screen.getByRole("button", { name: "Crear cuenta" }));
    type("Nombre", " Ana ");
    type("Correo", "  ana@ejemplo.mx ");
    type("Contraseña", "Secreta123");
    fireEvent.click(screen.getByRole("button", { name: "Crear cuenta" }));
    expect(
      await screen.findByText(
        "Te mandamos un código a ana@ejemplo.mx. Escríbelo aquí para activar tu cuenta con la contraseña que elegiste.",
      ),
    ).toBeTruthy();
    expect(screen.getByRole("heading", { name: "Entra con un código" })).toBeTruthy();
    type("Código", "12a 3456");
    fireEvent.click(screen.getByRole("button", { name: "Entrar" }));
    await waitFor(() => expect(onDone).toHaveBeenCalledWith(ANA));
    expect(ipc.callsOf("account_verify_code")).toEqual([{ email: "ana@ejemplo.mx", code: "123456", registration: "reg-1" }]);
    expect(ipc.callsOf("account_sign_up")).toEqual([{ email: "ana@ejemplo.mx", password: "Secreta123", name: "Ana" }]);

    type("Correo", "otra@ejemplo.mx");
    expect(screen.queryByLabelText("Código")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Enviarme un código" }));
    await screen.findByLabelText("Código");
    type("Código", "654321");
    ipc.calls.length = 0;
    fireEvent.click(screen.getByRole("button", { name: "Entrar" }));
    await waitFor(() => expect(ipc.callsOf("account_verify_code")).toEqual([{ email: "otra@ejemplo.mx", code: "654321", registration: null }]));
  });

  it("a cancelled Google sign-in shows no error; another failure does", async () => {
    let answer = "Cancelado";
    const ipc = baseIpc()
      .on("account_oauth", () => Promise.reject(answer))
      .on("account_cancel_oauth", () => null);
    draw(ipc);
    await screen.findByRole("heading", { name: "Inicia sesión" });
    fireEvent.click(screen.getByRole("button", { name: "Google" }));
    await waitFor(() => expect(screen.getByRole("button", { name: "Google" })).toBeTruthy());
    expect(screen.queryByRole("alert")).toBeNull();
    answer = "[ACCOUNT_SESSION_MISSING] x";
    fireEvent.click(screen.getByRole("button", { name: "GitHub" }));
    expect((await screen.findByRole("alert")).textContent).toContain("Supabase no devolvió la sesión");
  });

  it("a failed switch to a saved account that asks to sign in again offers Olvidar and Entrar de nuevo", async () => {
    const onAuthError = vi.fn(async () => undefined);
    const ipc = baseIpc()
      .on("account_list", () => [ANA])
      .on("account_switch", () => Promise.reject("[ACCOUNT_SAVED_MISSING] La cuenta guardada falta o está dañada; vuelve a entrar"))
      .on("account_forget", () => null);
    draw(ipc, { onAuthError });
    fireEvent.click(await screen.findByRole("button", { name: /Continuar como Ana/ }));
    const alert = await screen.findByRole("alert");
    expect(alert.textContent).toContain("La cuenta guardada falta o está dañada; vuelve a entrar");
    expect(onAuthError).toHaveBeenCalledTimes(1);
    fireEvent.click(screen.getByRole("button", { name: "Entrar de nuevo" }));
    expect((screen.getByLabelText("Correo") as HTMLInputElement).value).toBe(ANA.email);
    expect(screen.queryByRole("alert")).toBeNull();

    fireEvent.click(screen.getByRole("button", { name: /Continuar como Ana/ }));
    await screen.findByRole("alert");
    const forget = screen.getAllByRole("button", { name: "Olvidar" }).at(-1)!;
    fireEvent.click(forget);
    await waitFor(() => expect(screen.queryByRole("button", { name: /Continuar como Ana/ })).toBeNull());
    expect(ipc.callsOf("account_forget")).toEqual([{ userId: ANA.id }]);
  });

  it("a guarded sign-in waits for the frame's answer and stops when it says no", async () => {
    const ipc = baseIpc().on("account_sign_in", () => ANA);
    const { onDone } = draw(ipc, { beforeSignIn: async () => false });
    await screen.findByRole("heading", { name: "Inicia sesión" });
    type("Correo", "ana@ejemplo.mx");
    type("Contraseña", "x");
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Iniciar sesión" })));
    expect(ipc.callsOf("account_sign_in")).toEqual([]);
    expect(onDone).not.toHaveBeenCalled();
  });
});

describe("account settings", () => {
  it("the password editor's Guardar needs 8 characters; a success says so and closes the editor", async () => {
    const setPassword = vi.fn(async () => null);
    render(
      <AccountSettings
        status={{ configured: true, user: ANA, identity: null, device: { id: "d", name: "Este equipo" }, principal: false }}
        calls={spyDoor({ accountSetPassword: setPassword })}
        onSignOut={() => undefined}
      />,
    );
    fireEvent.click(screen.getByRole("button", { name: "Cambiar contraseña" }));
    fireEvent.change(screen.getByLabelText("Nueva contraseña"), { target: { value: "1234567" } });
    expect((screen.getByRole("button", { name: "Guardar" }) as HTMLButtonElement).disabled).toBe(true);
    fireEvent.change(screen.getByLabelText("Nueva contraseña"), { target: { value: "12345678" } });
    fireEvent.click(screen.getByRole("button", { name: "Guardar" }));
    expect(await screen.findByText("Contraseña actualizada")).toBeTruthy();
    expect(setPassword).toHaveBeenCalledWith("12345678");
    expect(screen.queryByLabelText("Nueva contraseña")).toBeNull();
    expect(screen.getAllByText("Este equipo")).toHaveLength(2); // the row's label and this machine's name
  });
});
