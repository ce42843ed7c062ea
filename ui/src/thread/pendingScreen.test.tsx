import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { FrameHostProvider } from "../base/frameHost";
import { createDataLayer } from "../data/dataLayer";
import { FakeTables } from "../test/fakeBackend";
import { TIMERS } from "../test/frameHarness";
import { testHost } from "../test/threadHost";
import { groupByProject, NO_PROJECT, PendingScreen } from "./PendingScreen";
import { ThreadWork } from "./work";

const request = (id: string, thread: string, text: string, at: string) => ({
  id,
  thread_id: thread,
  kind: "system",
  content: text,
  created_at: at,
  meta: { request: { kind: "externo", by: "codex", text, status: "pendiente" } },
});

beforeEach(() => {
  vi.useFakeTimers({ toFake: [...TIMERS] });
  vi.setSystemTime(new Date("2025-03-14T12:00:30Z"));
});
afterEach(() => vi.useRealTimers());

describe("grouping the pending requests by project", () => {
  it.each([
    ["two projects of one name stay apart", ["a", "b", "a"], { a: "Web", b: "Web" }, [["Web", 2], ["Web", 1]]],
    ["unknown projects share one group", ["a", null, "x"], { a: "Web" }, [["Web", 1], [NO_PROJECT, 2]]],
  ] as const)("%s", (_name, ids, names, expected) => {
    const groups = groupByProject([...ids], (id) => id, names);
    expect(groups.map(([label, rows]) => [label, rows.length])).toEqual(expected);
  });
});

describe("the pending screen", () => {
  it("groups by project on request and writes its relative times again every minute", async () => {
    const tables = new FakeTables({
      threads: [
        { id: "t1", project_id: "p1", title: "Carrito" },
        { id: "t2", project_id: "p2", title: "Portada" },
      ],
      messages: [
        request("r1", "t1", "Sube el archivo .env", "2025-03-14T11:59:00Z"),
        request("r2", "t2", "Crea la cuenta de correo", "2025-03-14T11:00:00Z"),
        request("r3", "t-borrado", "Reinicia el servidor", "2025-03-14T10:00:00Z"),
      ],
    });
    const host = testHost(tables);
    const work = new ThreadWork(host, { handle: async () => undefined });
    render(
      <FrameHostProvider value={host}>
        <PendingScreen work={work} db={createDataLayer(host.calls, host.currentIdentity())} projects={{ p1: "Tienda", p2: "Blog" }} onOpenThread={() => undefined} />
      </FrameHostProvider>,
    );
    await act(async () => {
      await vi.advanceTimersByTimeAsync(10);
    });
    const first = screen.getByRole("button", { name: /Sube el archivo/ });
    expect(first.textContent).toContain("hace 2 min");
    await act(async () => {
      await vi.advanceTimersByTimeAsync(60_000);
    });
    expect(first.textContent).toContain("hace 3 min");

    fireEvent.click(screen.getByRole("checkbox", { name: "Agrupar por proyecto" }));
    expect(screen.getByText("Tienda · 1")).toBeTruthy();
    expect(screen.getByText("Blog · 1")).toBeTruthy();
    expect(screen.getByText(`${NO_PROJECT} · 1`)).toBeTruthy();
  });
});
