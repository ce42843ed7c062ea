import { fireEvent, render, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { FakeIpc, signedInCalls } from "../test/fakeIpc";
import { moduleLines, modulePosition, moduleSize } from "./codeMapModel";
import { GraphifyStore } from "./graphifyPreparation";
import { ModuleMap } from "./ModuleMap";

/** A loaded machine can take long over a render; the default second is too short for it. */
const SLOW = { timeout: 10_000 };

const rep = { id: "r", label: "main.py", kind: "file", cluster: "src", file: "src/main.py", line: null, degree: 3 };

describe("the module map", () => {
  it("places, sizes and joins the modules, and opens a module's main file", async () => {
    const ipc = new FakeIpc().on("graph_modules", () => ({
      modules: [
        { name: "src", files: 100, nodes: 900, rep },
        { name: "packages/interfaz-web", files: 4, nodes: 20, rep: null },
      ],
      links: [["packages/interfaz-web", "src", 12]],
    }));
    const store = new GraphifyStore();
    store.connect(signedInCalls(ipc));
    const onOpen = vi.fn();
    render(<ModuleMap dir="/p" commands={store.commands} colourOf={() => "red"} onOpen={onOpen} />);
    expect(screen.getByText("Calculando módulos…")).toBeTruthy();
    const src = await screen.findByTitle("100 archivos · 900 nodos · abre main.py", {}, SLOW);
    const web = screen.getByTitle("4 archivos");
    expect(web).toHaveProperty("disabled", true);
    expect([...web.querySelectorAll(".graph-module-name")].map((s) => s.textContent)).toEqual(["packages/", "interfaz-web"]);
    expect(document.querySelector("line")!.getAttribute("stroke-width")).toBe("7");
    expect(document.querySelector("line title")!.textContent).toBe("packages/interfaz-web ↔ src: 12 relaciones");
    expect(ipc.callsOf("graph_modules")[0]).toMatchObject({ dir: "/p", limit: 8 });
    fireEvent.click(src);
    expect(onOpen).toHaveBeenCalledWith(rep);
  });

  it.each([
    [0, 5, { x: 50, y: 50 }],
    [1, 5, { x: 50, y: 10 }],
    [3, 5, { x: 50, y: 90 }],
  ])("puts module %i of %i at %j", (i, n, at) => {
    const p = modulePosition(i, n);
    expect([Math.round(p.x), Math.round(p.y)]).toEqual([at.x, at.y]);
  });

  it("sizes a module by its files, at least as wide as its longest line", () => {
    expect(moduleSize({ name: "src", files: 100, nodes: 1, rep: null })).toBe(116);
    expect(moduleSize({ name: "a", files: 10_000, nodes: 1, rep: null })).toBe(150);
    expect(moduleSize({ name: "una-carpeta-larga", files: 1, nodes: 1, rep: null })).toBe(Math.round(7.4 * 17 + 22));
    expect(moduleLines("sin/barra")).toEqual(["sin/barra"]);
  });
});
