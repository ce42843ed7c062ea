import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { deferred, FakeIpc, IDENTITY, signedInStatus, USER } from "../test/fakeIpc";
import { AppFrame } from "../frame/AppFrame";
import { SettingsStore } from "./settings";
import { firstRunMarkKey, StartGate } from "./startGate";

function renderGate(ipc: FakeIpc) {
  const settings = new SettingsStore(window.localStorage);
  const gate = new StartGate(ipc, settings, window.localStorage);
  render(<AppFrame gate={gate} settings={settings} />);
  return { gate, settings };
}

const healthyDb = { configured: true, host: "abc.supabase.co", error: null };

function readyIpc() {
  return new FakeIpc()
    .on("account_status", () => signedInStatus())
    .on("cancel_all_runs", () => null)
    .on("db_status", () => healthyDb)
    .on("chat_dir", () => "/datos/chats");
}

describe("start gate: connection problem", () => {
  it("a failing account_status shows the connection problem with its decoded text and Reintentar", async () => {
    const ipc = new FakeIpc().on("account_status", () => {
      throw "[BACKEND_FILE_CORRUPT] backend.json está dañado";
    });
    renderGate(ipc);
    expect(await screen.findByText("No pudimos conectarnos")).toBeTruthy();
    expect(screen.getByText("backend.json está dañado; se usa la nube de Savrun.")).toBeTruthy();

    ipc.on("account_status", () => signedInStatus()).on("db_status", () => healthyDb);
    window.localStorage.setItem(firstRunMarkKey(USER.id), "1");
    fireEvent.click(screen.getByRole("button", { name: "Reintentar" }));
    expect(await screen.findByText("Espacio de trabajo")).toBeTruthy();
  });

  it("commands the native side does not have yet leave the page on the connection problem, not broken", async () => {
    renderGate(new FakeIpc());
    expect(await screen.findByText("No pudimos conectarnos")).toBeTruthy();
    expect(screen.getByText("Command account_status not found")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Reintentar" }));
    expect(await screen.findByText("Command account_status not found")).toBeTruthy();
  });

  it("a database error that looks like a connection problem shows it, in its local variant in local mode", async () => {
    const ipc = readyIpc()
      .on("backend_status", () => ({ active: "local", activeHost: "127.0.0.1:54321" }))
      .on("db_status", () => ({ configured: true, host: "127.0.0.1", error: "error sending request: operation timed out" }));
    renderGate(ipc);
    expect(await screen.findByText("Tu Supabase local no responde")).toBeTruthy();
    expect(screen.queryByText("Conecta la base de datos")).toBeNull();

    ipc.on("db_status", () => healthyDb);
    window.localStorage.setItem(firstRunMarkKey(USER.id), "1");
    fireEvent.click(screen.getByRole("button", { name: "Reintentar" }));
    expect(await screen.findByText("Espacio de trabajo")).toBeTruthy();
    expect(ipc.callsOf("db_status")).toHaveLength(2);
  });
});

describe("start gate: database help", () => {
  it("an unconfigured backend asks to connect the database, first step saying how this build gets one", async () => {
    const ipc = new FakeIpc().on("account_status", () => ({ configured: false, user: null, identity: null, principal: false }));
    renderGate(ipc);
    expect(await screen.findByText("Conecta la base de datos")).toBeTruthy();
    expect(screen.getByText("Falta la llave publicable de Supabase")).toBeTruthy();
    expect(screen.getAllByRole("listitem")).toHaveLength(4);
    expect(screen.getByText("SAVRUN_HOSTED_PUBLISHABLE_KEY")).toBeTruthy();
    expect(screen.getAllByRole("listitem")[0]!.textContent).toMatch(/no trae una nube configurada/);
    expect(document.body.textContent).not.toContain(".env");
    expect(ipc.callsOf("db_status")).toHaveLength(0);

    // Reintentar reads the account again; a failure leaves the page as it was.
    ipc.on("account_status", () => {
      throw "sin red";
    });
    fireEvent.click(screen.getByRole("button", { name: "Reintentar" }));
    await waitFor(() => expect(ipc.callsOf("account_status")).toHaveLength(2));
    expect(screen.getByText("Conecta la base de datos")).toBeTruthy();
  });

  it("a configured backend without the schema shows three steps, the host and the error", async () => {
    const ipc = readyIpc().on("db_status", () => ({
      configured: true,
      host: "abc.supabase.co",
      error: "Falta la tabla savrun_projects",
    }));
    renderGate(ipc);
    expect(await screen.findByText("Conecta la base de datos")).toBeTruthy();
    expect(screen.getByText("Falta la tabla savrun_projects")).toBeTruthy();
    expect(screen.getAllByRole("listitem")).toHaveLength(3);
    expect(screen.getByText(/Abre el SQL Editor de tu proyecto en Supabase \(abc\.supabase\.co\)/)).toBeTruthy();
  });
});

describe("start gate: database errors as the native side writes them", () => {
  it("a coded database error is shown through the catalog", async () => {
    const ipc = readyIpc().on("db_status", () => ({
      configured: true,
      host: "h",
      error: "[BACKEND_TEST_SCHEMA_MISSING] x\n\u001fparams={\"host\":\"127.0.0.1:54321\"}",
    }));
    renderGate(ipc);
    expect(await screen.findByText("127.0.0.1:54321 responde, pero falta aplicar el esquema de Savrun (db/schema.sql).")).toBeTruthy();
  });
});

describe("start gate: session", () => {
  it("a db_status error containing \"JWT expired\" returns to the account screen", async () => {
    const ipc = readyIpc().on("db_status", () => ({ configured: true, host: "h", error: "PGRST301: JWT expired" }));
    const { gate } = renderGate(ipc);
    expect(await screen.findByRole("heading", { name: "Inicia sesión" })).toBeTruthy();
    expect(gate.currentIdentity).toBeNull();
    expect(gate.getSnapshot().account).toMatchObject({ configured: true, user: null, identity: null, principal: false });
  });

  it("a database error is read by its code: the session is gone whatever the text says", async () => {
    const ipc = readyIpc().on("db_status", () => ({ configured: true, host: "h", error: "[ACCOUNT_REQUIRED] otro texto" }));
    renderGate(ipc);
    expect(await screen.findByRole("heading", { name: "Inicia sesión" })).toBeTruthy();
  });

  it("a coded database error is not taken for a connection problem by its words", async () => {
    const ipc = readyIpc().on("db_status", () => ({
      configured: true,
      host: "h",
      error: "[PROFILE_STORAGE_UNAVAILABLE] Sin conexión con el almacenamiento",
    }));
    renderGate(ipc);
    expect(await screen.findByText("Conecta la base de datos")).toBeTruthy();
  });

  it("a rejected db_status saying the session expired also returns to the account screen", async () => {
    const ipc = readyIpc().on("db_status", () => {
      throw "[ACCOUNT_SESSION_EXPIRED] Tu sesión venció: vuelve a entrar";
    });
    renderGate(ipc);
    expect(await screen.findByRole("heading", { name: "Inicia sesión" })).toBeTruthy();
  });

  it("shows the spinner, then the session check, in that order", async () => {
    const account = deferred();
    const db = deferred();
    const ipc = readyIpc()
      .on("account_status", () => account.promise)
      .on("db_status", () => db.promise);
    window.localStorage.setItem(firstRunMarkKey(USER.id), "1");
    renderGate(ipc);
    expect(screen.getByText("Abriendo Savrun…")).toBeTruthy();
    await act(async () => account.resolve(signedInStatus()));
    expect(await screen.findByText("Revisando tu sesión…")).toBeTruthy();
    await act(async () => db.resolve(healthyDb));
    expect(await screen.findByText("Espacio de trabajo")).toBeTruthy();
  });

  it("with no user shows the account screen; a password sign-in that the status does not confirm stays there, one that it confirms adopts the account", async () => {
    const ipc = readyIpc()
      .on("account_status", () => ({ configured: true, user: null, identity: null, principal: false }))
      .on("backend_status", () => ({ active: "cloud", saved: "cloud" }))
      .on("account_list", () => [])
      .on("account_sign_in", () => USER);
    window.localStorage.setItem(firstRunMarkKey(USER.id), "1");
    renderGate(ipc);
    expect(await screen.findByRole("heading", { name: "Inicia sesión" })).toBeTruthy();
    fireEvent.change(screen.getByLabelText("Correo"), { target: { value: USER.email } });
    fireEvent.change(screen.getByLabelText("Contraseña"), { target: { value: "secreta-1" } });

    fireEvent.click(screen.getByRole("button", { name: "Iniciar sesión" }));
    expect(await screen.findByText("Inicia sesión de nuevo para continuar.")).toBeTruthy();
    expect(ipc.callsOf("account_sign_in")).toEqual([{ email: USER.email, password: "secreta-1" }]);

    ipc.on("account_status", () => signedInStatus());
    fireEvent.click(screen.getByRole("button", { name: "Iniciar sesión" }));
    expect(await screen.findByText("Espacio de trabajo")).toBeTruthy();
  });
});

describe("start gate: identity", () => {
  it("stops the account's earlier runs with its identity before adopting it", async () => {
    const seen: Array<{ args: unknown; adopted: unknown }> = [];
    const ipc = readyIpc();
    const { gate } = renderGate(
      ipc.on("cancel_all_runs", (args) => {
        seen.push({ args, adopted: gate.currentIdentity });
        return null;
      }),
    );
    await waitFor(() => expect(gate.currentIdentity).toEqual(IDENTITY));
    expect(seen).toEqual([{ args: { identity: IDENTITY }, adopted: null }]);
    const order = ipc.calls.map((c) => c.command);
    expect(order.indexOf("cancel_all_runs")).toBeLessThan(order.indexOf("db_status"));
  });

  it("a failing cancel_all_runs does not stop the start", async () => {
    const ipc = readyIpc().on("cancel_all_runs", () => {
      throw "no";
    });
    window.localStorage.setItem(firstRunMarkKey(USER.id), "1");
    renderGate(ipc);
    expect(await screen.findByText("Espacio de trabajo")).toBeTruthy();
  });

  it("drops run events of another identity", async () => {
    const ipc = readyIpc();
    const { gate } = renderGate(ipc);
    await waitFor(() => expect(gate.currentIdentity).toEqual(IDENTITY));
    const got: unknown[] = [];
    gate.onRunEvent((name, payload) => got.push([name, payload.runId]));
    ipc.emit("agent-output", { identity: IDENTITY, runId: "r1", chunk: "hola" });
    ipc.emit("agent-proc", { identity: { ...IDENTITY, generation: 2 }, runId: "r2" });
    ipc.emit("agent-tool", { identity: { userId: "otra", generation: 3 }, runId: "r3" });
    ipc.emit("agent-tool", { runId: "r4" });
    ipc.emit("agent-tool", { identity: IDENTITY, runId: "r5" });
    expect(got).toEqual([
      ["agent-output", "r1"],
      ["agent-tool", "r5"],
    ]);
  });

  it("adopting another account first resets to signed out", async () => {
    const ipc = readyIpc();
    const { gate } = renderGate(ipc);
    await waitFor(() => expect(gate.currentIdentity).toEqual(IDENTITY));
    let resets = 0;
    const adopted: unknown[] = [];
    gate.onReset(() => resets++);
    gate.onAdopt((status) => adopted.push(status.identity));
    const other = { userId: "22222222-2222-4222-8222-222222222222", generation: 4 };
    await act(() =>
      gate.adoptAccountStatus({
        configured: true,
        user: { id: other.userId, email: "beto@x.mx", name: "Beto" },
        identity: other,
        device: null,
        principal: false,
      }),
    );
    expect(resets).toBe(1);
    expect(adopted).toEqual([other]);
    expect(gate.currentIdentity).toEqual(other);
  });

  it("a database answer for an account that is no longer current is dropped", async () => {
    const db = deferred();
    const ipc = readyIpc().on("db_status", () => db.promise);
    const { gate } = renderGate(ipc);
    await waitFor(() => expect(ipc.callsOf("db_status")).toHaveLength(1));
    act(() => gate.resetToSignedOut());
    await act(async () => db.resolve(healthyDb));
    expect(gate.getSnapshot().db).toBeNull();
    expect(await screen.findByRole("heading", { name: "Inicia sesión" })).toBeTruthy();
  });
});

describe("start gate: user name and first run", () => {
  // No background jobs run here to prepare the code map: it is switched off, so its row says so.
  const CODE_MAP_OFF = { codeGraph: false };
  beforeEach(() => window.localStorage.setItem(`savrun.settings.v2:${USER.id}`, JSON.stringify(CODE_MAP_OFF)));

  it("names the user from the e-mail address while the settings hold the default name", async () => {
    const { settings } = renderGate(readyIpc());
    await waitFor(() => expect(settings.settings.userName).toBe("Ana Lopez"));
  });

  const everyAgentThere = () => (["claude", "codex", "antigravity"] as const).map((id) => ({ id, installed: true, enabled: true }));

  it("a new account goes through the first run and ends on the main screens with its mark set", async () => {
    // A general set-up already saved: no profile step.
    window.localStorage.setItem(`savrun.settings.v2:${USER.id}`, JSON.stringify({ ...CODE_MAP_OFF, globalSetup: { aplicado: true } }));
    renderGate(readyIpc().on("detect_agents", everyAgentThere));
    expect(await screen.findByText("Preparando tu entorno")).toBeTruthy();
    await waitFor(() => expect((screen.getByRole("button", { name: "Continuar" }) as HTMLButtonElement).disabled).toBe(false));
    fireEvent.click(screen.getByRole("button", { name: "Continuar" }));
    fireEvent.click(await screen.findByRole("button", { name: "Empezar" }));
    expect(await screen.findByText("Espacio de trabajo")).toBeTruthy();
    expect(window.localStorage.getItem(firstRunMarkKey(USER.id))).toBe("1");
  });

  it("Continuar waits while an agent is not settled", async () => {
    renderGate(readyIpc().on("detect_agents", () => [{ id: "claude", installed: false, enabled: true }, ...everyAgentThere().slice(1)]));
    expect(await screen.findByText("Preparando tu entorno")).toBeTruthy();
    await act(async () => undefined);
    expect(screen.getByRole("listitem", { name: "Claude" }).getAttribute("data-status")).toBe("waiting");
    expect((screen.getByRole("button", { name: "Continuar" }) as HTMLButtonElement).disabled).toBe(true);
  });

  it("asks for a profile when an agent is available and no global set-up exists", async () => {
    const ipc = readyIpc().on("detect_agents", () => [...everyAgentThere(), { id: "gpt", installed: true }]);
    const { gate } = renderGate(ipc);
    await waitFor(() => expect(gate.getSnapshot().agentsDetected).toBe(true));
    fireEvent.click(await screen.findByRole("button", { name: "Continuar" }));
    expect(await screen.findByText("¿Para qué vas a usar Savrun?")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Ahora no" }));
    expect(await screen.findByRole("button", { name: "Empezar" })).toBeTruthy();
  });

  it("the profile step stores the chosen profile as the general set-up and goes on", async () => {
    const ipc = readyIpc().on("detect_agents", everyAgentThere);
    const { gate, settings } = renderGate(ipc);
    await waitFor(() => expect(gate.getSnapshot().agentsDetected).toBe(true));
    await waitFor(() => expect((screen.getByRole("button", { name: "Continuar" }) as HTMLButtonElement).disabled).toBe(false));
    fireEvent.click(screen.getByRole("button", { name: "Continuar" }));
    fireEvent.click(await screen.findByRole("radio", { name: /^Reportes y datos/ }));
    fireEvent.click(screen.getByRole("button", { name: "Usar este perfil" }));
    expect(await screen.findByRole("button", { name: "Empezar" })).toBeTruthy();
    expect(settings.settings.globalSetup).toMatchObject({ usos: ["datos", "escritura"], prioridad: "equilibrio", aplicado: true, general: false, team: ["claude", "codex", "antigravity"] });
  });

  it("Seguir en segundo plano finishes at once and leaves the progress card open", async () => {
    renderGate(readyIpc());
    fireEvent.click(await screen.findByRole("button", { name: "Seguir en segundo plano" }));
    expect(await screen.findByLabelText("Preparación de agentes")).toBeTruthy();
    expect(window.localStorage.getItem(firstRunMarkKey(USER.id))).toBe("1");
  });

  it("a second account's first start shows the first run even when the first account finished it", async () => {
    window.localStorage.setItem(firstRunMarkKey(USER.id), "1");
    const other = { userId: "22222222-2222-4222-8222-222222222222", generation: 1 };
    const ipc = readyIpc().on("account_status", () =>
      signedInStatus({ user: { id: other.userId, email: "beto@x.mx", name: "Beto" }, identity: other, principal: false }),
    );
    renderGate(ipc);
    expect(await screen.findByText("Preparando tu entorno")).toBeTruthy();
  });
});

describe("start gate: the agent inventory and the account's calls", () => {
  it("of two overlapping inventories the screens keep the newer", async () => {
    const first = deferred();
    const second = deferred();
    const answers = [first, second];
    const ipc = readyIpc().on("detect_agents", () => answers.shift()!.promise);
    const settings = new SettingsStore(window.localStorage);
    const gate = new StartGate(ipc, settings, window.localStorage);
    const older = gate.detectAgents();
    const newer = gate.detectAgents();
    second.resolve([{ id: "codex", installed: true, enabled: true }]);
    await newer;
    first.resolve([{ id: "claude", installed: true, enabled: true }]);
    await older;
    expect(Object.keys(gate.getSnapshot().agents)).toEqual(["codex"]);
    expect(gate.getSnapshot().agentsDetected).toBe(true);
  });

  it("the adopted account is the one the calls carry, and signing out clears it before asking", async () => {
    const ipc = readyIpc().on("detect_agents", () => []).on("account_sign_out", () => {
      expect(gate.calls.currentIdentity).toBeNull();
      return null;
    });
    window.localStorage.setItem(firstRunMarkKey(USER.id), "1");
    const { gate } = renderGate(ipc);
    await waitFor(() => expect(gate.calls.currentIdentity).toEqual(IDENTITY));
    expect(ipc.callsOf("chat_dir")[0]).toEqual({ identity: IDENTITY });
    await act(() => gate.signOut());
    expect(ipc.callsOf("account_sign_out")).toHaveLength(1);
  });
});

describe("start gate: the error sentences", () => {
  it("a coded error in db_status's answer reads as its sentence when the gate shows it, with nothing loaded before", async () => {
    // A module graph of its own, where nothing has loaded the sentences yet.
    vi.resetModules();
    const errors = await import("../base/errors");
    const fresh = await import("./startGate");
    const { SettingsStore: FreshSettings } = await import("./settings");
    // Every call answers: no failure loads them.
    const ipc = readyIpc()
      .on("detect_agents", () => [])
      .on("backend_status", () => ({ mode: "cloud" }))
      .on("db_status", () => ({ configured: true, host: "h", error: "[PROFILE_BUSY] perfiles ocupados" }));
    const gate = new fresh.StartGate(ipc, new FreshSettings(window.localStorage), window.localStorage);
    const shown: string[] = [];
    gate.subscribe(() => {
      const { db } = gate.getSnapshot();
      if (db?.error) shown.push(errors.describeFailure(db.error));
    });
    await gate.start();
    await waitFor(() => expect(shown).not.toEqual([]));
    expect(shown).toEqual(["Otra instancia está usando los perfiles; vuelve a intentar"]);
  });
});
