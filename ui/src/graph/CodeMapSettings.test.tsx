import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { deferred, FakeIpc, signedInCalls } from "../test/fakeIpc";
import { CodeMapSettings, ProjectCodeMapSettings } from "./CodeMapSettings";
import { GraphifyStore } from "./graphifyPreparation";

/** A loaded machine can take long over a render; the default second is too short for it. */
const SLOW = { timeout: 10_000 };

const STATUS = { available: true, mcp: true, exists: true, path: "/p/graph.json", nodes: 1200, edges: 40, files: 30, updated: Date.UTC(2026, 0, 5, 15, 30), error: null };
const NO_TOOLS = { ...STATUS, available: false, mcp: false, exists: false, path: null, nodes: null, edges: null, files: null, updated: null };

function connected(ipc: FakeIpc) {
  const store = new GraphifyStore();
  store.connect(signedInCalls(ipc));
  return store;
}

const row = (label: string) => screen.getByText(label, { selector: ".settings-row-label" }).closest(".settings-row") as HTMLElement;

describe("the global code-map section", () => {
  it("without a project shows the tools' state and asks for one to check", async () => {
    const ipc = new FakeIpc().on("graph_status", () => STATUS);
    render(<CodeMapSettings settings={{ codeGraph: true }} update={vi.fn()} project={null} store={connected(ipc)} />);
    expect(await within(row("graphify")).findByText("Listo", {}, SLOW)).toBeTruthy();
    expect(ipc.callsOf("graph_status")[0]).toMatchObject({ dir: "." });
    fireEvent.click(within(row("Servidor MCP")).getByRole("button", { name: "Comprobar" }));
    expect(within(row("Servidor MCP")).getByText("Elige un proyecto con mapa para comprobarlo.")).toBeTruthy();
    expect(screen.getByRole("alert").textContent).toBe("Elige un proyecto con mapa para comprobarlo.");
    expect(ipc.callsOf("graph_mcp_check")).toEqual([]);
  });

  it("names the MCP server's tools, or shows why the check failed", async () => {
    let answer: () => unknown = () => ["query_graph", "get_node"];
    const ipc = new FakeIpc().on("graph_status", () => STATUS).on("graph_mcp_check", () => answer());
    render(<CodeMapSettings settings={{}} update={vi.fn()} project={{ path: "/p" }} store={connected(ipc)} />);
    const check = await within(row("Servidor MCP")).findByRole("button", { name: "Comprobar" }, SLOW);
    await waitFor(() => expect(check).toHaveProperty("disabled", false), SLOW);
    fireEvent.click(check);
    expect(await within(row("Servidor MCP")).findByText("Funciona: 2 herramientas (query_graph, get_node…)", {}, SLOW)).toBeTruthy();
    expect(screen.queryByRole("alert")).toBeNull();

    answer = () => Promise.reject("[GRAPH_CREATE_FIRST] Primero hay que crear el mapa del proyecto");
    await waitFor(() => expect(check).toHaveProperty("disabled", false), SLOW);
    fireEvent.click(check);
    expect((await screen.findByRole("alert", {}, SLOW)).textContent).toBe("Primero hay que crear el mapa del proyecto");
  });

  it("prepares the tool and turns to ready when the preparation ends", async () => {
    const install = deferred<unknown>();
    let status: unknown = NO_TOOLS;
    const ipc = new FakeIpc().on("graph_status", () => status).on("graph_install", () => install.promise);
    const update = vi.fn();
    render(<CodeMapSettings settings={{ codeGraph: false }} update={update} project={null} store={connected(ipc)} />);
    expect(within(row("graphify")).getByText("Revisando…")).toBeTruthy();
    const prepare = await within(row("graphify")).findByRole("button", { name: "Preparar ahora" }, SLOW);
    expect(within(row("Servidor MCP")).getByRole("button", { name: "Comprobar" })).toHaveProperty("disabled", true);
    fireEvent.click(prepare);
    expect(within(row("graphify")).getByRole("button", { name: "Preparando…" })).toHaveProperty("disabled", true);
    expect(within(row("graphify")).getByText(/^Preparando graphify \(solo la primera vez, ~1 min\): Revisando graphify…$/)).toBeTruthy();
    status = STATUS;
    await act(async () => install.resolve("instalado"));
    expect(await within(row("graphify")).findByText("Listo", {}, SLOW)).toBeTruthy();

    fireEvent.click(screen.getByRole("switch", { name: "Usar el mapa del código" }));
    expect(update).toHaveBeenCalledWith({ codeGraph: true });
  });
});

describe("the project's code-map section", () => {
  it("says when the map is off and still rebuilds it; a failed build keeps the counts and shows why", async () => {
    const failed = deferred<unknown>();
    const ipc = new FakeIpc().on("graph_status", () => STATUS).on("graph_refresh", () => failed.promise);
    render(<ProjectCodeMapSettings project={{ path: "/p" }} enabled={false} store={connected(ipc)} />);
    expect(screen.getByText("Desactivado en Ajustes → Sistema.")).toBeTruthy();
    expect(await screen.findByText("1200 nodos · 30 archivos", {}, SLOW)).toBeTruthy();
    expect(screen.getByText(/^Actualizado /)).toBeTruthy();

    fireEvent.click(screen.getByRole("button", { name: "Actualizar ahora" }));
    expect(screen.getByRole("button", { name: "Actualizando…" })).toHaveProperty("disabled", true);
    await act(async () => failed.resolve({ ...STATUS, error: "[GRAPH_NOT_INSTALLED] Graphify no está instalado" }));
    expect(ipc.callsOf("graph_refresh")[0]).toMatchObject({ dir: "/p" });
    expect((await screen.findByRole("alert", {}, SLOW)).textContent).toBe("Graphify no está instalado");
    expect(screen.getByText("1200 nodos · 30 archivos")).toBeTruthy();
    expect(await screen.findByRole("button", { name: "Actualizar ahora" }, SLOW)).toHaveProperty("disabled", false);
  });

  it.each([
    ["no tool", NO_TOOLS, "graphify no está instalado", true],
    ["no map yet", { ...NO_TOOLS, available: true }, "Sin mapa todavía", false],
    ["a map without counts", { ...STATUS, nodes: null, files: null }, "? nodos · ? archivos", false],
  ])("with %s reads %s", async (_, status, label, disabled) => {
    const ipc = new FakeIpc().on("graph_status", () => status);
    render(<ProjectCodeMapSettings project={{ path: "/p" }} enabled store={connected(ipc)} />);
    // "Sin mapa todavía" is also what shows before the status arrives: wait for both.
    await waitFor(() => {
      expect(screen.getByText(label)).toBeTruthy();
      expect(screen.getByRole("button", { name: "Actualizar ahora" })).toHaveProperty("disabled", disabled);
    }, SLOW);
    expect(screen.getByText(/^Lo crea graphify a mano con este botón/)).toBeTruthy();
  });
});
