import { act, fireEvent, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { IDENTITY } from "../test/fakeIpc";
import { flush, readyIpc, renderFrame, TIMERS } from "../test/frameHarness";
import { readinessOf } from "../thread/workHost";

beforeEach(() => {
  vi.useFakeTimers({ toFake: [...TIMERS] });
  vi.setSystemTime(new Date(2026, 2, 25, 12, 0, 0));
});

afterEach(() => {
  vi.useRealTimers();
});

const runOf = (day: number, input: number, output: number) => ({
  agent: "codex",
  created_at: new Date(2026, 2, day, 10).toISOString(),
  input_tokens: input,
  output_tokens: output,
});

async function codexCapped(runs: unknown[], limit = 1_000_000) {
  window.localStorage.setItem(`savrun.settings.v2:${IDENTITY.userId}`, JSON.stringify({ agents: { codex: { apiLimit: limit } } }));
  const ipc = readyIpc()
    .on("agent_api_key_present", ({ agent }) => agent === "codex")
    .on("db_request", () => runs);
  return renderFrame(ipc);
}

const WARNING = "Llevas el 85 % de tu tope de consumo de Codex este mes.";
const REACHED =
  "Codex alcanzó tu tope de consumo (1,200,000 de 1,000,000 tokens) y no recibe trabajo hasta el mes siguiente o hasta que lo subas.";

describe("spending notice", () => {
  it("loads the month's runs from the first of the month for the current identity", async () => {
    const { ipc } = await codexCapped([]);
    const { req } = ipc.callsOf("db_request")[0]!;
    expect(req.identity).toEqual(IDENTITY);
    expect(req.query).toContain(`created_at=gte.${encodeURIComponent(new Date(2026, 2, 1).toISOString())}`);
  });

  it("at 80 % the warning shows; Ver en Agentes opens the agents' settings", async () => {
    const { frame } = await codexCapped([runOf(3, 600_000, 250_000)]);
    expect(screen.getByText(WARNING)).toBeTruthy();
    expect(frame.runs.cappedAgents()).toEqual([]);
    fireEvent.click(screen.getByRole("button", { name: "Ver en Agentes" }));
    expect(frame.navigation.getSnapshot()).toMatchObject({ screen: "settings", settingsTab: "models" });
  });

  it("at 100 % the agent is capped, receives no new work, and the notice is an alert", async () => {
    const { frame } = await codexCapped([runOf(3, 900_000, 300_000)]);
    expect(screen.getByRole("alert").textContent).toContain(REACHED);
    expect(frame.runs.cappedAgents()).toEqual(["codex"]);

    // Runs started during the session count as well.
    act(() => frame.spending.addStartedRuns([runOf(24, 1, 1)]));
    expect(frame.spending.getSnapshot().runs).toHaveLength(2);
  });

  it("a notice dismissed this month comes back next month", async () => {
    // March's runs, and one of April's that keeps April at the same 85 %.
    const april = { ...runOf(1, 850_000, 0), created_at: new Date(2026, 3, 2).toISOString() };
    await codexCapped([runOf(3, 600_000, 250_000), april]);
    fireEvent.click(screen.getByRole("button", { name: "Ahora no" }));
    expect(screen.queryByText(WARNING)).toBeNull();

    vi.setSystemTime(new Date(2026, 3, 10, 9));
    await flush();
    // The next redraw reads the new month.
    act(() => screen.getByRole("button", { name: "Equipos de agentes" }).click());
    expect(screen.getByText(WARNING)).toBeTruthy();
  });

  it("without an own key there is no notice", async () => {
    window.localStorage.setItem(`savrun.settings.v2:${IDENTITY.userId}`, JSON.stringify({ agents: { codex: { apiLimit: 1000 } } }));
    const ipc = readyIpc().on("db_request", () => [runOf(3, 900_000, 300_000)]);
    await renderFrame(ipc);
    expect(screen.queryByText(/tope de consumo/)).toBeNull();
  });

  it("when the last run ends the month's runs are read again: a dismissed warning comes back once the cap is reached", async () => {
    let runs = [runOf(3, 600_000, 250_000)];
    window.localStorage.setItem(`savrun.settings.v2:${IDENTITY.userId}`, JSON.stringify({ agents: { codex: { apiLimit: 1_000_000 } } }));
    const ipc = readyIpc()
      .on("agent_api_key_present", ({ agent }) => agent === "codex")
      .on("db_request", () => runs);
    const { frame } = await renderFrame(ipc);
    fireEvent.click(screen.getByRole("button", { name: "Ahora no" }));
    expect(screen.queryByText(WARNING)).toBeNull();

    runs = [runOf(3, 600_000, 250_000), runOf(24, 300_000, 50_000)];
    act(() => frame.runs.setLiveRuns([{ runId: "r1", title: "Tarea", threadId: "t1", junta: false }]));
    // While the run works the list is not read again, and a new read keeps the old list until it answers.
    expect(frame.spending.getSnapshot().runs).toHaveLength(1);
    act(() => frame.runs.setLiveRuns([]));
    await flush();
    expect(frame.spending.getSnapshot().runs).toHaveLength(2);
    expect(screen.getByRole("alert").textContent).toContain("Codex alcanzó tu tope de consumo (1,200,000 de 1,000,000 tokens)");
    expect(frame.runs.cappedAgents()).toEqual(["codex"]);
    expect(readinessOf(frame, "codex").short).toBe("Tope de consumo alcanzado");
  });
});
