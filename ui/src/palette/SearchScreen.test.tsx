import { fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { SearchAnswer, SearchHit, SearchOptions } from "../data/search";
import { deferred, IDENTITY } from "../test/fakeIpc";
import { flush, TIMERS } from "../test/frameHarness";
import { SearchScreen } from "./SearchScreen";

beforeEach(() => vi.useFakeTimers({ toFake: [...TIMERS] }));
afterEach(() => vi.useRealTimers());

const PROJECTS = [
  { id: "p1", name: "Tienda", here: true },
  { id: "p2", name: "Remoto", here: false },
];

const hit = (over: Partial<SearchHit>): SearchHit => ({
  kind: "mensaje",
  id: "h",
  projectId: "p1",
  threadId: "t1",
  title: "Un hilo",
  snippet: "con \uE000pagos\uE001 aquí",
  createdAt: "2024-05-01T10:00:00Z",
  rank: 0.5,
  ...over,
});

function draw(search: (text: string, options?: SearchOptions) => Promise<SearchAnswer>) {
  const onOpen = vi.fn();
  const db = { search: vi.fn(search) };
  render(
    <SearchScreen
      identity={IDENTITY}
      isCurrent={() => true}
      db={db}
      projects={PROJECTS}
      proposals={[]}
      onOpen={onOpen}
      onBack={() => undefined}
    />,
  );
  return { db, onOpen };
}

const field = () => screen.getByRole("searchbox", { name: "Buscar" });
const typeQuery = (value: string) => fireEvent.change(field(), { target: { value } });

describe("search screen", () => {
  it("one character or two blanks send nothing and ask for 2 characters", async () => {
    const { db } = draw(async () => ({ hits: [], reduced: false }));
    for (const q of ["a", "  "]) {
      typeQuery(q);
      await flush(1000);
      expect(screen.getByRole("status").textContent).toBe("Escribe al menos 2 caracteres para buscar.");
    }
    expect(db.search).not.toHaveBeenCalled();
  });

  it("typing while a search is pending cancels it; an earlier answer is never shown", async () => {
    const late = deferred<SearchAnswer>();
    const { db } = draw((text) =>
      text === "pag" ? late.promise : Promise.resolve({ hits: [hit({ id: "nuevo", title: "Pagos nuevos" })], reduced: false }),
    );
    typeQuery("pa");
    await flush(200);
    typeQuery("pag");
    await flush(300);
    expect(db.search.mock.calls.map((c) => c[0])).toEqual(["pag"]);
    typeQuery("pago");
    await flush(300);
    late.resolve({ hits: [hit({ id: "viejo", title: "Respuesta vieja" })], reduced: false });
    await flush();
    expect(screen.getByText("Pagos nuevos")).toBeTruthy();
    expect(screen.queryByText("Respuesta vieja")).toBeNull();
    expect(db.search).toHaveBeenLastCalledWith("pago", { projectId: null, limit: 40 });
  });

  it("a decision of a project on another machine shows 'Otro equipo' and does not open; a local one does", async () => {
    const { onOpen } = draw(async () => ({
      hits: [hit({ kind: "decision", id: "d2", projectId: "p2", title: "Lejana" }), hit({ kind: "decision", id: "d1", title: "Cercana" })],
      reduced: true,
    }));
    typeQuery("pagos");
    await flush(300);
    const far = screen.getByText("Lejana").closest("button")!;
    expect(far.disabled).toBe(true);
    expect(far.textContent).toContain("Otro equipo");
    fireEvent.click(far);
    fireEvent.click(screen.getByText("Cercana").closest("button")!);
    expect(onOpen.mock.calls.map((c) => c[0].id)).toEqual(["d1"]);
    expect(screen.getByText(/^Búsqueda reducida:/)).toBeTruthy();
    expect(screen.getByRole("status").textContent).toBe("2 resultados visibles de 2 en esta muestra.");
    expect(screen.getAllByText("pagos").map((e) => e.tagName)).toEqual(["MARK", "MARK"]);

    fireEvent.keyDown(field(), { key: "ArrowDown" });
    expect(document.activeElement).toBe(screen.getByText("Cercana").closest("button"));
    fireEvent.keyDown(document.activeElement!, { key: "Escape" });
    expect(document.activeElement).toBe(field());
  });

  it("40 merged hits add the limit note; a kind with none says so", async () => {
    draw(async () => ({ hits: Array.from({ length: 40 }, (_, i) => hit({ id: `m${i}` })), reduced: false }));
    typeQuery("pagos");
    await flush(300);
    expect(screen.getByText(/^Se alcanzaron 40 resultados\./)).toBeTruthy();
    expect(screen.queryByText(/^Búsqueda reducida:/)).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Hilos (0)" }));
    expect(screen.getByRole("status").textContent).toBe("Sin resultados de este tipo.");
  });

  it("a failure offers to retry, and the retry searches again", async () => {
    let fail = true;
    const { db } = draw(async () => {
      if (fail) throw "caído";
      return { hits: [], reduced: false };
    });
    typeQuery("pagos");
    await flush(300);
    expect(screen.getByRole("status").textContent).toContain("No se pudo buscar. Puedes reintentar.");
    fail = false;
    fireEvent.click(screen.getByRole("button", { name: "Reintentar" }));
    await flush(300);
    expect(screen.getByRole("status").textContent).toBe("No se encontraron resultados.");
    expect(db.search).toHaveBeenCalledTimes(2);
  });
});
