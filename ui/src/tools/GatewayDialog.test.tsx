import { act, fireEvent, render, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { spyDoor } from "../test/fakeIpc";
import { TOOL_ADDRESSES } from "./addresses";
import { GatewayDialog } from "./GatewayDialog";

function setup(mcpTest: () => Promise<unknown>) {
  const calls = spyDoor({ mcpTest: vi.fn(mcpTest), mcpSecretSet: vi.fn(async () => null) });
  const onAdded = vi.fn();
  render(<GatewayDialog taken={["composio"]} calls={calls} openExternal={() => undefined} onAdded={onAdded} onClose={() => undefined} />);
  return { calls, onAdded };
}

const click = (name: string) => act(async () => fireEvent.click(screen.getByRole("button", { name })));
async function toKey(key: string) {
  fireEvent.click(screen.getByRole("checkbox"));
  await click("Continuar");
  fireEvent.change(screen.getByLabelText("Clave de API de Composio"), { target: { value: key } });
}

describe("the gateway dialog", () => {
  it.each([
    [() => Promise.reject("[MCP_HTTP_STATUS] El servidor respondió 401 Unauthorized"), "Composio rechazó la clave"],
    [() => Promise.resolve([]), "Composio no devolvió herramientas"],
    [() => Promise.reject("[MCP_HTTP_STATUS] El servidor respondió 4013"), "No se pudo iniciar el servidor"],
  ])("reports each failure and saves nothing", async (answer, title) => {
    const { onAdded } = setup(answer);
    await toKey("ck_1");
    await click("Probar conexión");
    expect(screen.getByRole("alert").textContent).toContain(title);
    expect(onAdded).not.toHaveBeenCalled();
  });

  it("tests its own endpoint under the next free name and keeps the key in the keyring", async () => {
    const { calls, onAdded } = setup(async () => [{ name: "ejecutar", description: "", kind: "escritura" }]);
    await toKey(" ck_1 ");
    await click("Probar conexión");
    expect(calls.mcpTest).toHaveBeenCalledWith(
      expect.objectContaining({ name: "composio-2", transport: "http", url: TOOL_ADDRESSES.composioMcp, authHeader: "X-Consumer-Api-Key", hasAuth: true }),
      { Authorization: "ck_1" },
    );
    await click("Guardar servidor");
    expect(calls.mcpSecretSet).toHaveBeenCalledWith("composio-2", "Authorization", "ck_1");
    expect(onAdded).toHaveBeenCalledWith(expect.objectContaining({ name: "composio-2", authHeader: "X-Consumer-Api-Key" }));
  });

  it("refuses another address that is not absolute https", async () => {
    const { calls } = setup(async () => []);
    await toKey("ck_1");
    await click("Usar otra dirección");
    fireEvent.change(screen.getByLabelText("Dirección MCP"), { target: { value: "http://mio/mcp" } });
    await click("Probar conexión");
    expect(screen.getByRole("alert").textContent).toContain("La dirección no es válida");
    expect(calls.mcpTest).not.toHaveBeenCalled();
  });
});
