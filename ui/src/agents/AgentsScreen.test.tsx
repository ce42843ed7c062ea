import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { useState } from "react";
import { describe, expect, it, vi } from "vitest";
import { deferred, FakeIpc, IDENTITY, signedInCalls } from "../test/fakeIpc";
import { FrameHostProvider } from "../base/frameHost";
import { stubFrameHost } from "../test/frameHostStub";
import { AGENT_IDS, agentsById, type AgentId, type AgentInfo } from "../base/agentCatalog";
import type { AutoJobState } from "../base/autoJobState";
import { defaultAgentSettings, type AgentSettings } from "../session/agentSettings";
import { AgentsScreen, type AgentsScreenProps } from "./AgentsScreen";
import { OwnKeyStore } from "./ownKeys";

const settle = () => act(async () => void (await Promise.resolve()));

const ALL = { install: true, update: true, login: true, logout: true, sessionStatus: true, usage: true, modelList: true, runMcp: true };
const info = (id: AgentId, installed: boolean, extra: Partial<AgentInfo> = {}): AgentInfo => ({
  id,
  installed,
  enabled: true,
  version: installed ? "1.0.0" : null,
  capabilities: ALL,
  ...extra,
});
const SIGNED_IN = { loggedIn: true, subscription: true, access: { state: "allowed" } };

interface Setup {
  agents: AgentInfo[];
  enabled?: AgentId[];
  auth?: Partial<Record<AgentId, Record<string, unknown>>>;
  jobs?: Partial<Record<AgentId, AutoJobState>>;
  latest?: Partial<Record<string, string>>;
  ipc?: FakeIpc;
  props?: Partial<AgentsScreenProps>;
}

function show(s: Setup) {
  const ipc = (s.ipc ?? new FakeIpc()).on("agent_api_key_present", () => false);
  const calls = signedInCalls(ipc);
  const keys = new OwnKeyStore(calls);
  const spies = { refresh: vi.fn(), openExternal: vi.fn(), onUpdate: vi.fn(), keysRefresh: vi.spyOn(keys, "refresh") };
  const settingsSeen: {
    current: Record<AgentId, AgentSettings> | null;
    favourites: string[];
    setAuth: (auth: Partial<Record<AgentId, Record<string, unknown>>>) => void;
  } = { current: null, favourites: [], setAuth: () => undefined };
  function Harness() {
    const [settings, setSettings] = useState(() => {
      const out = {} as Record<AgentId, AgentSettings>;
      for (const id of AGENT_IDS) out[id] = { ...defaultAgentSettings(id), ...(s.enabled?.includes(id) ? { enabled: true } : {}) };
      return out;
    });
    const [favourites, setFavourites] = useState<string[]>([]);
    const [auth, setAuth] = useState(s.auth ?? {});
    settingsSeen.setAuth = setAuth;
    settingsSeen.current = settings;
    settingsSeen.favourites = favourites;
    return (
      <AgentsScreen
        identity={IDENTITY}
        email="ana.lopez92@ejemplo.mx"
        agents={agentsById(s.agents)}
        detected
        settings={settings}
        favourites={favourites}
        auth={auth}
        usage={{}}
        jobs={s.jobs ?? {}}
        latest={s.latest ?? {}}
        working={[]}
        capped={[]}
        keys={keys}
        runs={[]}
        calls={calls}
        listModels={(agent) => calls.call("agent_models", { agent, identity: IDENTITY }, { unbound: true })}
        openExternal={spies.openExternal}
        updateAgent={(agent, patch) => setSettings((all) => ({ ...all, [agent]: { ...all[agent], ...patch } }))}
        onOwnKeyChange={() => undefined}
        onFavourites={setFavourites}
        onRefresh={spies.refresh}
        onUpdate={spies.onUpdate}
        {...s.props}
      />
    );
  }
  const host = stubFrameHost(() => IDENTITY, { openExternal: spies.openExternal });
  render(
    <FrameHostProvider value={host}>
      <Harness />
    </FrameHostProvider>,
  );
  const list = () => within(screen.getByRole("navigation", { name: "Agentes" }));
  const select = (name: string) => fireEvent.click(list().getByRole("button", { name: new RegExp(`^${name}`) }));
  const detail = (name: string) => {
    select(name);
    return within(screen.getByRole("region", { name }));
  };
  return { ipc, spies, settingsSeen, list, select, detail };
}

describe("agents screen: installation", () => {
  it.each([
    ["queued", { kind: "queued" } as AutoJobState, "En espera de instalarse"],
    ["installing", { kind: "installing", line: "…" } as AutoJobState, "Instalando…"],
  ])("an automatic install %s disables the button as «Instalando…»", (_, job, rowText) => {
    const { detail, list } = show({ agents: [info("codex", false)], jobs: { codex: job } });
    const button = detail("Codex").getByRole("button", { name: "Instalando…" });
    expect(button.hasAttribute("disabled")).toBe(true);
    expect(list().getByRole("button", { name: /^Codex/ }).textContent).toContain(rowText);
  });

  it("Mistral Vibe not installed: its download text and an install button", () => {
    const { detail } = show({ agents: [info("vibe", false)], enabled: ["vibe"], props: {} });
    const vibe = detail("Mistral Vibe");
    expect(
      vibe.getByText("Mistral Vibe se descarga de su sitio oficial (unos 60 MB) y Savrun verifica su suma de seguridad antes de instalarlo."),
    ).toBeTruthy();
    expect(vibe.getByRole("button", { name: "Instalar Mistral Vibe" }).getAttribute("title")).toBe("Instala el CLI vibe-acp con su instalador oficial");
  });

  it("Qwen Code without Node.js: «Descargar Node.js» and no install button", () => {
    const { detail, spies } = show({ agents: [info("qwen", false)], enabled: ["qwen"] });
    const qwen = detail("Qwen Code");
    expect(qwen.queryByRole("button", { name: /^Instalar/ })).toBeNull();
    fireEvent.click(qwen.getByRole("button", { name: "Descargar Node.js" }));
    expect(spies.openExternal).toHaveBeenCalledWith(expect.stringMatching(/^https:\/\/nodejs\.org\//));
  });

  it("Qwen Code whose pinned version npm cannot give: npm's reason in Spanish, nothing to download or install", () => {
    const reason =
      "[SETUP_NPX_VERSION_UNAVAILABLE] Qwen Code 0.25.3 no está disponible: No se encontró la versión @qwen-code/qwen-code@0.25.3 en el registro de npm";
    const { detail } = show({
      agents: [info("qwen", false, { path: "/usr/bin/npx", unavailableReason: reason, capabilities: { ...ALL, install: false } })],
      enabled: ["qwen"],
    });
    const qwen = detail("Qwen Code");
    expect(qwen.getByText("Qwen Code 0.25.3 no está disponible: No se encontró la versión @qwen-code/qwen-code@0.25.3 en el registro de npm")).toBeTruthy();
    expect(qwen.queryByRole("button", { name: "Descargar Node.js" })).toBeNull();
    expect(qwen.queryByRole("button", { name: /^Instalar/ })).toBeNull();
  });

  it.each([
    ["installed", true, "Si ya no vas a usar Claude, puedes quitarlo de Savrun o también desinstalarlo."],
    ["not installed", false, "Si ya no vas a usar Claude, puedes quitarlo de Savrun."],
  ])("the removal card of an agent %s offers only what can be done", (_, installed, text) => {
    const { detail } = show({ agents: [info("claude", installed)], enabled: ["claude"] });
    expect(detail("Claude").getByText(text)).toBeTruthy();
  });

  it("«Instalar» without an install dialog opens the add-agent dialog on its install step", async () => {
    const ipc = new FakeIpc().on("install_cli", () => null);
    const onInstall = vi.fn();
    const first = show({ agents: [info("opencode", false)], enabled: ["opencode"], ipc });
    fireEvent.click(first.detail("OpenCode").getByRole("button", { name: "Instalar OpenCode" }));
    expect(within(screen.getByRole("dialog", { name: "Agregar agente" })).getByText("La instalación sigue aunque cierres esta ventana.")).toBeTruthy();
    document.body.innerHTML = "";
    const second = show({ agents: [info("opencode", false)], enabled: ["opencode"], props: { onInstall } });
    fireEvent.click(second.detail("OpenCode").getByRole("button", { name: "Instalar OpenCode" }));
    expect(onInstall).toHaveBeenCalledWith("opencode");
  });
});

describe("agents screen: versions", () => {
  it.each([
    ["ollama", "Ollama", "0.12.3", "0.12.4", "Ollama se actualiza desde su app", false],
    ["qwen", "Qwen Code", "Qwen Code 0.25.3", "0.26.0", "Savrun fija la versión de Qwen Code; se actualiza con una versión de Savrun", false],
    ["claude", "Claude", "2.0.14 (Claude Code)", "2.0.15", null, true],
    ["codex", "Codex", "0.47.0", "0.47.0", null, true],
  ] as const)("%s at %s with %s published", (id, name, version, latest, note, updateButton) => {
    const { detail } = show({ agents: [info(id, true, { version })], enabled: [id], latest: { [id]: latest } });
    const d = detail(name);
    const newer = latest !== "0.47.0";
    expect(d.queryByText(`Nueva versión ${latest}`) !== null).toBe(newer);
    if (note) expect(d.getByText(new RegExp(note)).textContent).toContain(` · ${note}`);
    else expect(d.queryByText(/se actualiza/)).toBeNull();
    expect(d.queryByRole("button", { name: "Actualizar" }) !== null).toBe(updateButton);
  });

  it("«Actualizar» runs the forced update; the outcome shows beside the version", () => {
    const { detail, spies } = show({
      agents: [info("claude", true, { version: "2.0.15 (Claude Code)" })],
      jobs: { claude: { kind: "updated", version: "2.0.15" } },
    });
    fireEvent.click(detail("Claude").getByRole("button", { name: "Actualizar" }));
    expect(spies.onUpdate).toHaveBeenCalledWith("claude");
    expect(detail("Claude").getByText(/actualizado a 2\.0\.15/)).toBeTruthy();
  });
});

describe("agents screen: removal", () => {
  it("after a removal the agent is removed and disabled, the selection cleared and the keys read again", async () => {
    const ipc = new FakeIpc()
      .on("agent_remove_plan", () => ({ savrun: [], uninstall: [], manual: null, installed: true }))
      .on("agent_remove", () => ({ uninstalled: false, warnings: [] }));
    const { select, detail, list, settingsSeen, spies } = show({ agents: [info("claude", true), info("codex", true)], ipc });
    select("Codex");
    fireEvent.click(detail("Codex").getByRole("button", { name: "Quitar agente…" }));
    await settle();
    fireEvent.click(within(screen.getByRole("dialog", { name: "Quitar Codex" })).getByRole("button", { name: "Quitar de Savrun" }));
    await settle();
    expect(ipc.callsOf("agent_remove")).toEqual([{ agent: "codex", uninstall: false, identity: IDENTITY }]);
    expect(settingsSeen.current!.codex).toMatchObject({ removed: true, enabled: false });
    expect(spies.keysRefresh).toHaveBeenCalled();
    expect(spies.refresh).toHaveBeenCalled();
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(list().queryByRole("button", { name: /^Codex/ })).toBeNull();
    expect(screen.getByRole("region", { name: "Claude" })).toBeTruthy();
  });

  it("an agent disabled by detection offers no removal", () => {
    const { detail } = show({ agents: [info("claude", true, { enabled: false })] });
    expect(detail("Claude").queryByRole("button", { name: "Quitar agente…" })).toBeNull();
  });
});

describe("agents screen: the list", () => {
  it("groups connected agents first and picks the first connected one", () => {
    const { list } = show({
      agents: [info("claude", true), info("codex", true), info("antigravity", false), info("ollama", true)],
      enabled: ["ollama"],
      auth: { codex: SIGNED_IN, ollama: { loggedIn: true, access: { state: "allowed" } } },
    });
    const group = (name: string) => within(list().getByRole("group", { name })).getAllByRole("button").map((b) => b.textContent);
    expect(group("Conectados")).toEqual(["CodexDisponible · v1.0.0", "OllamaDisponible · v1.0.0"]);
    expect(group("Por conectar")).toEqual(["ClaudeRevisando sesión… · v1.0.0", "AntigravityNo instalado"]);
    expect(screen.getByRole("region", { name: "Codex" })).toBeTruthy();
  });

  it("candidates show the acceptance panel in place of the sign-in", async () => {
    const ipc = new FakeIpc().on("candidate_acceptance_status", () => ({
      identity: IDENTITY,
      agent: "kimi",
      available: false,
      reason: "La aceptación local solo está disponible en compilaciones de desarrollo para macOS",
      operational: false,
    }));
    const renderAuth = vi.fn(() => <span>sesión</span>);
    const { select, detail } = show({
      agents: [info("claude", true), { id: "kimi", installed: true, enabled: false, unavailableReason: "bloqueado", capabilities: {} }],
      ipc,
      props: { renderAuth },
    });
    select("Kimi Code");
    await settle();
    expect(detail("Kimi Code").getByRole("region", { name: "Validación local" })).toBeTruthy();
    expect(detail("Kimi Code").queryByText("sesión")).toBeNull();
    expect(renderAuth).toHaveBeenCalledWith("claude");
    expect(detail("Kimi Code").getByText("Hay un bloqueo. Revisa el diagnóstico.")).toBeTruthy();
  });
});

describe("agents screen: Modelos", () => {
  const MODELS = [
    { id: "", label: "Automático", desc: "El predeterminado de tu plan" },
    { id: "claude-opus-4", label: "Opus", desc: "El más capaz" },
    { id: "claude-sonnet-4", label: "Sonnet", desc: "Equilibrado" },
  ];

  it("searches, stars and remembers the default model", async () => {
    const ipc = new FakeIpc().on("agent_models", () => MODELS);
    const { detail, settingsSeen } = show({ agents: [info("claude", true)], auth: { claude: SIGNED_IN }, ipc });
    await settle();
    const card = within(detail("Claude").getByRole("region", { name: "Modelos de Claude" }));
    expect(card.getByText("3 modelos")).toBeTruthy();
    const rows = () => card.getAllByRole("listitem").map((li) => li.querySelector(".models-pick")!.textContent);
    expect(rows()).toEqual(["Automático", "claude-opus-4 Opus", "claude-sonnet-4 Sonnet"]);
    expect(within(card.getAllByRole("listitem")[0]!).getByText("Predeterminado")).toBeTruthy();

    fireEvent.change(card.getByLabelText("Buscar modelo"), { target: { value: "son" } });
    expect(rows()).toEqual(["claude-sonnet-4 Sonnet"]);
    fireEvent.change(card.getByLabelText("Buscar modelo"), { target: { value: "xyz" } });
    expect(card.getByText("Sin resultados para «xyz»")).toBeTruthy();
    fireEvent.change(card.getByLabelText("Buscar modelo"), { target: { value: "" } });

    fireEvent.click(card.getByRole("button", { name: "Marcar como favorito: claude-sonnet-4" }));
    expect(settingsSeen.favourites).toEqual(["claude:claude-sonnet-4"]);
    expect(rows()[0]).toBe("claude-sonnet-4 Sonnet");

    fireEvent.click(card.getByRole("button", { name: /^claude-opus-4/ }));
    expect(settingsSeen.current!.claude.model).toBe("claude-opus-4");
    expect(within(card.getAllByRole("listitem")[2]!).getByText("Predeterminado")).toBeTruthy();
    expect(ipc.callsOf("agent_models")).toEqual([{ agent: "claude", identity: IDENTITY }]);
  });

  it.each([
    ["signed out", { ...SIGNED_IN, loggedIn: false }, "Necesitas una sesión activa."],
    ["billing by API", { ...SIGNED_IN, subscription: false }, "Necesitas una sesión activa."],
  ])("%s: no list is asked and Reintentar stays disabled", (_, auth, text) => {
    const ipc = new FakeIpc().on("agent_models", () => MODELS);
    const { detail } = show({ agents: [info("claude", true)], auth: { claude: auth }, ipc });
    const card = within(detail("Claude").getByRole("region", { name: "Modelos de Claude" }));
    expect(card.getByText(text)).toBeTruthy();
    expect(card.getByRole("button", { name: "Reintentar" }).hasAttribute("disabled")).toBe(true);
    expect(ipc.callsOf("agent_models")).toEqual([]);
  });

  it("a failed list shows the error and Reintentar asks again", async () => {
    let fail = true;
    const ipc = new FakeIpc().on("agent_models", () => {
      if (fail) throw "tiempo agotado";
      return MODELS;
    });
    const { detail } = show({ agents: [info("codex", true)], auth: { codex: SIGNED_IN }, ipc });
    await settle();
    const card = within(detail("Codex").getByRole("region", { name: "Modelos de Codex" }));
    expect(card.getByText("tiempo agotado")).toBeTruthy();
    fail = false;
    fireEvent.click(card.getByRole("button", { name: "Reintentar" }));
    await settle();
    expect(card.getByText("3 modelos")).toBeTruthy();
  });

  it("an answer that arrives after the agent was signed out is dropped; signing in again asks anew", async () => {
    const answers = [deferred(), deferred()];
    let asked = 0;
    const ipc = new FakeIpc().on("agent_models", () => answers[asked++]!.promise);
    const { detail, settingsSeen } = show({ agents: [info("claude", true)], auth: { claude: SIGNED_IN }, ipc });
    await settle();
    const card = () => within(detail("Claude").getByRole("region", { name: "Modelos de Claude" }));
    expect(card().getByText("Cargando modelos…")).toBeTruthy();
    act(() => settingsSeen.setAuth({ claude: { ...SIGNED_IN, loggedIn: false } }));
    await act(async () => answers[0]!.resolve(MODELS));
    expect(card().getByText("Necesitas una sesión activa.")).toBeTruthy();

    act(() => settingsSeen.setAuth({ claude: SIGNED_IN }));
    await settle();
    expect(ipc.callsOf("agent_models")).toHaveLength(2);
    expect(card().getByText("Cargando modelos…")).toBeTruthy();
    await act(async () => answers[1]!.resolve(MODELS.slice(0, 1)));
    expect(card().getByText("1 modelo")).toBeTruthy();
  });
});
