import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { graphLogKey, type GraphLogEntry } from "../orchestration/runs";
import { FakeIpc, signedInCalls } from "../test/fakeIpc";
import { CodeMapScreen } from "./CodeMapScreen";
import { GraphifyStore } from "./graphifyPreparation";

/** A loaded machine can take long over a render; the default second is too short for it. */
const SLOW = { timeout: 10_000 };

const PROJECT = { id: "p1", name: "Tienda", path: "/proyectos/tienda" };
const summary = (id: string, label = id, kind = "fn", file = `src/${id}.py`) => ({ id, label, kind, cluster: "src", file, line: "L12", degree: 4 });
const STATUS = { available: true, mcp: true, exists: true, path: "/x/graph.json", nodes: 1234, edges: 99, files: 2, updated: Date.UTC(2026, 0, 5, 15, 30), error: null };
const OVERVIEW = { nodes: 1234567, edges: 2345, files: 321, clusters: [["src", 900], ["lib", 334]], kinds: [["fn", 3]] };
const DETAIL = (id: string, label = id) => ({
  node: summary(id, label),
  groups: [
    { label: "Llama a", outgoing: true, category: "call", total: 3, items: [summary("b", "beta()")] },
    { label: "Llamado por", outgoing: false, category: "call", total: 2, items: [summary("a", "alfa()")] },
  ],
});

function setUp(over: { status?: unknown; ipc?: (ipc: FakeIpc) => void } = {}) {
  const ipc = new FakeIpc()
    .on("graph_status", () => over.status ?? STATUS)
    .on("graph_overview", () => OVERVIEW)
    .on("graph_search", () => [summary("m", "main()")])
    .on("graph_node", ({ id }) => DETAIL(id, id === "m" ? "main()" : `${id}()`))
    .on("graph_modules", () => ({ modules: [], links: [] }));
  over.ipc?.(ipc);
  const store = new GraphifyStore();
  store.connect(signedInCalls(ipc));
  const props = {
    project: PROJECT,
    enabled: true,
    graphFirst: true,
    onToggleEnabled: vi.fn(),
    onToggleGraphFirst: vi.fn(),
    onPin: vi.fn(),
    onAsk: vi.fn(),
    store,
  };
  render(<CodeMapScreen {...props} />);
  return { ipc, store, props };
}

const header = () => screen.getByTestId("graph-header-status");
const stat = (label: string) => screen.getByText(label).closest(".graph-stat") as HTMLElement;
const storeLog = (entries: Partial<GraphLogEntry>[]) =>
  window.localStorage.setItem(
    graphLogKey(PROJECT.id),
    JSON.stringify(entries.map((e) => ({ q: "q", agent: null, tool: "consulta", tokens: 0, rawTokens: 0, files: 0, nodes: [], at: Date.now(), ...e }))),
  );

describe("the code-map screen", () => {
  it("asks for a project first", () => {
    render(<CodeMapScreen project={null} enabled graphFirst onToggleEnabled={vi.fn()} onToggleGraphFirst={vi.fn()} onPin={vi.fn()} onAsk={vi.fn()} />);
    expect(screen.getByText("Elige o agrega un proyecto en la barra lateral.")).toBeTruthy();
  });

  it("keeps the previous map when a rebuild fails and shows the build's decoded error", async () => {
    const failed = { ...STATUS, error: '[GRAPH_EXTRACT_FAILED] Graphify falló (2): sin memoria\n\u001fparams={"estado":"2","motivo":"sin memoria"}' };
    const { ipc } = setUp({ ipc: (i) => i.on("graph_refresh", () => failed) });
    await screen.findByTestId("graph-node-label", {}, SLOW);
    expect(header().textContent).toMatch(/^Actualizado /);
    fireEvent.click(screen.getByRole("button", { name: "Reindexar" }));
    expect(screen.getByRole("button", { name: "Indexando…" })).toHaveProperty("disabled", true);
    expect(await screen.findByRole("alert", {}, SLOW)).toHaveProperty("textContent", "Graphify falló (2): sin memoria");
    await screen.findByRole("button", { name: "Reindexar" }, SLOW);
    expect(stat("Grafo").textContent).toContain("1,234,567 nodos");
    expect(screen.getByTestId("graph-node-label").textContent).toBe("main()");
    expect(ipc.callsOf("graph_node").length).toBeGreaterThanOrEqual(2);
  });

  it("with no map, no tool and a failed preparation offers to try again", async () => {
    const status = { ...STATUS, available: false, mcp: false, exists: false, path: null, nodes: null, edges: null, files: null, updated: null };
    const { ipc, store } = setUp({ status, ipc: (i) => i.on("graph_install", () => Promise.reject("[TOOLS_UV_INSTALL_FAILED] No se pudo instalar uv: x\n\u001fparams={\"motivo\":\"x\"}")) });
    await screen.findByText("Este proyecto todavía no tiene mapa.", {}, SLOW);
    await act(() => store.prepareGraphify());
    expect(header().textContent).toBe("graphify no se pudo preparar");
    expect(screen.getByRole("button", { name: "Crear el mapa" })).toHaveProperty("disabled", true);
    expect(screen.getByText("No se pudo preparar graphify: No se pudo instalar uv: x")).toBeTruthy();

    ipc.on("graph_install", () => "instalado").on("graph_status", () => ({ ...status, available: true }));
    fireEvent.click(screen.getByRole("button", { name: "Reintentar" }));
    await screen.findByText(/^Créalo con «Crear el mapa»/, {}, SLOW);
    expect(screen.getByRole("button", { name: "Crear el mapa" })).toHaveProperty("disabled", false);
  });

  it.each([
    ["no tokens", [{ tokens: 0, rawTokens: 50 }], "—", "de 1 consultante"],
    ["a saving", [{ tokens: 10, rawTokens: 46 }, { tokens: 10, rawTokens: 0, agent: "claude" }], "×2", "de 2 consultantes"],
    ["less than read", [{ tokens: 100, rawTokens: 10 }], "×1", "de 1 consultante"],
    ["nothing today", [{ tokens: 5, rawTokens: 50, at: Date.now() - 3 * 86_400_000 }], "—", "aún ninguna"],
  ])("statistics with %s", async (_, entries, saving, askers) => {
    storeLog(entries);
    setUp();
    await screen.findByText("Consultas hoy", {}, SLOW);
    expect(stat("Ahorro estimado").querySelector(".graph-stat-value")!.textContent).toBe(saving);
    expect(stat("Consultas hoy").querySelector(".graph-stat-below")!.textContent).toBe(askers);
  });

  it("asks the map, logs the question as the user's and moves through the breadcrumb", async () => {
    const { ipc, props } = setUp({
      ipc: (i) => i.on("graph_query", () => ({ text: "NODE pago()", nodes: [summary("pago", "pago()")], tokens: 12, rawTokens: 3000, files: 2 })),
    });
    await screen.findByTestId("graph-node-label", {}, SLOW);
    fireEvent.change(screen.getByRole("textbox", { name: "Pregunta al mapa" }), { target: { value: "  ¿quién cobra?  " } });
    fireEvent.click(screen.getByRole("button", { name: "Consultar" }));
    await waitFor(() => expect(screen.getByTestId("graph-node-label").textContent).toBe("pago()"), SLOW);
    expect(ipc.callsOf("graph_query")[0]).toMatchObject({ dir: PROJECT.path, question: "¿quién cobra?", budget: 1500 });
    expect(screen.getByText("Se enviaron 1 nodos como contexto, de 2 archivos.")).toBeTruthy();
    const recent = screen.getByRole("region", { name: "Consultas recientes" });
    expect(within(recent).getByText("¿quién cobra?")).toBeTruthy();
    expect(within(recent).getByText(/^Tú · 1 nodos · \d+:\d\d$/)).toBeTruthy();
    expect(within(recent).getByText("−3.0k")).toBeTruthy();
    expect(screen.getByText("1 vez")).toBeTruthy();

    fireEvent.click(screen.getByRole("button", { name: "← main()" }));
    await waitFor(() => expect(screen.getByTestId("graph-node-label").textContent).toBe("main()"), SLOW);
    expect(screen.queryByRole("button", { name: /^← / })).toBeNull();

    fireEvent.click(screen.getByRole("button", { name: "Fijar en memoria" }));
    expect(props.onPin).toHaveBeenCalledWith("`main()` — src/m.py:12 (función, 5 relaciones en el mapa)");
    expect(screen.getByRole("button", { name: "Fijado en memoria ✓" })).toHaveProperty("disabled", true);
    fireEvent.click(screen.getByRole("button", { name: "Preguntar en el chat" }));
    expect(props.onAsk).toHaveBeenCalledWith("Revisa main() (src/m.py:12) y ");
  });

  it("shows stored questions as text, whatever they hold", async () => {
    storeLog([{ q: "<img src=x onerror=alert(1)>", agent: "codex", tool: "query_graph", tokens: 1500 }]);
    setUp();
    const recent = await screen.findByRole("region", { name: "Consultas recientes" }, SLOW);
    expect(within(recent).getByText("<img src=x onerror=alert(1)>")).toBeTruthy();
    expect(within(recent).getByText(/^Codex · query_graph · /)).toBeTruthy();
    expect(within(recent).getByText("1.5k tk")).toBeTruthy();
    expect(document.querySelector(".graph-recent img")).toBeNull();
  });
});
