import { fireEvent, render, screen, waitFor } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import type { ConfirmOptions } from "../base/confirm";
import { FrameHostProvider, type FrameHost } from "../base/frameHost";
import { FakeIpc } from "../test/fakeIpc";
import { AccountCalls } from "../ipc/accountCalls";
import { BackendChooser } from "./BackendChooser";

const P = "\n\u001fparams=";
const CLOUD_ACTIVE_LOCAL_SAVED = {
  active: "cloud",
  activeHost: null,
  saved: "local",
  savedUrl: "http://127.0.0.1:54321",
  hasKey: true,
  restartNeeded: true,
  problem: null,
  defaultUrl: "http://127.0.0.1:54321",
};

function draw(ipc: FakeIpc, answer = true, busy = false, localStatus: unknown = null) {
  // The local backend's panel below the choice: Docker already running, nothing set up.
  ipc.on("local_sb_status", () => localStatus ?? { platform: "linux", supported: true, docker: { state: "running", version: "28.0.4", min: 28 } });
  const asked: ConfirmOptions[] = [];
  const host = {
    confirmAction: vi.fn(async (o: ConfirmOptions) => {
      asked.push(o);
      return answer;
    }),
  } as unknown as FrameHost;
  render(
    <FrameHostProvider value={host}>
      <BackendChooser busy={busy} calls={new AccountCalls(ipc)} />
    </FrameHostProvider>,
  );
  return { asked };
}

const saveButton = () => screen.getByRole("button", { name: "Guardar" }) as HTMLButtonElement;

describe("backend chooser", () => {
  it("with a saved local backend but the hosted one active opens on local and notes the restart; under cloud the card says it is saved", async () => {
    draw(new FakeIpc().on("backend_status", () => CLOUD_ACTIVE_LOCAL_SAVED));
    const select = (await screen.findByRole("combobox", { name: "Dónde viven tus datos" })) as HTMLSelectElement;
    expect(select.value).toBe("local");
    expect(screen.getByText("Hay un cambio guardado que se aplica al reiniciar Savrun.")).toBeTruthy();
    expect(screen.getByText(/Ahora: la nube de Savrun, con tu cuenta\./)).toBeTruthy();
    fireEvent.change(select, { target: { value: "cloud" } });
    expect(screen.getByRole("region", { name: "Volver a la nube" }).textContent).toContain("Tienes guardado el Supabase local");
  });

  it("after Usar este Supabase one Reiniciar ahora is offered, the panel's own", async () => {
    const saved = { ...CLOUD_ACTIVE_LOCAL_SAVED, restartNeeded: true };
    const running = {
      platform: "linux", supported: true, docker: { state: "running", version: "28.0.4", min: 28 }, cli: true, configured: true,
      running: true, installUrl: "https://docs.docker.com/engine/install/", busy: false, apiPort: 55321, schemaCurrent: true, hasData: true,
    };
    draw(new FakeIpc().on("backend_status", () => saved), true, false, running);
    await screen.findByText("Guardado. Reinicia Savrun para empezar a usar tu Supabase local.");
    await waitFor(() => expect(screen.getAllByRole("button", { name: "Reiniciar ahora" })).toHaveLength(1));
    expect(screen.queryByText("Hay un cambio guardado que se aplica al reiniciar Savrun.")).toBeNull();
  });

  it("a build with no hosted backend never says the cloud is in use", async () => {
    draw(new FakeIpc().on("backend_status", () => ({ ...CLOUD_ACTIVE_LOCAL_SAVED, saved: "cloud", savedUrl: null, restartNeeded: false, hostedConfigured: false })));
    expect(await screen.findByText(/Ahora: ninguno\. Esta versión de Savrun no trae una nube configurada/)).toBeTruthy();
    expect(screen.queryByText(/Ahora: la nube de Savrun/)).toBeNull();
    expect(screen.getByRole("option", { name: "Nube de Savrun (no configurada en esta versión)" })).toBeTruthy();
  });

  it("a typed key needs a passing test before saving; an empty key with a saved one saves at once", async () => {
    const ipc = new FakeIpc()
      .on("backend_status", () => CLOUD_ACTIVE_LOCAL_SAVED)
      .on("backend_test", () => ({ ok: true, message: "Conectado a 127.0.0.1:54321: el esquema de Savrun está aplicado." }))
      .on("backend_select", () => CLOUD_ACTIVE_LOCAL_SAVED);
    draw(ipc);
    fireEvent.click(await screen.findByRole("button", { name: "Ya tengo uno: conectar manualmente" }));
    expect((screen.getByLabelText("Dirección") as HTMLInputElement).value).toBe("http://127.0.0.1:54321");
    const help = screen.getByText(/^Para un Supabase de este mismo equipo/);
    expect(help.textContent).toBe(
      "Para un Supabase de este mismo equipo que ya tengas (por ejemplo, el de supabase start). Solo se aceptan direcciones locales (127.0.0.1, localhost o ::1). Aplica antes el esquema (db/schema.sql); la llave es la «Publishable key» de supabase status, nunca la secreta.",
    );
    expect([...help.querySelectorAll("code")].map((c) => c.textContent)).toEqual(["supabase start", "db/schema.sql", "supabase status"]);
    expect(saveButton().disabled).toBe(false);

    fireEvent.change(screen.getByLabelText(/Llave publicable/), { target: { value: "sb_publishable_abc" } });
    expect(saveButton().disabled).toBe(true);
    fireEvent.click(screen.getByRole("button", { name: "Probar conexión" }));
    expect(await screen.findByText("Conexión correcta")).toBeTruthy();
    expect(saveButton().disabled).toBe(false);
    fireEvent.change(screen.getByLabelText(/Llave publicable/), { target: { value: "sb_publishable_abd" } });
    expect(saveButton().disabled).toBe(true);

    fireEvent.change(screen.getByLabelText(/Llave publicable/), { target: { value: "  " } });
    fireEvent.click(saveButton());
    expect(await screen.findByText("Guardado. Reinicia Savrun para empezar a usar tu Supabase local.")).toBeTruthy();
    expect(ipc.callsOf("backend_select")).toEqual([{ mode: "local", url: "http://127.0.0.1:54321", publishableKey: null }]);
  });

  it("a failed test shows the decoded sentence as an alert", async () => {
    const ipc = new FakeIpc()
      .on("backend_status", () => ({ ...CLOUD_ACTIVE_LOCAL_SAVED, saved: "cloud", hasKey: false, restartNeeded: false }))
      .on("backend_test", () => ({
        ok: false,
        message: `[BACKEND_TEST_NO_SERVER] No hay un Supabase respondiendo en 127.0.0.1:54329. Arráncalo con \`supabase start\`.${P}{"host":"127.0.0.1:54329"}`,
      }));
    draw(ipc);
    const select = await screen.findByRole("combobox", { name: "Dónde viven tus datos" });
    fireEvent.change(select, { target: { value: "local" } });
    fireEvent.click(screen.getByRole("button", { name: "Ya tengo uno: conectar manualmente" }));
    fireEvent.change(screen.getByLabelText("Dirección"), { target: { value: "http://127.0.0.1:54329" } });
    fireEvent.change(screen.getByLabelText(/Llave publicable/), { target: { value: "sb_publishable_abc" } });
    fireEvent.click(screen.getByRole("button", { name: "Probar conexión" }));
    expect((await screen.findByRole("alert")).textContent).toBe(
      "No hay un Supabase respondiendo en 127.0.0.1:54329. Arráncalo con `supabase start`.",
    );
    expect(saveButton().disabled).toBe(true);
  });

  it("Reiniciar ahora asks before restarting into the saved side; Después restarts nothing", async () => {
    const ipc = new FakeIpc().on("backend_status", () => CLOUD_ACTIVE_LOCAL_SAVED).on("plugin:process|restart", () => null);
    const { asked } = draw(ipc, false, true);
    fireEvent.click(await screen.findByRole("button", { name: "Reiniciar ahora" }));
    await waitFor(() => expect(asked).toHaveLength(1));
    expect(asked[0]).toMatchObject({
      id: "reiniciar-datos",
      title: "¿Reiniciar para usar el Supabase local?",
      confirmLabel: "Reiniciar ahora",
      cancelLabel: "Después",
      danger: true,
    });
    expect(asked[0]!.message.startsWith("Hay una petición en curso; reiniciar la corta.\n\n")).toBe(true);
    expect(ipc.callsOf("plugin:process|restart")).toEqual([]);
  });
});
