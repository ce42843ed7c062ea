import { graphify } from "../graph/graphifyPreparation";
import { organizations } from "../session/orgStore";
import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { AgentId } from "../base/agentCatalog";
import { AppFrame } from "../frame/AppFrame";
import { FrameProvider } from "../frame/FrameProvider";
import { FrameAgentAuth } from "./setupView";
import { BackgroundJobs } from "../session/backgroundJobs";
import { AutoJobs, followAutoJobs } from "../updates/backgroundJobsAuto";
import { Frame } from "../frame/frame";
import { SettingsStore } from "../session/settings";
import { firstRunMarkKey, StartGate } from "../session/startGate";
import { FakeIpc, IDENTITY, USER } from "../test/fakeIpc";
import { flush, readyIpc, TIMERS } from "../test/frameHarness";
import { COPIED_MS } from "./FirstRunScreens";

const MAIN: readonly AgentId[] = ["claude", "codex", "antigravity"];
const CAPS = { install: true, login: true, logout: true, sessionStatus: true };

let stops: Array<() => void> = [];
beforeEach(() => {
  vi.useFakeTimers({ toFake: [...TIMERS] });
  Object.defineProperty(navigator, "clipboard", { value: { writeText: vi.fn(async () => undefined) }, configurable: true });
});
afterEach(() => {
  for (const s of stops.splice(0)) s();
  vi.useRealTimers();
});

interface World {
  installed: Set<AgentId>;
  signedIn: Set<AgentId>;
}

/** A native side with the agents of `world`, answering installs only through the test's events. */
function nativeSide(world: World): FakeIpc {
  return readyIpc()
    .on("detect_agents", () =>
      (["claude", "codex", "antigravity", "ollama"] as const).map((id) => ({
        id,
        installed: world.installed.has(id),
        enabled: true,
        capabilities: CAPS,
      })),
    )
    .on("agent_auth", ({ agent }) => ({ loggedIn: world.signedIn.has(agent as AgentId), access: { state: "allowed" } }))
    .on("install_cli", () => null)
    .on("latest_agent_versions", () => [])
    .on("graph_install", () => null)
    .on("start_login", () => null)
    .on("cancel_login", () => null)
    .on("update_cli", () => ({}));
}

/** The whole frame as the application starts it, with the background jobs and automatic installs attached. */
async function start(ipc: FakeIpc, opts: { finished?: boolean; settings?: Record<string, unknown> } = {}) {
  if (opts.finished) window.localStorage.setItem(firstRunMarkKey(USER.id), "1");
  if (opts.settings) window.localStorage.setItem(`savrun.settings.v2:${USER.id}`, JSON.stringify(opts.settings));
  const settings = new SettingsStore(window.localStorage);
  const gate = new StartGate(ipc, settings, window.localStorage);
  const jobs = new BackgroundJobs(gate, settings, window, organizations, graphify);
  jobs.start();
  const frame = new Frame(gate, settings, window.localStorage);
  frame.attachJobs(jobs);
  const autoJobs = {
    gate,
    settings,
    auto: new AutoJobs(gate.calls, window.localStorage, () => false),
    workUnderWay: () => false,
    afterUpdate: () => undefined,
  };
  frame.attachAutoJobs(autoJobs);
  stops.push(followAutoJobs(autoJobs), () => jobs.stop());
  render(<AppFrame gate={gate} settings={settings} frame={frame} />);
  await flush();
  return { gate, jobs, frame, settings };
}

const row = (name: string) => screen.getByRole("listitem", { name });
const statusOf = (name: string) => row(name).getAttribute("data-status");
const continueButton = () => screen.getByRole("button", { name: "Continuar" }) as HTMLButtonElement;
const emit = (ipc: FakeIpc, event: "install-output" | "install-done", agent: AgentId, text: string, identity = IDENTITY) =>
  act(() => ipc.emit(event, { identity, agent, text }));

describe("first-run set-up", () => {
  it("everything installed and signed in settles at once and ends on all agents connected", async () => {
    const world = { installed: new Set<AgentId>(MAIN), signedIn: new Set<AgentId>(MAIN) };
    await start(nativeSide(world), { settings: { globalSetup: { aplicado: true } } });
    expect(screen.getByRole("heading", { name: "Preparando tu entorno" })).toBeTruthy();
    expect(screen.getByText("4 de 4 listos")).toBeTruthy();
    expect(screen.getByText("Todo preparado")).toBeTruthy();
    expect(continueButton().disabled).toBe(false);
    fireEvent.click(continueButton());
    expect(screen.getByRole("heading", { name: "Tu equipo está listo" })).toBeTruthy();
    expect(screen.getByText("Todos tus agentes están conectados. Ya pueden trabajar juntos.")).toBeTruthy();
    expect(screen.queryByRole("button", { name: "Conectar después" })).toBeNull();
  });

  it("installs a missing agent with progress on the 700 ms tick, then offers to connect it", async () => {
    const world = { installed: new Set<AgentId>(["codex", "antigravity"]), signedIn: new Set<AgentId>() };
    const ipc = nativeSide(world);
    await start(ipc);
    expect(ipc.callsOf("install_cli")).toEqual([{ agent: "claude", identity: IDENTITY }]);
    expect(statusOf("Claude")).toBe("preparing");
    expect(within(row("Claude")).getByText("Descargando · 0%")).toBeTruthy();
    await flush(700 * 13);
    expect(within(row("Claude")).getByText(/^Descargando · [1-9]\d?%$/)).toBeTruthy();
    expect(continueButton().disabled).toBe(true);

    world.installed.add("claude");
    emit(ipc, "install-done", "claude", "ok");
    await flush();
    expect(statusOf("Claude")).toBe("ready");
    expect(within(row("Claude")).getByText("Listo para conectar")).toBeTruthy();
    expect(continueButton().disabled).toBe(false);
  });

  it("events of another account do not reach the items", async () => {
    const world = { installed: new Set<AgentId>(["codex", "antigravity"]), signedIn: new Set<AgentId>() };
    const ipc = nativeSide(world);
    await start(ipc);
    emit(ipc, "install-done", "claude", "ok", { ...IDENTITY, generation: 99 });
    await flush();
    expect(statusOf("Claude")).toBe("preparing");
  });

  it("a failed install is an error row with its reason, copied for support, unless the program is found anyway", async () => {
    const world = { installed: new Set<AgentId>(["codex", "antigravity"]), signedIn: new Set<AgentId>() };
    const ipc = nativeSide(world).on("install_cli", () => Promise.reject("npm ERR! code ENOSPC"));
    const { gate } = await start(ipc);
    expect(statusOf("Claude")).toBe("error");
    expect(screen.getByText("1 necesita atención")).toBeTruthy();
    fireEvent.click(within(row("Claude")).getByRole("button", { name: "Ver detalle" }));
    expect(within(row("Claude")).getByText("Tu equipo no tiene espacio suficiente. Libera un poco y vuelve a intentarlo.")).toBeTruthy();
    await act(async () => fireEvent.click(within(row("Claude")).getByRole("button", { name: "Copiar detalle" })));
    expect(navigator.clipboard.writeText).toHaveBeenCalledWith(
      "Claude: Tu equipo no tiene espacio suficiente. Libera un poco y vuelve a intentarlo.\nnpm ERR! code ENOSPC",
    );
    expect(within(row("Claude")).getByRole("button", { name: "Copiado ✓" })).toBeTruthy();
    await flush(COPIED_MS - 1);
    expect(within(row("Claude")).getByRole("button", { name: "Copiado ✓" })).toBeTruthy();
    await flush(1);
    expect(within(row("Claude")).getByRole("button", { name: "Copiar detalle" })).toBeTruthy();

    // The program turns out to be there after all: no error row.
    world.installed.add("claude");
    await act(() => gate.detectAgents());
    await flush();
    expect(statusOf("Claude")).not.toBe("error");
  });

  it("the optional local models and an Antigravity left to a manual install never block Continuar", async () => {
    const world = { installed: new Set<AgentId>(["claude", "codex"]), signedIn: new Set<AgentId>() };
    await start(nativeSide(world));
    expect(statusOf("Modelos locales")).toBe("offered");
    expect(statusOf("Antigravity")).toBe("manual");
    expect(continueButton().disabled).toBe(false);
    fireEvent.click(within(row("Modelos locales")).getByRole("button", { name: "Ahora no" }));
    expect(statusOf("Modelos locales")).toBe("skipped");
    expect(window.localStorage.getItem("savrun.arranque.ollama")).toBe("skip");
    expect(continueButton().disabled).toBe(false);
  });

  it("adding the local models installs Ollama in the dialog, which ends with Cerrar and no sign-in", async () => {
    const world = { installed: new Set<AgentId>(MAIN), signedIn: new Set<AgentId>() };
    const ipc = nativeSide(world);
    const { frame } = await start(ipc);
    fireEvent.click(within(row("Modelos locales")).getByRole("button", { name: "Agregar" }));
    await flush();
    expect(screen.getByRole("heading", { name: "Instalar Ollama" })).toBeTruthy();
    expect(ipc.callsOf("install_cli").at(-1)).toEqual({ agent: "ollama", identity: IDENTITY });
    world.installed.add("ollama");
    emit(ipc, "install-output", "ollama", ">>> Install complete.");
    emit(ipc, "install-done", "ollama", "ok");
    const authBefore = ipc.callsOf("agent_auth").length;
    fireEvent.click(screen.getByText("Cerrar", { selector: ".dialog-buttons button" }));
    await flush();
    expect(screen.queryByRole("heading", { name: "Instalar Ollama" })).toBeNull();
    expect(statusOf("Modelos locales")).toBe("already");
    expect(ipc.callsOf("start_login")).toEqual([]);
    // Detection found it, so its state is read as for any new agent, never the connect flow's forced check.
    expect(ipc.callsOf("agent_auth").slice(authBefore).some((c) => c.agent === "ollama" && c.force)).toBe(false);
    expect(frame.signIn.getSnapshot().signingIn).toBeNull();
  });

  it("an install that ends well offers Iniciar sesión, which opens the agent's sign-in once detection finds it", async () => {
    const world = { installed: new Set<AgentId>(["claude", "antigravity"]), signedIn: new Set<AgentId>() };
    const ipc = nativeSide(world).on("install_cli", () => Promise.reject("sin red"));
    const { frame } = await start(ipc);
    ipc.on("install_cli", () => null);
    act(() => frame.signIn.openInstall("codex"));
    await flush();
    world.installed.add("codex");
    emit(ipc, "install-done", "codex", "ok");
    expect(screen.getByText("✓ Listo. Ahora inicia sesión para usar Codex.")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Iniciar sesión" }));
    await flush();
    expect(screen.queryByRole("heading", { name: "Instalar Codex" })).toBeNull();
    expect(screen.getByRole("dialog", { name: "Conectar Codex" })).toBeTruthy();
    expect(statusOf("Codex")).toBe("connecting");
  });

  it("connecting an agent opens its sign-in; the 8,000 ms poll finds it signed in and the row says so", async () => {
    const world = { installed: new Set<AgentId>(MAIN), signedIn: new Set<AgentId>() };
    const ipc = nativeSide(world);
    await start(ipc);
    await act(async () => fireEvent.click(within(row("Codex")).getByRole("button", { name: "Conectar" })));
    await flush();
    expect(statusOf("Codex")).toBe("connecting");
    expect(screen.getByRole("dialog", { name: "Conectar Codex" })).toBeTruthy();
    world.signedIn.add("codex");
    await flush(8000);
    await flush(1200);
    await flush();
    expect(screen.queryByRole("dialog", { name: "Conectar Codex" })).toBeNull();
    expect(statusOf("Codex")).toBe("connected");
    expect(within(row("Codex")).getByText("Usará tu suscripción")).toBeTruthy();
  });
});

describe("floating set-up card", () => {
  it("Seguir en segundo plano leaves the card; No volver a mostrar keeps it closed while later installs run", async () => {
    const world = { installed: new Set<AgentId>(["codex", "antigravity"]), signedIn: new Set<AgentId>() };
    const ipc = nativeSide(world);
    const { frame, settings, gate } = await start(ipc);
    fireEvent.click(screen.getByRole("button", { name: "Seguir en segundo plano" }));
    await flush();
    const card = screen.getByRole("complementary", { name: "Preparación de agentes" });
    expect(within(card).getByText("Preparando agentes")).toBeTruthy();
    expect(within(card).queryByRole("button", { name: "No volver a mostrar" })).toBeNull();

    world.installed.add("claude");
    emit(ipc, "install-done", "claude", "ok");
    await flush();
    expect(within(card).getByText("Tu equipo está listo")).toBeTruthy();
    fireEvent.click(within(card).getByRole("button", { name: "No volver a mostrar" }));
    expect(settings.settings.hideSetupCard).toBe(true);
    expect(screen.queryByRole("complementary", { name: "Preparación de agentes" })).toBeNull();

    // A later automatic install (a retried one) does not bring it back.
    world.installed.delete("codex");
    window.localStorage.removeItem("savrun.autoinstall.v1");
    await act(() => gate.detectAgents());
    await act(async () => void frame.setup.retry("codex"));
    await flush();
    expect(frame.autoJobs!.auto.jobsOf(IDENTITY).codex?.kind).toBe("installing");
    expect(screen.queryByRole("complementary", { name: "Preparación de agentes" })).toBeNull();
  });

  it.each<[string, AgentId[], string, string]>([
    ["still preparing", ["codex", "antigravity"], "Ver detalles", "Preparando tu entorno"],
    ["all ready", [...MAIN], "Ver mi equipo", "Tu equipo está listo"],
  ])("%s: the card's button brings back the set-up flow at its stage", async (_name, installed, button, heading) => {
    const world = { installed: new Set<AgentId>(installed), signedIn: new Set<AgentId>(MAIN) };
    await start(nativeSide(world));
    fireEvent.click(screen.getByRole("button", { name: "Seguir en segundo plano" }));
    await flush();
    fireEvent.click(within(screen.getByRole("complementary", { name: "Preparación de agentes" })).getByRole("button", { name: button }));
    await flush();
    expect(screen.getByRole("heading", { name: heading })).toBeTruthy();
    expect(screen.queryByRole("complementary", { name: "Preparación de agentes" })).toBeNull();
  });

  it("opens by itself when an automatic install starts after the first run", async () => {
    const world = { installed: new Set<AgentId>(["codex", "antigravity"]), signedIn: new Set<AgentId>() };
    await start(nativeSide(world), { finished: true });
    expect(screen.getByRole("complementary", { name: "Preparación de agentes" })).toBeTruthy();
  });
});

describe("sign-in controls in the frame", () => {
  it("Antigravity owned by another account: a take-over declined in the confirmation makes no native call, an accepted one does", async () => {
    const world = { installed: new Set<AgentId>(MAIN), signedIn: new Set<AgentId>() };
    const ipc = nativeSide(world)
      .on("agent_auth", ({ agent }) =>
        agent === "antigravity"
          ? { loggedIn: null, access: { state: "restricted", code: "AGY_OWNER_REQUIRED", reason: "otra cuenta" } }
          : { loggedIn: true, access: { state: "allowed" } },
      )
      .on("agy_take_over", () => Promise.reject("[AGY_TAKEOVER_FAILED] Cierra Antigravity"));
    const { frame } = await start(ipc, { finished: true });
    render(
      <FrameProvider value={frame}>
        <FrameAgentAuth agent="antigravity" />
      </FrameProvider>,
    );
    await flush();
    const controls = document.querySelector('[data-agent="antigravity"]') as HTMLElement;
    expect(within(controls).getByText("Acceso restringido")).toBeTruthy();
    fireEvent.click(within(controls).getByRole("button", { name: "Desconectar y conectar la mía" }));
    await flush();
    fireEvent.click(screen.getByRole("button", { name: "Cancelar" }));
    await flush();
    expect(ipc.callsOf("agy_take_over")).toEqual([]);

    fireEvent.click(within(controls).getByRole("button", { name: "Conectar la mía" }));
    await flush();
    fireEvent.click(screen.getByRole("button", { name: "Desconectar y conectar" }));
    await flush();
    expect(ipc.callsOf("agy_take_over")).toHaveLength(1);
    expect(screen.getByRole("heading", { name: "No se pudo cambiar la cuenta de Antigravity" })).toBeTruthy();
  });
});
