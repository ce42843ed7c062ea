import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { FrameHostProvider } from "../base/frameHost";
import { createDataLayer } from "../data/dataLayer";
import { FakeTables } from "../test/fakeBackend";
import { TIMERS } from "../test/frameHarness";
import { testHost } from "../test/threadHost";
import { DecisionsScreen, MARK_MS, MemoryScreen, type Focus } from "./ReviewScreens";

beforeEach(() => {
  vi.useFakeTimers({ toFake: [...TIMERS] });
  vi.setSystemTime(new Date("2025-03-14T12:00:00Z"));
});
afterEach(() => vi.useRealTimers());

const tick = (ms = 10) =>
  act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });

const tables = () =>
  new FakeTables({
    decisions: [
      { id: "d1", project_id: "p1", code: "D-001", title: "Usar Postgres", status: "vigente", approved_by: "ti", why: "Ya lo usamos", created_at: "2025-03-14T09:00:00Z" },
      { id: "d2", project_id: "p1", code: "D-002", title: "Sin ORM", status: "revocada", approved_by: "revocada por ti", why: "Lento", created_at: "2025-03-14T10:00:00Z" },
    ],
    memory: [
      { id: "k1", project_id: "p1", kind: "preferencia", text: "Usa tabs", pinned: true, created_at: "2025-03-14T09:00:00Z" },
      { id: "k2", project_id: "p1", kind: "hecho", text: "La API vive en /api", pinned: false, created_at: "2025-03-14T09:00:00Z" },
    ],
  });

describe("an item opened from search", () => {
  it.each([
    ["a revoked decision hidden by the filter", "decisions", "Vigentes", "d2", "Sin ORM", "Razón · Lento"],
    ["an unpinned memory entry hidden by the filter", "memory", "Fijado", "k2", "La API vive en /api", null],
  ] as const)("shows %s: filter reset, row opened, marked for two seconds, focus reported once", async (_name, which, filterLabel, id, text, detail) => {
    const host = testHost(tables());
    const db = createDataLayer(host.calls, host.currentIdentity());
    const handled = vi.fn();
    const draw = (focus: Focus | null) => (
      <FrameHostProvider value={host}>
        {which === "decisions" ? (
          <DecisionsScreen db={db} projectId="p1" version={0} threads={{}} focus={focus} onFocusHandled={handled} />
        ) : (
          <MemoryScreen db={db} projectId="p1" version={0} limit={16000} userName="Ana" usedTokens={() => 0} focus={focus} onFocusHandled={handled} />
        )}
      </FrameHostProvider>
    );
    const { rerender } = render(draw(null));
    await tick();
    fireEvent.click(screen.getByRole("tab", { name: filterLabel }));
    expect(screen.queryByText(text)).toBeNull();

    rerender(draw({ id, n: 1 }));
    await tick();
    const row = screen.getByText(text).closest("[data-row-id]")!;
    expect(row.getAttribute("data-row-id")).toBe(id);
    expect(row.classList.contains("marked")).toBe(true);
    if (detail) expect(screen.getByText(detail)).toBeTruthy();
    expect(handled).toHaveBeenCalledTimes(1);

    // The frame clears the focus once handled; the mark stays its two seconds.
    rerender(draw(null));
    await tick(MARK_MS - 100);
    expect(row.classList.contains("marked")).toBe(true);
    await tick(200);
    expect(row.classList.contains("marked")).toBe(false);
    expect(handled).toHaveBeenCalledTimes(1);
  });
});
