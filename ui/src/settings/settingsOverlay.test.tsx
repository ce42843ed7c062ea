import { act, fireEvent, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { FakeTables } from "../test/fakeBackend";
import { USER } from "../test/fakeIpc";
import { flush, readyIpc, renderFrame, TIMERS } from "../test/frameHarness";
import { effectiveTab, filterGroups, PROJECT_GROUPS, SETTINGS_GROUPS } from "./settingsNav";

beforeEach(() => {
  vi.useFakeTimers({ toFake: [...TIMERS] });
});

afterEach(() => {
  vi.useRealTimers();
});

const tabsLeft = (query: string, groups = SETTINGS_GROUPS) => filterGroups(groups, query).flatMap((g) => g.tabs.map((t) => t.label));

describe("settings navigation rules", () => {
  it.each([
    ["ssh", ["Agentes y modelos", "Sistema"]],
    ["dornell", ["Equipos de agentes"]],
    ["zzz", []],
    // "Sistema" holds "tema" too.
    ["  TEMA ", ["Sistema", "Apariencia"]],
    ["conexión", ["Datos"]],
    ["", SETTINGS_GROUPS.flatMap((g) => g.tabs.map((t) => t.label))],
  ])("searching %j leaves %j", (query, labels) => {
    expect(tabsLeft(query)).toEqual(labels);
  });

  it("groups left without tabs disappear; the project scope searches its own tabs", () => {
    expect(filterGroups(SETTINGS_GROUPS, "ollama").map((g) => g.title)).toEqual(["Esta computadora"]);
    expect(tabsLeft("build", PROJECT_GROUPS)).toEqual(["Verificación"]);
  });

  it.each([
    ["p_verify", false, { tab: "general", project: false, frameTab: "general" }],
    ["p_verify", true, { tab: "p_verify", project: true, frameTab: null }],
    ["mcp", true, { tab: "tools", project: false, frameTab: null }],
    ["connectors", false, { tab: "tools", project: false, frameTab: null }],
    ["keys", true, { tab: "keys", project: false, frameTab: null }],
  ])("asking for %s with a project open: %s", (requested, projectOpen, expected) => {
    expect(effectiveTab(requested, projectOpen)).toEqual(expected);
  });
});

const PROJECTS = [
  { id: "p1", name: "Tienda", path: "/t", device_id: "d1" },
  { id: "p2", name: "Blog", path: "/b", device_id: "d1" },
];

async function settingsFrame() {
  const db = new FakeTables({ projects: PROJECTS });
  return renderFrame(readyIpc().on("db_request", db.handle));
}

const current = () => screen.getByRole("navigation", { name: "Secciones de ajustes" }).querySelector("[aria-current=page]")?.textContent;

describe("the settings screen", () => {
  it("a project tab without an open project shows the global General, and the frame's tab becomes general", async () => {
    const { frame } = await settingsFrame();
    act(() => frame.navigation.openSettings("p_verify"));
    expect(current()).toBe("General");
    expect(frame.navigation.getSnapshot().settingsTab).toBe("general");
    expect((screen.getByRole("button", { name: "Proyecto" }) as HTMLButtonElement).disabled).toBe(true);
    expect(screen.getByText("Abre un proyecto para configurarlo")).toBeTruthy();
  });

  it.each(["mcp", "connectors"])("%s shows Herramientas", async (tab) => {
    const { frame } = await settingsFrame();
    act(() => frame.navigation.openSettings(tab));
    expect(current()).toBe("Herramientas");
  });

  it("the search filters the tabs and says 'Sin resultados' when none is left", async () => {
    const { frame } = await settingsFrame();
    act(() => frame.navigation.openSettings("general"));
    const field = screen.getByRole("searchbox", { name: "Buscar ajustes" });
    fireEvent.change(field, { target: { value: "ssh" } });
    const nav = within(screen.getByRole("navigation", { name: "Secciones de ajustes" }));
    expect(nav.queryAllByRole("button", { name: /^(Agentes y modelos|Sistema|General)$/ }).map((b) => b.textContent)).toEqual([
      "Agentes y modelos",
      "Sistema",
    ]);
    fireEvent.change(field, { target: { value: "zzz" } });
    expect(nav.getByText("Sin resultados")).toBeTruthy();
  });

  it("project scope: banner, picker limited while a request runs, and 'Ver global'", async () => {
    const { frame } = await settingsFrame();
    act(() => frame.navigation.select({ project: { id: "p1", name: "Tienda" }, thread: null, generalChat: false }));
    act(() => frame.runs.setLiveRuns([{ runId: "r", title: "x", threadId: "t", junta: false, projectId: "p1", agent: null }]));
    act(() => frame.navigation.openSettings("p_verify"));
    expect(current()).toBe("Verificación");
    expect(screen.getByRole("searchbox", { name: "Buscar en el proyecto" })).toBeTruthy();
    const banner = screen.getByText(/^Solo aplica a/);
    expect(banner.textContent).toContain("Solo aplica a Tienda. Lo que no cambies aquí usa la configuración global.");
    const picker = screen.getByRole("combobox", { name: "Proyecto que configuras" });
    const options = within(picker).getAllByRole("option") as HTMLOptionElement[];
    expect(options.map((o) => [o.textContent, o.disabled])).toEqual([
      ["Tienda", false],
      ["Blog", true],
    ]);
    act(() => frame.runs.setLiveRuns([]));
    fireEvent.change(picker, { target: { value: "p2" } });
    expect(frame.navigation.getSnapshot().selection.project).toEqual({ id: "p2", name: "Blog" });
    expect(screen.getByText(/^Solo aplica a/).textContent).toContain("Blog");
    fireEvent.click(within(banner.closest("p")!).getByRole("button", { name: "Ver global" }));
    expect(frame.navigation.getSnapshot().settingsTab).toBe("general");
    expect(current()).toBe("General");
  });

  it("'Tema' 'Oscuro' applies at once and is there again at the next start", async () => {
    const first = await settingsFrame();
    act(() => first.frame.navigation.openSettings("appearance"));
    fireEvent.click(within(screen.getByRole("group", { name: "Tema" })).getByRole("button", { name: "Oscuro" }));
    expect(document.documentElement.dataset.theme).toBe("dark");
    expect(JSON.parse(window.localStorage.getItem(`savrun.settings.v2:${USER.id}`)!).theme).toBe("dark");
    first.view.unmount();
    document.documentElement.dataset.theme = "light";
    await settingsFrame();
    expect(document.documentElement.dataset.theme).toBe("dark");
  });

  it("'Ancho del chat' and the orchestrator's notes are stored at once", async () => {
    const { frame, settings } = await settingsFrame();
    act(() => frame.navigation.openSettings("appearance"));
    fireEvent.click(within(screen.getByRole("group", { name: "Ancho del chat" })).getByRole("button", { name: "Estrecho" }));
    expect(settings.settings.chatWidth).toBe("narrow");
    const notes = screen.getByRole("switch", { name: /Mostrar notas del orquestador/ }) as HTMLInputElement;
    const before = settings.settings.showRoutes;
    fireEvent.click(notes);
    expect(settings.settings.showRoutes).toBe(!before);
  });

  it("'Atajos de teclado' lists the shortcuts in order with the modifier's name", async () => {
    const { frame } = await settingsFrame();
    act(() => frame.navigation.openSettings("keys"));
    const lines = [...document.querySelectorAll(".shortcut-line")].map((l) => l.textContent);
    expect(lines).toEqual([
      "Enviar mensajeEnter",
      "Nueva líneaShift + Enter",
      "Asignar a un agente@",
      "Ir a Hilo / Decisiones / Memoria / Mapa de código / JuntasCtrl + 1…5",
      "Abrir ajustesCtrl + ,",
      "Paleta de comandos y búsqueda en tu historialCtrl + K",
      "Cambiar temaCtrl + Shift + L",
    ]);
  });

  it("'Equipos de agentes' shows the teams screen of the account", async () => {
    const { frame } = await settingsFrame();
    act(() => frame.navigation.openSettings("teams"));
    for (let i = 0; i < 5 && !screen.queryByText("Aún no tienes equipos"); i++) await flush();
    expect(screen.getByText("Aún no tienes equipos")).toBeTruthy();
    expect(screen.queryByText("Inicia sesión para ver tus equipos de agentes.")).toBeNull();
  });

  it("closing returns to the screen that was showing", async () => {
    const { frame } = await settingsFrame();
    act(() => frame.navigation.openScreen("pending"));
    act(() => frame.navigation.openSettings("keys"));
    fireEvent.click(screen.getByRole("button", { name: "Cerrar ajustes" }));
    expect(frame.navigation.getSnapshot().screen).toBe("pending");
  });
});

describe("Agentes y modelos", () => {
  it("shows the agents screen; a removal reaches the settings, the key map and detection", async () => {
    const caps = { install: true, update: true, login: true, logout: true, sessionStatus: true, usage: true, modelList: true, runMcp: true };
    const ipc = readyIpc()
      .on("detect_agents", () => ["claude", "codex"].map((id) => ({ id, installed: true, enabled: true, version: "1.0.0", capabilities: caps })))
      .on("agent_remove_plan", () => ({ savrun: [], uninstall: [], manual: null, installed: true }))
      .on("agent_remove", () => ({ uninstalled: false, warnings: [] }));
    const { frame, settings } = await renderFrame(ipc);
    act(() => frame.navigation.openSettings("models"));
    await flush();
    expect(screen.getByRole("combobox", { name: "Peticiones a la vez" })).toBeTruthy();
    expect(screen.getByRole("button", { name: "Agregar agente" })).toBeTruthy();
    const list = within(screen.getByRole("navigation", { name: "Agentes" }));
    expect(list.getAllByRole("button").map((b) => b.querySelector(".agents-row-name")?.textContent)).toEqual(["Claude", "Codex", "Antigravity"]);

    fireEvent.click(list.getByRole("button", { name: /^Codex/ }));
    fireEvent.click(within(screen.getByRole("region", { name: "Codex" })).getByRole("button", { name: "Quitar agente…" }));
    await flush();
    const keysAsked = ipc.callsOf("agent_api_key_present").length;
    const detections = ipc.callsOf("detect_agents").length;
    fireEvent.click(within(screen.getByRole("dialog", { name: "Quitar Codex" })).getByRole("button", { name: "Quitar de Savrun" }));
    await flush();
    expect(settings.settings.agents.codex).toMatchObject({ removed: true, enabled: false });
    expect(ipc.callsOf("agent_api_key_present").length).toBeGreaterThan(keysAsked);
    expect(ipc.callsOf("detect_agents").length).toBe(detections + 1);
    expect(list.queryByRole("button", { name: /^Codex/ })).toBeNull();
  });
});

