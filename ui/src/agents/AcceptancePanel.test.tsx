import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { deferred, FakeIpc, IDENTITY, signedInCalls } from "../test/fakeIpc";
import { AcceptancePanel } from "./AcceptancePanel";

const settle = () => act(async () => void (await Promise.resolve()));
const MISSING = "La aceptación local solo está disponible en compilaciones de desarrollo para macOS";
const MISMATCH = "El resultado no corresponde a este intento o a esta cuenta. Revisa los prerrequisitos antes de reintentar.";
const CONTRACT = "El resultado no cumple el contrato de confirmación. Revisa los prerrequisitos antes de reintentar.";

const status = (over: Record<string, unknown> = {}) => ({
  identity: IDENTITY,
  agent: "kimi",
  available: false,
  reason: MISSING,
  operational: false,
  ...over,
});

async function show(ipc: FakeIpc, installed = true) {
  const view = render(
    <AcceptancePanel agent="kimi" installed={installed} identity={IDENTITY} calls={signedInCalls(ipc)} newId={() => "a-1"} />,
  );
  await settle();
  const panel = within(screen.getByRole("region", { name: "Validación local" }));
  const row = (label: string) => within(panel.getByRole("group", { name: label }));
  const disabled = (name: string) => panel.getByRole("button", { name }).hasAttribute("disabled");
  return { view, panel, row, disabled };
}

describe("candidate acceptance panel", () => {
  it("on this platform: a block in row 1, the harness's reason, and both runs disabled", async () => {
    const ipc = new FakeIpc().on("candidate_acceptance_status", () => status());
    const { panel, row, disabled } = await show(ipc);
    expect(ipc.callsOf("candidate_acceptance_status")).toEqual([{ agent: "kimi", identity: IDENTITY }]);
    expect(row("1. Prerrequisitos").getByText("Hay un bloqueo. Revisa el diagnóstico.")).toBeTruthy();
    expect(panel.getByText(MISSING)).toBeTruthy();
    expect([disabled("Iniciar conexión personal"), disabled("Ejecutar consulta temporal")]).toEqual([true, true]);
    expect(disabled("Revisar prerrequisitos")).toBe(false);
  });

  it.each([
    ["another agent", status({ agent: "grok" })],
    ["another generation", status({ identity: { ...IDENTITY, generation: IDENTITY.generation + 1 } })],
    ["an operational harness", status({ operational: true })],
    ["no availability", status({ available: "sí" })],
  ])("a status for %s is rejected", async (_, answer) => {
    const ipc = new FakeIpc().on("candidate_acceptance_status", () => answer);
    const { panel, row } = await show(ipc);
    expect(panel.getByRole("status").textContent).toBe(MISMATCH);
    expect(row("1. Prerrequisitos").getByText("Revisión pendiente.")).toBeTruthy();
  });

  const confirmation = { authenticationVerified: true, responseNonEmpty: true, endTurn: true };
  const result = (over: Record<string, unknown>) => ({
    identity: IDENTITY,
    acceptanceId: "a-1",
    success: true,
    cancelled: false,
    detail: "",
    queryConfirmation: confirmation,
    ...over,
  });

  it.each([
    ["without endTurn", "query", result({ queryConfirmation: { ...confirmation, endTurn: false } }), CONTRACT],
    ["success and cancelled at once", "query", result({ cancelled: true }), CONTRACT],
    ["a login carrying a confirmation", "login", result({}), CONTRACT],
    ["another attempt", "query", result({ acceptanceId: "a-2" }), MISMATCH],
    ["a confirmed query", "query", result({}), "Consulta temporal terminada. Aceptación completa pendiente."],
    ["a login", "login", result({ queryConfirmation: null, detail: "ok" }), "Conexión personal terminada. Aceptación completa pendiente. ok"],
  ] as const)("a run's result %s", async (_, action, answer, message) => {
    const ipc = new FakeIpc()
      .on("candidate_acceptance_status", () => status({ available: true, reason: "Arnés local disponible" }))
      .on("candidate_acceptance_start", () => answer);
    const { panel, row } = await show(ipc);
    fireEvent.click(panel.getByRole("button", { name: action === "query" ? "Ejecutar consulta temporal" : "Iniciar conexión personal" }));
    await settle();
    expect(ipc.callsOf("candidate_acceptance_start")).toEqual([{ agent: "kimi", acceptanceId: "a-1", action, identity: IDENTITY }]);
    expect(panel.getByRole("status").textContent).toBe(message);
    const confirmed = message.startsWith("Consulta temporal terminada");
    expect(row("3. Consulta de prueba").queryByText("Respuesta no vacía y turno completo (end_turn).") !== null).toBe(confirmed);
  });

  it("without the program nothing can start, even with an available harness", async () => {
    const ipc = new FakeIpc().on("candidate_acceptance_status", () => status({ available: true }));
    const { panel, disabled } = await show(ipc, false);
    expect(panel.getByText("Falta instalar el CLI por tu cuenta. Esta validación no lo instala automáticamente.")).toBeTruthy();
    expect(disabled("Ejecutar consulta temporal")).toBe(true);
  });

  it("leaving the panel while a run goes on cancels it", async () => {
    const run = deferred();
    const ipc = new FakeIpc()
      .on("candidate_acceptance_status", () => status({ available: true }))
      .on("candidate_acceptance_start", () => run.promise)
      .on("candidate_acceptance_cancel", () => true);
    const { panel, view } = await show(ipc);
    fireEvent.click(panel.getByRole("button", { name: "Ejecutar consulta temporal" }));
    await settle();
    expect(panel.getByRole("button", { name: "Detener validación" })).toBeTruthy();
    view.unmount();
    await settle();
    expect(ipc.callsOf("candidate_acceptance_cancel")).toEqual([{ acceptanceId: "a-1", identity: IDENTITY }]);
  });
});
