import { act, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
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
    act(() => frame.openSearchHit(h, { id: "p1", name: "Tienda" }));
    await flush();
    await flush();
    expect(screen.getByText(text).closest("[data-row-id]")!.classList.contains("marked")).toBe(true);
    expect(frame.getSnapshot().focus).toBeNull();
  });
});
