import { graphify } from "../graph/graphifyPreparation";
import { organizations } from "../session/orgStore";
import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { AgentId } from "../base/agentCatalog";
import type { ConfirmOptions } from "../base/confirm";
import { BackgroundJobs } from "../session/backgroundJobs";
import { SettingsStore } from "../session/settings";
import { StartGate } from "../session/startGate";
import { FakeIpc, IDENTITY, signedInStatus } from "../test/fakeIpc";
import { AgentAuthControls, type AuthActions } from "./AgentAuthControls";
import { agentStatusLine, type StatusFacts } from "../base/agentStatus";
import { LOGOUT_UNCONFIRMED, SignInFlows, TAKE_OVER_OWNED } from "./signInFlows";

const CAPS = { login: true, logout: true, sessionStatus: true, usage: true };
const OWNED = { state: "restricted", code: "AGY_OWNER_REQUIRED", reason: "[AGY_OWNER_REQUIRED] otra cuenta" };

let jobs: BackgroundJobs | null = null;
beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  jobs?.stop();
  jobs = null;
  vi.useRealTimers();
});

async function setup(ipc: FakeIpc, answerConfirm = true) {
  ipc
    .on("account_status", () => signedInStatus())
    .on("cancel_all_runs", () => null)
    .on("db_status", () => ({ configured: true, host: "h", error: null }))
    .on("chat_dir", () => "/chats")
    .on("agent_usage", () => ({}))
    .on("detect_agents", () =>
      (["claude", "antigravity"] as const).map((id) => ({ id, installed: true, enabled: true, capabilities: CAPS })),
    );
  const settings = new SettingsStore(window.localStorage);
  const gate = new StartGate(ipc, settings, window.localStorage);
  jobs = new BackgroundJobs(gate, settings, window, organizations, graphify);
  jobs.start();
  const asked: ConfirmOptions[] = [];
  const errors: string[] = [];
  const j = jobs;
  const flows = new SignInFlows({
    calls: gate.calls,
    jobs: () => j,
    confirmAction: async (o) => {
      asked.push(o);
      return answerConfirm;
    },
    showError: (t) => errors.push(t),
    clearError: () => undefined,
    detectAgents: () => gate.detectAgents(),
  });
  await gate.start();
  await vi.advanceTimersByTimeAsync(0);
  return { gate, jobs: j, flows, asked, errors };
}

describe("Antigravity take-over", () => {
  it("declined in the confirmation makes no native call", async () => {
    const ipc = new FakeIpc().on("agent_auth", () => ({ loggedIn: null, access: OWNED })).on("agy_take_over", () => null);
    const { flows, asked } = await setup(ipc, false);
    expect(await flows.takeOver()).toBeNull();
    expect(asked[0]).toMatchObject({ title: "Desconectar y conectar la mía", message: TAKE_OVER_OWNED, danger: true });
    expect(ipc.callsOf("agy_take_over")).toEqual([]);
  });

  it("accepted: takes over, counts the take-over and opens the sign-in with a fresh state", async () => {
    let owned = true;
    const ipc = new FakeIpc()
      .on("agent_auth", () => (owned ? { loggedIn: null, access: OWNED } : { loggedIn: false, access: { state: "allowed" } }))
      .on("agy_take_over", () => {
        owned = false;
        return null;
      });
    const { flows, jobs } = await setup(ipc);
    expect(await flows.takeOver()).toBeNull();
    expect(ipc.callsOf("agy_take_over")).toHaveLength(1);
    expect(jobs.antigravityGeneration).toBe(1);
    expect(flows.getSnapshot().signingIn).toBe("antigravity");
  });

  it("a refused take-over shows the reason in the bar and in a notice", async () => {
    const ipc = new FakeIpc()
      .on("agent_auth", () => ({ loggedIn: null, access: OWNED }))
      .on("agy_take_over", () => Promise.reject("[AGY_TAKEOVER_FAILED] Antigravity sigue abierto"));
    const { flows, errors, asked } = await setup(ipc);
    const failed = await flows.takeOver();
    expect(errors.at(-1)).toBe(`No se pudo cambiar la cuenta de Antigravity: ${failed}`);
    expect(asked.at(-1)).toMatchObject({ title: "No se pudo cambiar la cuenta de Antigravity", info: true, confirmLabel: "Entendido" });
    expect(flows.getSnapshot().signingIn).toBeNull();
  });
});

describe("connect", () => {
  it.each<[string, Record<string, unknown>, string | null]>([
    ["allowed opens the dialog", { loggedIn: false, access: { state: "allowed" } }, null],
    [
      "owned by another account gives the access text",
      { loggedIn: null, access: OWNED },
      "Antigravity está conectado con otra cuenta de Savrun en este equipo. Puedes desconectarlo y conectar el tuyo.",
    ],
  ])("%s", async (_name, answer, failure) => {
    const ipc = new FakeIpc().on("agent_auth", () => answer);
    const { flows } = await setup(ipc);
    expect(await flows.connect("antigravity")).toBe(failure);
    expect(flows.getSnapshot().signingIn).toBe(failure === null ? "antigravity" : null);
    expect(ipc.callsOf("agent_auth").at(-1)).toMatchObject({ agent: "antigravity", force: true });
  });
});

describe("logout", () => {
  it.each<[string, () => unknown, Record<string, unknown>, string | null]>([
    ["confirmed by the status", () => null, { loggedIn: false }, null],
    [
      "reported done while still signed in, with the status detail",
      () => null,
      { loggedIn: true, detail: "La credencial sigue en uso" },
      "No se pudo desconectar Antigravity: La credencial sigue en uso",
    ],
    ["reported done while still signed in, no detail", () => null, { loggedIn: true }, `No se pudo desconectar Antigravity: ${LOGOUT_UNCONFIRMED}`],
    ["refused by the native side", () => Promise.reject("sin permiso"), { loggedIn: true }, "No se pudo desconectar Antigravity: sin permiso"],
  ])("%s", async (_name, logout, after, failure) => {
    let loggedOut = false;
    const ipc = new FakeIpc()
      .on("agent_auth", () => (loggedOut ? { access: { state: "allowed" }, ...after } : { loggedIn: true, access: { state: "allowed" } }))
      .on("logout_agent", () => {
        loggedOut = true;
        return logout();
      });
    const { flows, errors, jobs } = await setup(ipc);
    expect(await flows.logout("antigravity")).toBe(failure);
    if (failure) expect(errors.at(-1)).toBe(failure);
    if (!failure) expect(jobs.getSnapshot().usage.antigravity?.error).toBe("Sin sesión");
    // The pause is released whatever happened.
    expect(jobs.pauseAgent("antigravity")).toBe(true);
  });

  it("a status answer begun before the sign-out is not applied after it", async () => {
    let resolveOld: (v: unknown) => void = () => undefined;
    let n = 0;
    const ipc = new FakeIpc()
      .on("agent_auth", () => {
        n++;
        if (n === 3) return new Promise((r) => (resolveOld = r));
        return n < 3 ? { loggedIn: true, access: { state: "allowed" } } : { loggedIn: false, access: { state: "allowed" } };
      })
      .on("logout_agent", () => null);
    const { flows, jobs } = await setup(ipc);
    void jobs.refreshAuth(["antigravity"], false);
    await vi.advanceTimersByTimeAsync(0);
    expect(await flows.logout("antigravity")).toBeNull();
    resolveOld({ loggedIn: true, access: { state: "allowed" } });
    await vi.advanceTimersByTimeAsync(0);
    expect(jobs.authOf("antigravity")?.loggedIn).toBe(false);
  });
});

/** An enabled agent with nothing in its way. */
const QUIET = { enabled: true, paused: false, working: false, capReached: false, noQuota: false, job: undefined };

describe("status line", () => {
  const facts = (over: Partial<StatusFacts>): StatusFacts => ({
    agent: "claude",
    info: { id: "claude", installed: true, enabled: true, capabilities: { ...CAPS, install: true, update: true } },
    auth: { loggedIn: true, access: { state: "allowed" } },
    ...QUIET,
    ...over,
  });
  const notInstalled = { id: "claude" as AgentId, installed: false, enabled: true, capabilities: { install: true } };
  it.each<[string, Partial<StatusFacts>, string, string]>([
    ["available", {}, "Disponible", "ok"],
    ["Antigravity owned elsewhere", { agent: "antigravity", auth: { loggedIn: null, access: OWNED } }, "Acceso restringido", "error"],
    ["platform off", { info: { id: "claude", installed: true, enabled: false } }, "Acceso restringido", "error"],
    ["storage error", { auth: { access: { state: "storageError", code: "PROFILE_BUSY" } } }, "Error de almacenamiento", "error"],
    ["not detected yet", { info: undefined }, "Detectando…", "warning"],
    ["working", { working: true, noQuota: true }, "Trabajando", "ok"],
    ["updating", { job: { kind: "updating" } }, "Actualizando…", "warning"],
    ["installing", { info: notInstalled, job: { kind: "installing", line: "" } }, "Instalando…", "warning"],
    ["queued", { info: notInstalled, job: { kind: "queued" } }, "En espera de instalarse", "warning"],
    ["not installed", { info: notInstalled }, "No instalado", "off"],
    ["no answer yet", { auth: undefined }, "Revisando sesión…", "warning"],
    ["answer without a verdict", { auth: { loggedIn: null, access: { state: "allowed" } } }, "Sesión sin confirmar", "warning"],
    ["signed out", { auth: { loggedIn: false } }, "Sin sesión", "error"],
    ["API-key agent signed out", { agent: "qwen", auth: { loggedIn: false } }, "Falta API key", "error"],
    ["paid API", { auth: { loggedIn: true, subscription: false } }, "Con API key", "error"],
    ["cap reached", { capReached: true }, "Tope de consumo alcanzado", "error"],
    ["paused", { paused: true }, "En pausa", "off"],
    ["quota used up", { noQuota: true }, "Sin cuota", "error"],
    ["switched off", { enabled: false, noQuota: true }, "Desactivado", "off"],
  ])("%s", (_name, over, status, tone) => {
    expect(agentStatusLine(facts(over))).toMatchObject({ status, tone });
  });
});

describe("sign-in controls", () => {
  const actions = (over: Partial<AuthActions> = {}): AuthActions => ({
    connect: vi.fn(async () => null),
    takeOver: vi.fn(async () => null),
    adopt: vi.fn(async () => null),
    logout: vi.fn(async () => null),
    confirmAction: vi.fn(async () => true),
    busy: () => null,
    ...over,
  });
  const base = { info: { id: "antigravity" as AgentId, installed: true, enabled: true, capabilities: CAPS }, ...QUIET };

  it("Antigravity owned by another account offers its take-over buttons, and both run it", async () => {
    const a = actions();
    render(<AgentAuthControls agent="antigravity" facts={{ ...base, auth: { loggedIn: null, access: OWNED } }} actions={a} />);
    expect(screen.getByText("Acceso restringido")).toBeTruthy();
    expect(screen.queryByRole("button", { name: "Usar esta sesión" })).toBeNull();
    expect(screen.queryByRole("button", { name: "Conectar" })).toBeNull();
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Desconectar y conectar la mía" })));
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Conectar la mía" })));
    expect(a.takeOver).toHaveBeenCalledTimes(2);
  });

  it("a failed disconnection becomes the agent's note; a declined one runs nothing", async () => {
    const a = actions({ logout: vi.fn(async () => "No se pudo desconectar Claude: ocupado") });
    const facts = { ...base, info: { ...base.info, id: "claude" as AgentId }, auth: { loggedIn: true, method: "claude.ai", plan: "Max" } };
    const { rerender } = render(<AgentAuthControls agent="claude" facts={facts} actions={a} />);
    expect(screen.getByText("claude.ai · Max")).toBeTruthy();
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Desconectar" })));
    expect(a.confirmAction).toHaveBeenCalledWith(expect.objectContaining({ title: "¿Desconectar Claude?", confirmLabel: "Desconectar" }));
    expect(screen.getByText("No se pudo desconectar Claude: ocupado")).toBeTruthy();

    const declined = actions({ confirmAction: vi.fn(async () => false) });
    rerender(<AgentAuthControls agent="claude" facts={{ ...facts, auth: { ...facts.auth } }} actions={declined} />);
    expect(screen.queryByText("No se pudo desconectar Claude: ocupado")).toBeNull();
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Desconectar" })));
    expect(declined.logout).not.toHaveBeenCalled();
  });

  it("signed out shows the banner with Conectar", async () => {
    const a = actions();
    const facts = { ...base, info: { ...base.info, id: "codex" as AgentId }, auth: { loggedIn: false } };
    render(<AgentAuthControls agent="codex" facts={facts} actions={a} />);
    expect(screen.getByText("Sin sesión de Codex")).toBeTruthy();
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Conectar" })));
    expect(a.connect).toHaveBeenCalledWith("codex");
  });
});

it("the identity the flows act for is the one the calls carry", async () => {
  const ipc = new FakeIpc().on("agent_auth", () => ({ loggedIn: false, access: { state: "allowed" } }));
  await (await setup(ipc)).flows.connect("claude");
  expect(ipc.callsOf("agent_auth").at(-1)).toMatchObject({ identity: IDENTITY });
});
