import { act, fireEvent, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { FakeTables } from "../test/fakeBackend";
import { flush, readyIpc, renderFrame, TIMERS } from "../test/frameHarness";

beforeEach(() => {
  vi.useFakeTimers({ toFake: [...TIMERS] });
});
afterEach(() => vi.useRealTimers());

const SHOP = { id: "p1", name: "Tienda", path: "/home/ana/tienda", device_id: "d1" };

describe("notices of other threads", () => {
  it("a queued message that fails shows outside its thread only, and closes", async () => {
    const db = new FakeTables({
      projects: [SHOP],
      threads: [
        { id: "t1", project_id: "p1", title: "Carrito", updated_at: "2025-03-14T10:00:00Z" },
        { id: "t2", project_id: "p1", title: "Portada", updated_at: "2025-03-14T09:00:00Z" },
      ],
    });
    const { frame } = await renderFrame(readyIpc().on("db_request", db.handle));
    await act(async () => frame.lists.reload());
    act(() => frame.navigation.select({ project: { id: "p1", name: "Tienda" }, thread: { id: "t1", title: "Carrito" }, generalChat: false }));
    await act(async () => frame.lists.reload());
    // No agent is ready: the message fails before it runs.
    act(() => void frame.work.sendMessage("arregla el carrito", { effort: 2, attachments: [], agent: null }));
    await flush();
    await flush();
    expect(frame.work.getSnapshot().failures).toHaveLength(1);
    expect(screen.queryByText(/^No se completó el mensaje/)).toBeNull();

    act(() => frame.navigation.select({ project: { id: "p1", name: "Tienda" }, thread: { id: "t2", title: "Portada" }, generalChat: false }));
    const bar = screen.getByText(/^No se completó el mensaje en «Tienda \/ Carrito»: /);
    fireEvent.click(bar.parentElement!.querySelector("button")!);
    expect(screen.queryByText(/^No se completó el mensaje/)).toBeNull();
    expect(frame.work.getSnapshot().failures).toHaveLength(0);
  });
});
