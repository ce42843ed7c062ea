import { act, fireEvent, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { FOCUS_WAIT_MS, ITEM_NOT_FOUND } from "../frame/frame";
import { FakeTables } from "../test/fakeBackend";
import { flush, readyIpc, renderFrame, TIMERS } from "../test/frameHarness";

beforeEach(() => {
  vi.useFakeTimers({ toFake: [...TIMERS] });
  vi.setSystemTime(new Date(2025, 2, 14, 12, 0));
});
afterEach(() => vi.useRealTimers());

const SHOP = { id: "p1", name: "Tienda", path: "/home/ana/tienda", device_id: "d1" };
const hit = (kind: "decision" | "memoria", id: string, title: string) => ({
  kind,
  id,
  projectId: "p1",
  threadId: null,
  title,
  snippet: "",
  createdAt: "2025-03-14T10:00:00Z",
  rank: 1,
});

describe("opening a search hit of a project's register", () => {
  it.each([
    ["a decision", hit("decision", "d2", "Sin ORM"), "Sin ORM"],
    ["a memory entry", hit("memoria", "k1", "Usa tabs"), "Usa tabs"],
  ])("marks %s on its screen and the focus is spent", async (_name, h, text) => {
    const db = new FakeTables({
      projects: [SHOP],
      decisions: [{ id: "d2", project_id: "p1", code: "D-002", title: "Sin ORM", status: "revocada", approved_by: "revocada por ti", created_at: "2025-03-14T10:00:00Z" }],
      memory: [{ id: "k1", project_id: "p1", kind: "preferencia", text: "Usa tabs", pinned: true, created_at: "2025-03-14T10:00:00Z" }],
    });
    const { frame } = await renderFrame(readyIpc().on("db_request", db.handle));
    act(() => frame.navigation.openSearchHit(h, { id: "p1", name: "Tienda" }));
    await flush();
    await flush();
    expect(screen.getByText(text).closest("[data-row-id]")!.classList.contains("marked")).toBe(true);
    expect(frame.navigation.getSnapshot().focus).toBeNull();
  });
});

describe("a search hit that cannot be found", () => {
  it.each([
    ["a deleted decision", hit("decision", "d9", "Borrada")],
    ["a deleted memory entry", hit("memoria", "k9", "Borrado")],
  ])("%s: after 8 s the information bar says so", async (_name, h) => {
    const db = new FakeTables({ projects: [SHOP], decisions: [], memory: [] });
    const { frame } = await renderFrame(readyIpc().on("db_request", db.handle));
    act(() => frame.navigation.openSearchHit(h, { id: "p1", name: "Tienda" }));
    await flush();
    await act(() => vi.advanceTimersByTimeAsync(FOCUS_WAIT_MS - 100));
    expect(screen.queryByText(ITEM_NOT_FOUND)).toBeNull();
    await act(() => vi.advanceTimersByTimeAsync(200));
    expect(screen.getByText(ITEM_NOT_FOUND)).toBeTruthy();
    expect(frame.navigation.getSnapshot().focus).toBeNull();
  });

  it("a thread that no longer exists says so", async () => {
    const db = new FakeTables({ projects: [SHOP], threads: [] });
    const { frame } = await renderFrame(readyIpc().on("db_request", db.handle));
    act(() => frame.navigation.openSearchHit({ ...hit("decision", "t9", "Hilo borrado"), kind: "hilo", threadId: "t9" }, { id: "p1", name: "Tienda" }));
    for (let i = 0; i < 5 && !screen.queryByText("Ese hilo ya no existe."); i++) await flush();
    expect(screen.getByText("Ese hilo ya no existe.")).toBeTruthy();
  });
});

describe("opening a private result", () => {
  const result = { kind: "resultado" as const, id: "a1", projectId: "p1", threadId: null, title: "Pruebas de carga", snippet: "", createdAt: "2025-03-14T10:00:00Z", rank: 1 };

  it("shows the artifact's text in its dialog and closes", async () => {
    const ipc = readyIpc().on("read_artifact", ({ reference }) => (reference === "savrun-artifact:a1" ? "**p95** de 120 ms" : "otro"));
    const { frame } = await renderFrame(ipc);
    act(() => frame.navigation.openHit(result));
    const dialog = screen.getByRole("dialog", { name: "Pruebas de carga" });
    expect(dialog.textContent).toContain("Resultado privado de tu cuentaCargando…");
    for (let i = 0; i < 5 && !dialog.querySelector("strong"); i++) await act(() => vi.advanceTimersByTimeAsync(50));
    expect(dialog.querySelector("strong")?.textContent).toBe("p95");
    expect(ipc.callsOf("read_artifact")[0]).toMatchObject({ projectId: "p1", reference: "savrun-artifact:a1" });
    fireEvent.click(within(dialog).getByRole("button", { name: "Cerrar" }));
    expect(screen.queryByRole("dialog", { name: "Pruebas de carga" })).toBeNull();
  });

  it("says why it could not be read", async () => {
    const ipc = readyIpc().on("read_artifact", () => {
      throw "[WORKSPACE_ARTIFACT_NOT_FOUND] No existe ese resultado";
    });
    const { frame } = await renderFrame(ipc);
    act(() => frame.navigation.openSearchHit({ ...result, title: " " }, null));
    await flush();
    const dialog = screen.getByRole("dialog", { name: "Resultado privado" });
    expect(dialog.textContent).toContain("No se pudo abrir el resultado: Resultado inexistente o no autorizado");
  });
});
