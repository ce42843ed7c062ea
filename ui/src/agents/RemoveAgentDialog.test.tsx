import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { FakeIpc, IDENTITY, signedInCalls } from "../test/fakeIpc";
import type { AgentId } from "../base/agentCatalog";
import { RemoveAgentDialog } from "./RemoveAgentDialog";

const settle = () => act(async () => void (await Promise.resolve()));

function open(agent: AgentId, ipc: FakeIpc) {
  const onDone = vi.fn();
  const onClose = vi.fn();
  render(<RemoveAgentDialog agent={agent} calls={signedInCalls(ipc)} onDone={onDone} onClose={onClose} />);
  return { onDone, onClose, dialog: () => within(screen.getByRole("dialog")) };
}

const KEY_AND_PROFILE = [
  { kind: "key", path: null },
  { kind: "profile", path: "/datos/perfiles/qwen" },
];

describe("removal dialog: the uninstall option", () => {
  it.each([
    ["qwen", "Qwen Code", { savrun: KEY_AND_PROFILE, uninstall: [], manual: null, installed: false }, null],
    ["deepagents", "DeepAgents", { savrun: [], uninstall: [], manual: null, installed: false }, null],
    [
      "claude",
      "Claude",
      { savrun: [], uninstall: [], manual: "/opt/raro/claude", installed: true },
      "/opt/raro/claude: no sé cómo se instaló, así que no lo toqué. Borra ese archivo.",
    ],
  ] as const)("%s: disabled, with the reason and the manual note", async (agent, name, plan, note) => {
    const ipc = new FakeIpc().on("agent_remove_plan", () => plan);
    const { dialog } = open(agent, ipc);
    await settle();
    const uninstall = dialog().getByRole("radio", { name: /Quitar y desinstalar/ }) as HTMLInputElement;
    expect(uninstall.disabled).toBe(true);
    expect(dialog().getByText(`No hay un desinstalador que Savrun conozca para ${name} (no está instalado o se instaló por otro medio).`)).toBeTruthy();
    if (note) expect(dialog().getByText(note)).toBeTruthy();
    expect(ipc.callsOf("agent_remove_plan")).toEqual([{ agent, identity: IDENTITY }]);
  });

  it("an npm install can be uninstalled: its items show and the removal asks for it", async () => {
    const ipc = new FakeIpc()
      .on("agent_remove_plan", () => ({
        savrun: [{ kind: "profile", path: "/datos/perfiles/claude" }],
        uninstall: [{ kind: "npm", path: "@anthropic-ai/claude-code" }],
        manual: null,
        installed: true,
      }))
      .on("agent_remove", () => ({ uninstalled: true, warnings: [] }));
    const { dialog, onDone, onClose } = open("claude", ipc);
    await settle();
    expect(dialog().getByText("Se borra la sesión y el historial de Claude de esta cuenta (/datos/perfiles/claude)")).toBeTruthy();
    fireEvent.click(dialog().getByRole("radio", { name: /Quitar y desinstalar/ }));
    expect(dialog().getByText("Se desinstala con npm (@anthropic-ai/claude-code)")).toBeTruthy();
    fireEvent.click(dialog().getByRole("button", { name: "Quitar y desinstalar" }));
    await settle();
    expect(ipc.callsOf("agent_remove")).toEqual([{ agent: "claude", uninstall: true, identity: IDENTITY }]);
    expect(onDone).toHaveBeenCalledWith({ uninstalled: true, notInstalled: false, warnings: [] });
    expect(onClose).toHaveBeenCalled();
  });
});

describe("removal dialog: the outcome", () => {
  const plan = { savrun: [], uninstall: [{ kind: "dir", path: "/h/.local/share/agy" }], manual: null, installed: true };

  it("warnings keep it open with one alert per warning and only Cerrar", async () => {
    const ipc = new FakeIpc().on("agent_remove_plan", () => plan).on("agent_remove", () => ({
      uninstalled: false,
      warnings: [
        { kind: "dir", detail: "/h/x: ruta no permitida" },
        { kind: "manual", detail: "/opt/agy" },
      ],
    }));
    const { dialog, onDone, onClose } = open("antigravity", ipc);
    await settle();
    fireEvent.click(dialog().getByRole("button", { name: "Quitar de Savrun" }));
    await settle();
    expect(ipc.callsOf("agent_remove")[0]!.uninstall).toBe(false);
    expect(onDone).toHaveBeenCalledOnce();
    expect(onClose).not.toHaveBeenCalled();
    expect(dialog().getByText("Antigravity se quitó de Savrun.")).toBeTruthy();
    expect(dialog().getAllByRole("alert").map((a) => a.textContent)).toEqual([
      "No se pudo completar: /h/x: ruta no permitida",
      "/opt/agy: no sé cómo se instaló, así que no lo toqué. Borra ese archivo.",
    ]);
    expect(dialog().getAllByRole("button").map((b) => b.textContent)).toEqual(["Cerrar"]);
  });

  it("an uninstall that found nothing says so and stays open", async () => {
    const ipc = new FakeIpc()
      .on("agent_remove_plan", () => plan)
      .on("agent_remove", () => ({ uninstalled: false, notInstalled: true, warnings: [] }));
    const { dialog, onClose } = open("antigravity", ipc);
    await settle();
    fireEvent.click(dialog().getByRole("button", { name: "Quitar de Savrun" }));
    await settle();
    expect(onClose).not.toHaveBeenCalled();
    expect(dialog().getByText("Antigravity se quitó de Savrun. No estaba instalado.")).toBeTruthy();
  });

  it("a failed removal shows its text and keeps the options", async () => {
    const ipc = new FakeIpc().on("agent_remove_plan", () => plan).on("agent_remove", () => {
      throw "[IDENTITY_CHANGED] La cuenta cambió; operación invalidada";
    });
    const { dialog, onDone, onClose } = open("antigravity", ipc);
    await settle();
    fireEvent.click(dialog().getByRole("button", { name: "Quitar de Savrun" }));
    await settle();
    expect(onDone).not.toHaveBeenCalled();
    expect(onClose).not.toHaveBeenCalled();
    expect(dialog().getByRole("alert").textContent).not.toBe("");
    expect(dialog().getByRole("radio", { name: /Solo quitar de Savrun/ })).toBeTruthy();
    expect(dialog().getByRole("button", { name: "Quitar de Savrun" }).hasAttribute("disabled")).toBe(false);
  });

  it("a failed plan shows its text and nothing can be removed", async () => {
    const ipc = new FakeIpc().on("agent_remove_plan", () => {
      throw "Inicia sesión para usar Savrun";
    });
    const { dialog } = open("codex", ipc);
    await settle();
    expect(dialog().getByRole("alert").textContent).toBe("Inicia sesión para usar Savrun");
    expect(dialog().queryByRole("radio")).toBeNull();
    expect(dialog().getByRole("button", { name: "Quitar de Savrun" }).hasAttribute("disabled")).toBe(true);
  });
});
