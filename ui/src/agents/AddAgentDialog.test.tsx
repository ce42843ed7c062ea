import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { FakeIpc, IDENTITY, signedInCalls } from "../test/fakeIpc";
import { agentsById, type AgentId, type AgentInfo } from "../base/agentCatalog";
import { AddAgentDialog } from "./AddAgentDialog";

const settle = () => act(async () => void (await Promise.resolve()));

const CAPS = { install: true, update: false, login: false, logout: false, sessionStatus: true, usage: true, modelList: true, runMcp: false };
const info = (id: AgentId, installed: boolean, caps: Partial<typeof CAPS> = {}): AgentInfo => ({
  id,
  installed,
  enabled: true,
  capabilities: { ...CAPS, ...caps },
});

async function open(agents: AgentInfo[], extra: { installing?: AgentId; removed?: AgentId[] } = {}) {
  const ipc = new FakeIpc().on("detect_agents", () => agents).on("install_cli", () => null);
  const calls = signedInCalls(ipc);
  await calls.detectAgents();
  const props = {
    onConnect: vi.fn(),
    onOpen: vi.fn(),
    onRestore: vi.fn(),
    onRefresh: vi.fn(),
    onClose: vi.fn(),
    openExternal: vi.fn(),
  };
  render(
    <AddAgentDialog
      agents={agentsById(agents)}
      email="ana.lopez92@ejemplo.mx"
      removed={extra.removed ?? []}
      added={[]}
      calls={calls}
      installing={extra.installing}
      {...props}
    />,
  );
  return { ipc, ...props, dialog: within(screen.getByRole("dialog", { name: "Agregar agente" })) };
}

const names = (dialog: ReturnType<typeof within>) => dialog.getAllByRole("radio").map((r: HTMLElement) => r.closest("label")!.querySelector(".add-entry-name")!.textContent);

describe("add-agent dialog, step 1", () => {
  it("the search ignores accents and case: «codigo» finds the descriptions with «Código»", async () => {
    const { dialog } = await open([info("claude", true)]);
    fireEvent.change(dialog.getByLabelText("Buscar agente"), { target: { value: "CODIGO" } });
    expect(names(dialog)).toEqual(["Codex", "Qwen Code", "Mistral Vibe", "OpenCode", "Muse Code"]);
    fireEvent.change(dialog.getByLabelText("Buscar agente"), { target: { value: "zzz" } });
    expect(dialog.getByText("Sin resultados para «zzz»")).toBeTruthy();
  });

  it("GitHub Copilot is listed but never selectable", async () => {
    const { dialog } = await open([info("claude", true)]);
    const copilot = dialog.getByText("GitHub Copilot").closest("label")!;
    expect(copilot.getAttribute("title")).toBe("Aún no se puede conectar: está en el catálogo para cuando se habilite.");
    expect((within(copilot).getByRole("radio") as HTMLInputElement).disabled).toBe(true);
    expect(within(copilot).getByText("Próximamente")).toBeTruthy();
  });

  it.each([
    ["an agent removed earlier", info("codex", true, { login: true }), ["codex"], "Se volverá a agregar"],
    ["a known agent installed", info("codex", true, { login: true }), [], "Instalado"],
    ["an npx agent", info("qwen", false), [], "Se agregará"],
    ["a program to download", info("vibe", false), [], "Se instalará"],
  ] as const)("the pill of %s", async (_, agent, removed, pill) => {
    const { dialog } = await open([agent], { removed: [...removed] });
    const row = dialog.getByText(agent.id === "vibe" ? "Mistral Vibe" : agent.id === "qwen" ? "Qwen Code" : "Codex").closest("label")!;
    expect(within(row).getByText(pill)).toBeTruthy();
  });

  // The reasons are native error texts: each row shows them decoded, and the
  // candidates' reason names no Windows-only step.
  it.each([
    [
      "a candidate",
      { id: "kimi", name: "Kimi Code", reason: "[AGENTS_PROVIDER_PENDING] Kimi Code bloqueado: faltan pruebas de ACL, aislamiento de credenciales y permisos del CLI en Windows. Todavía no se puede usar en Savrun." },
      "Todavía no se puede usar en Savrun: faltan pruebas de aislamiento de credenciales y permisos de su CLI.",
    ],
    [
      "an agent without a build for this system",
      { id: "opencode", name: "OpenCode", reason: '[ACP_PLATFORM_UNSUPPORTED] OpenCode no está disponible para este sistema\n\u001fparams={"agente":"OpenCode"}' },
      "OpenCode no está disponible para este sistema",
    ],
  ] as const)("%s is disabled with its decoded refusal, never offered an install", async (_, agent, shown) => {
    const { dialog } = await open([{ id: agent.id, installed: false, enabled: false, unavailableReason: agent.reason, capabilities: {} }]);
    const row = dialog.getByText(agent.name).closest("label")!;
    expect((within(row).getByRole("radio") as HTMLInputElement).disabled).toBe(true);
    expect(row.getAttribute("title")).toBe(shown);
    expect(within(row).getByText(shown)).toBeTruthy();
    expect(row.textContent).not.toMatch(/Windows|Se instalará|\[/);
  });
});

describe("add-agent dialog, step 2", () => {
  const choose = (dialog: ReturnType<typeof within>, name: string) => {
    fireEvent.click(within(dialog.getByText(name).closest("label")!).getByRole("radio"));
    fireEvent.click(dialog.getByRole("button", { name: "Siguiente" }));
  };

  it("Qwen Code without Node.js opens Node.js's page instead of installing", async () => {
    const { dialog, ipc, openExternal, onRestore } = await open([info("qwen", false)]);
    choose(dialog, "Qwen Code");
    expect(dialog.getByText("Qwen Code no tiene suscripción: funciona con tu propia API key y se cobra por consumo en tu cuenta del proveedor.")).toBeTruthy();
    fireEvent.click(dialog.getByRole("button", { name: "Descargar Node.js" }));
    expect(onRestore).toHaveBeenCalledWith("qwen");
    expect(openExternal).toHaveBeenCalledWith(expect.stringMatching(/^https:\/\/nodejs\.org\//));
    expect(ipc.callsOf("install_cli")).toEqual([]);
  });

  it("an installed Ollama ends with «Listo» and no sign-in", async () => {
    const { dialog, onConnect, onClose, onRestore } = await open([info("ollama", true)]);
    choose(dialog, "Ollama");
    expect(dialog.getByText("AN")).toBeTruthy();
    expect(dialog.getByText("Ollama corre en tu equipo y no necesita cuenta.")).toBeTruthy();
    expect(dialog.queryByText(/¿Cómo inicia sesión/)).toBeNull();
    fireEvent.click(dialog.getByRole("button", { name: "Listo" }));
    expect(onRestore).toHaveBeenCalledWith("ollama");
    expect(onConnect).not.toHaveBeenCalled();
    expect(onClose).toHaveBeenCalled();
  });

  it("an installed agent with a sign-in connects through the frame", async () => {
    const { dialog, onConnect } = await open([info("codex", true, { login: true })]);
    choose(dialog, "Codex");
    expect(dialog.getByText("Con un código de un solo uso")).toBeTruthy();
    fireEvent.click(dialog.getByRole("button", { name: "Conectar Codex" }));
    expect(onConnect).toHaveBeenCalledWith("codex");
  });
});

describe("add-agent dialog, step 3", () => {
  it("installs once, keeps the last 40 lines, and says the install goes on while it runs", async () => {
    const { dialog, ipc, onRefresh } = await open([info("vibe", false)], { installing: "vibe" });
    await settle();
    expect(ipc.callsOf("install_cli")).toEqual([{ agent: "vibe", identity: IDENTITY }]);
    expect(dialog.getByText("La instalación sigue aunque cierres esta ventana.")).toBeTruthy();
    expect(dialog.getByText("Descargando…")).toBeTruthy();
    act(() => {
      for (let i = 1; i <= 45; i++) ipc.emit("install-output", { identity: IDENTITY, agent: "vibe", text: `línea ${i}` });
      ipc.emit("install-output", { identity: IDENTITY, agent: "opencode", text: "de otro agente" });
    });
    const log = dialog.getByText(/línea 45/).textContent!.split("\n");
    expect(log).toHaveLength(40);
    expect([log[0], log.at(-1)]).toEqual(["línea 6", "línea 45"]);

    act(() => ipc.emit("install-done", { identity: IDENTITY, agent: "vibe", text: "ok" }));
    expect(onRefresh).toHaveBeenCalledOnce();
    expect(dialog.getByText("Todo listo.")).toBeTruthy();
    expect(dialog.getByText("Puedes cancelar en cualquier momento; no queda nada a medias.")).toBeTruthy();
    expect(dialog.getByRole("button", { name: "Poner mi API key" })).toBeTruthy();
  });

  it("a failed install offers Reintentar, which asks again", async () => {
    const { dialog, ipc } = await open([info("opencode", false)], { installing: "opencode" });
    await settle();
    act(() => ipc.emit("install-done", { identity: IDENTITY, agent: "opencode", text: "error" }));
    expect(dialog.getByText("No pudimos conectar")).toBeTruthy();
    expect(dialog.getByText("Revisa el registro de instalación.")).toBeTruthy();
    fireEvent.click(dialog.getByRole("button", { name: "Reintentar" }));
    await settle();
    expect(ipc.callsOf("install_cli")).toHaveLength(2);
  });

  it("without the install capability it fails at once with the refusal", async () => {
    const { dialog, ipc } = await open([info("muse", false, { install: false })], { installing: "muse" });
    await settle();
    expect(ipc.callsOf("install_cli")).toEqual([]);
    expect(dialog.getByText("Acceso restringido")).toBeTruthy();
    expect(dialog.getByRole("alert").textContent).toBe("Esta operación no está habilitada para este agente en Savrun.");
    expect(dialog.getAllByRole("button").map((b) => b.textContent)).toEqual(["Cerrar"]);
  });
});
