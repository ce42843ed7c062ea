import { act, fireEvent, render, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { AddServerDialog } from "./AddServerDialog";
import { spyDoor, type Spies } from "../test/fakeIpc";

const TOOLS = [
  { name: "leer", description: "<b>lee</b>", kind: "lectura" },
  { name: "borrar", description: "", kind: "escritura" },
];

function setup(over: Spies = {}) {
  const calls = spyDoor({
    mcpTest: vi.fn(async () => TOOLS),
    mcpSecretSet: vi.fn(async () => null),
    ...over,
  });
  const onAdded = vi.fn();
  render(<AddServerDialog taken={["atlassian"]} calls={calls} onAdded={onAdded} onClose={() => undefined} now={() => 7} />);
  return { calls, onAdded };
}

const click = (name: string) => act(async () => fireEvent.click(screen.getByRole("button", { name })));
const type = (label: string, value: string, i = 0) => fireEvent.change(screen.getAllByLabelText(label)[i]!, { target: { value } });
const fillForm = () => {
  type("Nombre", "db");
  type("Comando", "npx -y srv");
  type("Variable", "A");
  type("Valor", "uno");
  fireEvent.click(screen.getByRole("button", { name: "+ Agregar otra" }));
  type("Variable", "B", 1);
  fireEvent.click(screen.getByRole("button", { name: "+ Agregar otra" }));
  type("Valor", "sin nombre", 2);
};

describe("the add dialog", () => {
  it("tests the draft, stores the named values in order and saves the tools left on", async () => {
    const { calls, onAdded } = setup();
    fillForm();
    await click("Probar conexión");
    expect(calls.mcpTest).toHaveBeenCalledWith(expect.objectContaining({ name: "db", command: "npx -y srv", envKeys: ["A", "B"], hasAuth: false }), { A: "uno", B: "" });
    expect(screen.getByText("Conexión correcta · 2 herramientas encontradas")).toBeTruthy();
    expect(screen.getByText("<b>lee</b>")).toBeTruthy();
    await click("Activar solo lectura");
    await click("Guardar servidor");
    expect(calls.mcpSecretSet).toHaveBeenCalledTimes(1);
    expect(calls.mcpSecretSet).toHaveBeenCalledWith("db", "A", "uno");
    expect(onAdded).toHaveBeenCalledWith(expect.objectContaining({ name: "db", envKeys: ["A", "B"], tools: ["leer"], addedAt: 7, enabled: true }));
  });

  it("saves nothing with every tool off or when the keyring fails", async () => {
    const { onAdded } = setup({ mcpSecretSet: vi.fn(async () => Promise.reject("[MCP_KEYRING_WRITE_FAILED] llavero cerrado")) });
    fillForm();
    await click("Probar conexión");
    fireEvent.click(screen.getByRole("switch", { name: "Activar leer" }));
    fireEvent.click(screen.getByRole("switch", { name: "Activar borrar" }));
    await click("Guardar servidor");
    expect(screen.getByRole("alert").textContent).toBe("Activa al menos una herramienta.");
    fireEvent.click(screen.getByRole("switch", { name: "Activar leer" }));
    await click("Guardar servidor");
    expect(screen.getByRole("alert").textContent).toMatch(/^No se pudieron guardar las llaves en el llavero del sistema: /);
    expect(onAdded).not.toHaveBeenCalled();
  });

  it("shows a failed test and saves nothing", async () => {
    const { calls, onAdded } = setup({ mcpTest: vi.fn(async () => Promise.reject("Variable MCP reservada o no declarada")) });
    fillForm();
    await click("Probar conexión");
    expect(screen.getByRole("alert").textContent).toContain("Variable MCP reservada o no declarada");
    expect(screen.getByText("No se guardó nada.")).toBeTruthy();
    expect(calls.mcpSecretSet).not.toHaveBeenCalled();
    expect(onAdded).not.toHaveBeenCalled();
  });

  it("never shows a cancelled test's answer", async () => {
    const answers: Array<(v: unknown) => void> = [];
    setup({ mcpTest: vi.fn(() => new Promise((resolve) => answers.push(resolve))) });
    fillForm();
    await click("Probar conexión");
    await click("Cancelar");
    await click("Probar conexión");
    await act(async () => answers[0]!([{ name: "viejo", description: "", kind: "" }]));
    expect(screen.queryByText(/viejo/)).toBeNull();
    expect(screen.getByText("Probando la conexión…")).toBeTruthy();
    await act(async () => answers[1]!(TOOLS));
    expect(screen.getByText("Conexión correcta · 2 herramientas encontradas")).toBeTruthy();
  });

  it("reads pasted JSON into the form and checks it before any test", async () => {
    const { calls } = setup();
    await act(async () => fireEvent.click(screen.getByRole("tab", { name: "JSON" })));
    type("Configuración JSON", '{"mcpServers": {"atlassian": {"url": "https://x/mcp"}}}');
    await click("Probar conexión");
    expect(screen.getByRole("alert").textContent).toBe("Ya hay un servidor con ese nombre.");
    type("Configuración JSON", "{ roto");
    await click("Probar conexión");
    expect(screen.getByRole("alert").textContent).toBe("JSON inválido: revisa comas y llaves.");
    type("Configuración JSON", '{"web": {"url": "https://x/mcp", "headers": {"x-api-key": "k"}}}');
    await click("Probar conexión");
    expect(calls.mcpTest).toHaveBeenCalledWith(expect.objectContaining({ name: "web", transport: "http", hasAuth: true, authHeader: "X-API-Key" }), { Authorization: "k" });
  });
});
