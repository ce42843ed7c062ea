import { fireEvent, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { FakeTables } from "../test/fakeBackend";
import { flush, readyIpc, renderFrame, TIMERS } from "../test/frameHarness";

beforeEach(() => {
  vi.useFakeTimers({ toFake: [...TIMERS] });
  vi.setSystemTime(new Date(2025, 2, 14, 12, 0));
});
afterEach(() => vi.useRealTimers());

const CHATS = { id: "chats", name: "Chats", path: "/datos/chats", device_id: "d1" };
const SHOP = { id: "p1", name: "Tienda", path: "/home/ana/tienda", device_id: "d1" };
const thread = (id: string, project: string, title: string) => ({ id, project_id: project, title, updated_at: "2025-03-14T09:00:00Z", pinned_at: null, archived_at: null });

async function frameAt(threads: Array<Record<string, unknown>>, open: () => Promise<void>) {
  const db = new FakeTables({ projects: [CHATS, SHOP], threads });
  const ipc = readyIpc().on("db_request", db.handle);
  const rendered = await renderFrame(ipc);
  await open();
  return { db, ...rendered };
}

const head = () => within(document.querySelector<HTMLElement>(".thread-head")!);
const openThread = async (project: string, title: string) => {
  fireEvent.click(screen.getByRole("button", { name: new RegExp(`^${project}`) }));
  await flush();
  fireEvent.click(screen.getByRole("button", { name: new RegExp(`^${title}`) }));
  await flush();
};

describe("the thread's head in the frame", () => {
  it("pins the thread and renames it through the sidebar's own thread actions", async () => {
    const { db } = await frameAt([thread("t1", "p1", "Carrito"), thread("t2", "p1", "Pagos")], () => openThread("Tienda", "Carrito"));
    fireEvent.click(head().getByRole("button", { name: "Fijar arriba" }));
    await flush();
    expect(db.rows("threads").find((t) => t.id === "t1")!.pinned_at).toBeTruthy();
    expect(head().getByRole("button", { name: "Quitar de fijados" })).toBeTruthy();

    fireEvent.click(head().getByRole("button", { name: "Más acciones del hilo" }));
    fireEvent.click(within(screen.getByRole("menu", { name: "Opciones de Carrito" })).getByRole("menuitem", { name: /^Renombrar/ }));
    const field = head().getByRole("textbox", { name: "Título del hilo" });
    fireEvent.change(field, { target: { value: "  Carrito   de compras " } });
    fireEvent.keyDown(field, { key: "Enter" });
    await flush();
    expect(db.rows("threads").find((t) => t.id === "t1")!.title).toBe("Carrito de compras");
    expect(head().getByRole("heading", { name: "Carrito de compras" })).toBeTruthy();
  });

  it("the head's menu deletes the thread after the same question as the sidebar's", async () => {
    const { db } = await frameAt([thread("t1", "p1", "Carrito"), thread("t2", "p1", "Pagos")], () => openThread("Tienda", "Carrito"));
    fireEvent.click(head().getByRole("button", { name: "Más acciones del hilo" }));
    fireEvent.click(within(screen.getByRole("menu", { name: "Opciones de Carrito" })).getByRole("menuitem", { name: "Eliminar…" }));
    fireEvent.click(within(screen.getByRole("dialog", { name: "Eliminar hilo" })).getByRole("button", { name: "Eliminar" }));
    await flush();
    expect(db.rows("threads").map((t) => t.id)).toEqual(["t2"]);
  });
});
