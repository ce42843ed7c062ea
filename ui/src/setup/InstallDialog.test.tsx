import { act, fireEvent, render, screen } from "@testing-library/react";
import { StrictMode } from "react";
import { describe, expect, it, vi } from "vitest";
import type { AgentId } from "../base/agentCatalog";
import { FakeIpc, IDENTITY, signedInCalls } from "../test/fakeIpc";
import { InstallDialog } from "./InstallDialog";

const OTHER = { userId: IDENTITY.userId, generation: IDENTITY.generation + 1 };

async function open(agent: AgentId, install: () => unknown = () => null) {
  const ipc = new FakeIpc()
    .on("detect_agents", () => [{ id: agent, installed: false, enabled: true, capabilities: { install: true } }])
    .on("install_cli", install);
  const calls = signedInCalls(ipc);
  await calls.detectAgents();
  const onClose = vi.fn();
  const presence = { dialogOpen: false };
  const view = render(
    <StrictMode>
      <InstallDialog calls={calls} agent={agent} identity={IDENTITY} presence={presence} onClose={onClose} />
    </StrictMode>,
  );
  await act(async () => undefined);
  const emit = (event: "install-output" | "install-done", text: string, identity = IDENTITY, who: AgentId = agent) =>
    act(() => ipc.emit(event, { identity, agent: who, text }));
  return { ipc, onClose, presence, emit, view };
}

const log = () => screen.getByLabelText("Salida del instalador").textContent;

describe("install dialog", () => {
  it("calls the installer once, shows Descargando… before the first line and keeps the last 14", async () => {
    const { ipc, emit, presence } = await open("claude");
    expect(ipc.callsOf("install_cli")).toEqual([{ agent: "claude", identity: IDENTITY }]);
    expect(presence.dialogOpen).toBe(true);
    expect(screen.getByRole("heading", { name: "Instalar Claude" })).toBeTruthy();
    expect(
      screen.getByText("Instalando el CLI `claude` con npm (paquete oficial de Anthropic). Puede tardar un par de minutos."),
    ).toBeTruthy();
    expect(log()).toBe("Descargando…");
    expect((screen.getByRole("button", { name: "Cerrar" }) as HTMLButtonElement).disabled).toBe(true);
    for (let i = 1; i <= 16; i++) emit("install-output", `línea ${i}`);
    expect(log()!.split("\n")).toEqual(Array.from({ length: 14 }, (_, i) => `línea ${i + 3}`));
  });

  it("events of another account or agent reach nothing", async () => {
    const { emit } = await open("codex");
    emit("install-output", "ajena", OTHER);
    emit("install-output", "otro agente", IDENTITY, "claude");
    emit("install-done", "ok", OTHER);
    expect(log()).toBe("Descargando…");
    expect(screen.queryByText(/Listo\. Ahora inicia sesión/)).toBeNull();
  });

  it.each<[string, AgentId, string, string]>([
    ["an agent signs in after a good install", "codex", "ok", "Iniciar sesión"],
    ["Ollama only closes", "ollama", "ok", "Cerrar"],
  ])("%s", async (_name, agent, done, button) => {
    const { emit, onClose } = await open(agent);
    emit("install-done", done);
    fireEvent.click(screen.getByRole("button", { name: button }));
    expect(onClose).toHaveBeenCalledWith(true);
  });

  it("a failure says so, points at the connection and closes without a sign-in", async () => {
    const { emit, onClose } = await open("claude");
    emit("install-done", "npm ERR! code ENOSPC");
    expect(screen.getByText("La instalación no terminó bien.")).toBeTruthy();
    expect(screen.getByText("Revisa tu conexión a internet.")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Cerrar" }));
    expect(onClose).toHaveBeenCalledWith(false);
  });

  it("a refused call shows its text as the error (the installer's refusal on this system)", async () => {
    await open("antigravity", () => Promise.reject("[INSTALL_UNSUPPORTED] Antigravity no se instala desde Savrun en este sistema"));
    expect(screen.getByText("La instalación no terminó bien.")).toBeTruthy();
    expect(screen.getByText(/Antigravity no se instala desde Savrun/)).toBeTruthy();
  });
});
