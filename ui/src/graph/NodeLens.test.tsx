import { fireEvent, render, screen, within } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import type { NodeDetail, NodeKind, NodeSummary, RelationGroup } from "./codeMapModel";
import { NodeLens } from "./NodeLens";

const node = (id: string, kind: NodeKind = "fn", label = id): NodeSummary => ({ id, label, kind, cluster: "src", file: `src/${id}.py`, line: "L3", degree: 1 });
const group = (label: string, outgoing: boolean, category: string, items: NodeSummary[], total = items.length): RelationGroup => ({ label, outgoing, category, total, items });
const nodes = (prefix: string, n: number, kind: NodeKind = "fn") => Array.from({ length: n }, (_, i) => node(`${prefix}${i + 1}`, kind));

function draw(detail: NodeDetail, off: ReadonlySet<"imp" | "call" | "struct" | "test"> = new Set()) {
  const onPick = vi.fn();
  const view = render(<NodeLens detail={detail} off={off} colourOf={() => "red"} onPick={onPick} />);
  return { onPick, view };
}

const section = (label: string) => screen.getByRole("region", { name: label });
const itemLabels = (label: string) => within(section(label)).queryAllByRole("button").map((b) => b.textContent);

describe("the neighbourhood lens", () => {
  it("shows a group of six whole, folds one of seven to five, and unfolds and folds it again", () => {
    const detail = { node: node("centro"), groups: [group("Llamado por", false, "call", nodes("a", 6)), group("Llama a", true, "call", nodes("b", 7))] };
    draw(detail);
    expect(itemLabels("Llamado por")).toEqual(["a1", "a2", "a3", "a4", "a5", "a6"]);
    expect(itemLabels("Llama a")).toEqual(["b1", "b2", "b3", "b4", "b5", "+2 más"]);
    fireEvent.click(screen.getByRole("button", { name: "+2 más" }));
    expect(itemLabels("Llama a")).toEqual(["b1", "b2", "b3", "b4", "b5", "b6", "b7", "Mostrar menos"]);
    fireEvent.click(screen.getByRole("button", { name: "Mostrar menos" }));
    expect(itemLabels("Llama a")).toHaveLength(6);
  });

  it("without tests drops test items and emptied groups and counts the items left", () => {
    const detail = {
      node: node("centro"),
      groups: [
        group("Llamado por", false, "call", [...nodes("t", 2, "test"), node("x")], 9),
        group("Casos", false, "struct", nodes("c", 3, "test")),
        group("Importa", true, "imp", [node("m")], 4),
      ],
    };
    const { view } = draw(detail);
    expect(within(section("Llamado por")).getByText("9")).toBeTruthy();
    expect(screen.getByText("Entrantes · 12")).toBeTruthy();

    view.rerender(<NodeLens detail={detail} off={new Set(["test"])} colourOf={() => "red"} onPick={() => undefined} />);
    expect(itemLabels("Llamado por")).toEqual(["x"]);
    expect(within(section("Llamado por")).getByText("1")).toBeTruthy();
    expect(screen.queryByRole("region", { name: "Casos" })).toBeNull();
    expect(screen.getByText("Entrantes · 1")).toBeTruthy();
    expect(screen.getByText("Salientes · 1")).toBeTruthy();
    expect(screen.getByText("← 1")).toBeTruthy();
  });

  it("orders each column by its labels, hides switched-off categories and names empty columns", () => {
    const detail = {
      node: node("centro"),
      groups: [group("Contiene", true, "struct", [node("s")]), group("Importa de", true, "imp", [node("i")]), group("Llama a", true, "call", [node("k")])],
    };
    const { view } = draw(detail);
    expect(screen.getAllByRole("region").map((r) => r.getAttribute("aria-label"))).toEqual(["Importa de", "Llama a", "Contiene"]);
    expect(screen.getByText("Nada depende de este nodo")).toBeTruthy();
    view.rerender(<NodeLens detail={detail} off={new Set(["imp", "call", "struct"])} colourOf={() => "red"} onPick={() => undefined} />);
    expect(screen.getByText("No depende de nada")).toBeTruthy();
  });

  it("draws labels as text and picks the clicked node", () => {
    const hostile = node("h", "file", '<img src=x onerror="alert(1)">**negrita**');
    const { onPick } = draw({ node: node("centro", "class", "<script>x</script>"), groups: [group("Importado por", false, "imp", [hostile])] });
    expect(document.querySelector("img, script")).toBeNull();
    expect(screen.getByText("<script>x</script>")).toBeTruthy();
    const button = screen.getByRole("button", { name: '<img src=x onerror="alert(1)">**negrita**' });
    expect(button.getAttribute("title")).toBe('<img src=x onerror="alert(1)">**negrita** · src/h.py:3');
    fireEvent.click(button);
    expect(onPick).toHaveBeenCalledWith(hostile);
  });
});
