import { graphify } from "../graph/graphifyPreparation";
import { organizations } from "../session/orgStore";
import { act, fireEvent, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { IDENTITY } from "../test/fakeIpc";
import { flush, readyIpc, renderFrame, TIMERS } from "../test/frameHarness";
import { BackgroundJobs } from "../session/backgroundJobs";
import { readinessOf } from "../thread/workHost";

let jobs: BackgroundJobs | null = null;

beforeEach(() => {
  vi.useFakeTimers({ toFake: [...TIMERS] });
  vi.setSystemTime(new Date(2026, 2, 25, 9, 7, 0));
});

afterEach(() => {
  jobs?.stop();
  jobs = null;
  vi.useRealTimers();
});

const claudeReport = {
  agent: "claude",
  plan: "max",
  windows: [
    { id: "five_hour", scope: null, windowMins: 300, usedPercent: 40, resetsAt: null },
    { id: "seven_day", scope: null, windowMins: 10080, usedPercent: 100, resetsAt: null },
  ],
  error: null,
  sessionExpired: false,
  outdated: false,
  quotaUnavailable: false,
};

async function withUsage(
  ownKey = false,
  auth: Record<string, unknown> = { loggedIn: true, subscription: true, access: { state: "allowed", code: null } },
  report: Record<string, unknown> = claudeReport,
) {
  const ipc = readyIpc()
    .on("detect_agents", () => [
      { id: "claude", installed: true, enabled: true, capabilities: { sessionStatus: true, usage: true } },
      { id: "ollama", installed: true, enabled: true, capabilities: { sessionStatus: true, usage: true } },
    ])
    .on("agent_auth", () => auth)
    .on("agent_usage", ({ agent }) => (agent === "claude" ? report : { agent, plan: "local", windows: [] }))
    .on("agent_api_key_present", ({ agent }) => ownKey && agent === "claude");
  const rendered = await renderFrame(ipc);
  jobs = new BackgroundJobs(rendered.gate, rendered.settings, window, organizations, graphify);
  rendered.frame.attachJobs(jobs);
  jobs.start();
  await flush();
  await act(() => vi.advanceTimersByTimeAsync(0));
  return rendered;
}

describe("readiness from the held sign-in state", () => {
  it.each([
    ["signed out", { loggedIn: false, subscription: null }, false, "Claude no se lanzó: su CLI no tiene sesión. Conéctalo con tu suscripción en Agentes.", "No disponible ahora", false],
    ["billed by API", { loggedIn: true, subscription: false }, false, "Claude no se lanzó: su CLI usa una API key: cobraría por API. Reconéctalo con tu suscripción en Agentes.", "Cobraría por API: reconecta tu suscripción", true],
    ["billed by API with its own key", { loggedIn: true, subscription: false }, true, null, null, false],
    ["on its subscription", { loggedIn: true, subscription: true }, false, null, null, false],
  ])("%s", async (_name, auth, ownKey, reason, short, paidApi) => {
    const { frame } = await withUsage(ownKey, { ...auth, access: { state: "allowed", code: null } }, { ...claudeReport, windows: [] });
    expect(readinessOf(frame, "claude")).toEqual({ reason, short, paidApi });
  });
});

describe("quota in the window", () => {
  it("an exhausted agent is out of routing unless it runs on the account's own key", async () => {
    const { frame } = await withUsage();
    expect(readinessOf(frame, "claude").reason).toBe("Claude no se lanzó: llegó al límite de su cuota.");
    expect(frame.runs.quotaForSnapshot()).toEqual({
      quota: { claude: "5 h 40% · Semana 100%" },
      quotaPct: { claude: { pct: 100, label: "Semana" } },
    });
  });

  it("with an own key the exhausted agent still receives work", async () => {
    const { frame } = await withUsage(true);
    expect(readinessOf(frame, "claude").reason).toBeNull();
  });

  it("the agents' settings show each quota card and the time of the latest reading", async () => {
    const { frame, ipc, settings } = await withUsage();
    act(() => settings.updateAgent("ollama", { enabled: true }));
    act(() => frame.navigation.openSettings("models"));
    expect(screen.getByRole("button", { name: "Actualizar cuota · 9:07" })).toBeTruthy();
    // The first connected agent is shown first.
    const card = screen.getByLabelText("Cuota de Claude");
    expect(card.textContent).toContain("100% · Semana");
    expect(card.textContent).toContain("Te queda el 60 % · 5 h");
    fireEvent.click(within(screen.getByRole("navigation", { name: "Agentes" })).getByRole("button", { name: /^Ollama/ }));
    expect(screen.getByLabelText("Cuota de Ollama").textContent).toContain("Local · sin límite de cuota");

    const asked = ipc.callsOf("agent_usage").length;
    fireEvent.click(screen.getByRole("button", { name: "Volver a detectar" }));
    await act(() => vi.advanceTimersByTimeAsync(0));
    await flush();
    expect(ipc.callsOf("agent_usage").length).toBe(asked + 2);
    expect(ipc.callsOf("agent_usage").at(-1)?.identity).toEqual(IDENTITY);
  });
});
