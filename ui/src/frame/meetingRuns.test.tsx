import { act, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { renderFrame, TIMERS } from "../test/frameHarness";

beforeEach(() => {
  vi.useFakeTimers({ toFake: [...TIMERS] });
});

afterEach(() => {
  vi.useRealTimers();
});

const MEETING = { runId: "m1", title: "Junta · Revisión semanal", threadId: "h1", junta: true, projectId: "p1", agent: "claude" };

describe("meeting runs in the running work", () => {
  it("stay listed while the work view publishes its own runs, with their way back to the meeting", async () => {
    const { frame } = await renderFrame();
    const ids = () => frame.runs.getSnapshot().liveRuns.map((r) => r.runId);
    act(() => frame.runs.setMeetingRuns([MEETING]));
    act(() => frame.runs.setLiveRuns([{ runId: "r1", title: "Carrito", threadId: "t1", junta: false }]));
    expect(ids()).toEqual(["r1", "m1"]);
    act(() => frame.runs.setLiveRuns([]));
    expect(ids()).toEqual(["m1"]);

    act(() => frame.navigation.openScreen("decisions"));
    expect(screen.getByText("Trabajando en «Junta · Revisión semanal»")).toBeTruthy();
    expect(screen.getByRole("button", { name: "Ir a la junta" })).toBeTruthy();

    act(() => frame.runs.setMeetingRuns([]));
    expect(ids()).toEqual([]);
  });
});
