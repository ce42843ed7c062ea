import { fireEvent, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { FakeTables } from "../test/fakeBackend";
import { flush, readyIpc, renderFrame, TIMERS } from "../test/frameHarness";

beforeEach(() => {
  vi.useFakeTimers({ toFake: [...TIMERS] });
  vi.setSystemTime(new Date(2025, 2, 14, 12, 0));
});

afterEach(() => {
  vi.useRealTimers();
});

const SHOP = { id: "p1", name: "Tienda", path: "/home/ana/tienda", device_id: "d1" };
const THREAD = { id: "t1", project_id: "p1", title: "Carrito", updated_at: "2025-03-14T09:00:00Z", pinned_at: null, archived_at: null };
const ANSWER = { id: "m1", thread_id: "t1", kind: "agent", agent: "codex", content: "Listo.", meta: { files: ["M src/carrito.ts"] }, created_at: "2025-03-14T09:00:00Z" };
const STATUS = { gh: "listo", github: true, branch: "feat", base: "main", onBase: false, ahead: 1, pushed: false, existing: null, suggestedTitle: "Carrito", suggestedBody: "" };

describe("the thread's side panel", () => {
  it("holds the changed files with git's counts and the project's pull-request card", async () => {
    const db = new FakeTables({ projects: [SHOP], threads: [THREAD], messages: [ANSWER], messages_light: [ANSWER] });
    const ipc = readyIpc()
      .on("db_request", db.handle)
      .on("git_diff_stats", ({ paths }) => paths.map((path) => ({ path, state: "changed", added: 4, removed: 2, binary: false, tooBig: false })))
      .on("git_info", () => ({ repo: true, branch: "feat", main: "main", changed: 1 }))
      .on("pr_status", () => STATUS);
    await renderFrame(ipc);
    fireEvent.click(screen.getByRole("button", { name: /^Tienda/ }));
    await flush();
    fireEvent.click(screen.getByRole("button", { name: /^Carrito/ }));
    await flush();
    await flush();
    const panel = within(screen.getByRole("complementary", { name: "Panel del hilo" }));
    const list = within(panel.getByRole("list", { name: "Cambios de este hilo" }));
    expect(list.getByLabelText("4 líneas agregadas y 2 líneas quitadas")).toBeTruthy();
    expect(ipc.callsOf("git_diff_stats")[0]).toMatchObject({ dir: "/home/ana/tienda", paths: ["src/carrito.ts"] });
    expect(panel.getByRole("button", { name: "Crear PR" })).toBeTruthy();

  });
});
