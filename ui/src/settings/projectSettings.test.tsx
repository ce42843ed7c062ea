import { act, fireEvent, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { FakeTables } from "../test/fakeBackend";
import { readyIpc, renderFrame, flush, TIMERS } from "../test/frameHarness";
import { TERMINAL_EXPLANATION_ROWS } from "../test/terminalExplanations";
import { testSettings } from "../test/threadHost";
import { briefDraftPrompt, gitRow, parseShots, savedName, shotsText, verifyList, withTerminalException } from "./projectSettingsRules";

beforeEach(() => {
  vi.useFakeTimers({ toFake: [...TIMERS] });
});
afterEach(() => {
  vi.useRealTimers();
});

describe("project settings rules", () => {
  it("a name of spaces keeps the old one; verification lines are trimmed and empty ones dropped", () => {
    expect(savedName("   ", "Tienda")).toBe("Tienda");
    expect(savedName("  Nueva ", "Tienda")).toBe("Nueva");
    expect(verifyList(" npm test \n\n npm run build ")).toEqual(["npm test", "npm run build"]);
  });

  it.each([
    ["| /x", [{ name: "Captura", target: "/x" }]],
    ["Inicio", [{ name: "Inicio", target: "" }]],
    [" Ajustes | clic: Menú > Configuración \n\n", [{ name: "Ajustes", target: "clic: Menú > Configuración" }]],
    ["a | b | c", [{ name: "a", target: "b | c" }]],
  ])("the screen line %j", (text, shots) => {
    expect(parseShots(text)).toEqual(shots);
  });

  it("shows stored screens as lines", () => {
    expect(shotsText([{ name: "Inicio", target: "" }, { name: "Menú", target: "/m" }])).toBe("Inicio\nMenú | /m");
  });

  it.each([
    [{ state: "ready", info: { repo: false, branch: null, main: null, changed: 0 } }, { description: "", value: "—", changed: null }],
    [{ state: "ready", info: { repo: true, branch: "main", main: "main", changed: 3 } }, { description: "Principal: main", value: "main", changed: 3 }],
    [{ state: "ready", info: { repo: true, branch: null, main: null, changed: 0 } }, { description: "", value: "(sin rama)", changed: null }],
    [{ state: "failed", error: "[GIT_CONFIG_REFUSED] x" }, { description: "[GIT_CONFIG_REFUSED] x", value: "Bloqueada", changed: null }],
    [{ state: "loading" }, { description: "Consultando repositorio…", value: "…", changed: null }],
  ] as const)("the Git row %#", (git, row) => {
    expect(gitRow(git)).toEqual(row);
  });

  it("the brief draft's prompt has its fixed lines and the project's parts", () => {
    const prompt = briefDraftPrompt({
      name: "Tienda",
      brief: "  Vende cosas  ",
      memory: [{ kind: "hecho", text: "Usa Postgres" }],
      decisions: [
        { code: "D-1", title: "React", status: "vigente" },
        { code: "D-2", title: "Vue", status: "reemplazada" },
      ],
    });
    const lines = prompt.split("\n");
    expect(lines.slice(0, 4).join(" ")).toContain("Eres el redactor del brief de un proyecto en Savrun.");
    expect(lines[4]).toBe("");
    expect(lines[5]).toBe("Reglas:");
    expect(lines[8]).toBe("  Objetivo actual, Convenciones.");
    expect(lines.slice(13)).toEqual(["", "# Proyecto: Tienda", "", "# Brief actual", "Vende cosas", "", "# Memoria del proyecto", "- [hecho] Usa Postgres", "", "# Decisiones vigentes", "- D-1: React"]);
    expect(briefDraftPrompt({ name: "x", brief: " ", memory: [], decisions: [] }).split("\n").slice(-8)).toEqual([
      "# Brief actual",
      "(vacío)",
      "",
      "# Memoria del proyecto",
      "(vacía)",
      "",
      "# Decisiones vigentes",
      "(ninguna)",
    ]);
  });
});

describe("terminal exceptions", () => {
  const base = testSettings({ projectTerminal: { p1: { claude: "network", codex: "network" }, p2: { claude: "project" } } });
  it.each([
    ["a level is stored beside the others", "p1", "claude", "project", { p1: { claude: "project", codex: "network" }, p2: { claude: "project" } }],
    ["removing one keeps the other agent's", "p1", "claude", null, { p1: { codex: "network" }, p2: { claude: "project" } }],
    ["removing the last drops the project", "p2", "claude", null, { p1: { claude: "network", codex: "network" } }],
    ["removing one that is not there changes nothing", "p3", "codex", null, base.projectTerminal],
  ] as const)("%s", (_name, project, agent, level, expected) => {
    expect(withTerminalException(base, project, agent, level).projectTerminal).toEqual(expected);
  });
});

const PROJECTS = [{ id: "p1", name: "Tienda", path: "/t", device_id: "d1", brief: "Vende", verify_commands: ["npm test"] }];

async function projectFrame(more: (ipc: ReturnType<typeof readyIpc>) => void = () => undefined) {
  const db = new FakeTables({ projects: PROJECTS });
  const ipc = readyIpc().on("db_request", db.handle).on("git_info", () => ({ repo: true, branch: "main", main: "main", changed: 3 }));
  more(ipc);
  const view = await renderFrame(ipc);
  await act(async () => view.frame.lists.reload());
  act(() => view.frame.navigation.select({ project: { id: "p1", name: "Tienda" }, thread: null, generalChat: false }));
  return { ...view, db };
}

describe("project settings in the window", () => {
  it("General: a name of spaces saves the previous name; the Git card shows the branch and the uncommitted count", async () => {
    const { frame, db } = await projectFrame();
    act(() => frame.navigation.openSettings("p_general"));
    await flush();
    expect(screen.getByTestId("git-branch").textContent).toBe("main · 3 sin commit");
    fireEvent.change(screen.getByRole("textbox", { name: "Nombre" }), { target: { value: "   " } });
    fireEvent.change(screen.getByRole("textbox", { name: "Brief del proyecto" }), { target: { value: "" } });
    fireEvent.click(screen.getByRole("button", { name: "Guardar proyecto" }));
    await flush();
    expect(db.tables.projects![0]).toMatchObject({ name: "Tienda", brief: "" });
    expect(screen.getByText("Guardado")).toBeTruthy();
  });

  it("saving while a request runs is refused with its message", async () => {
    const { frame } = await projectFrame();
    act(() => frame.navigation.openSettings("p_verify"));
    fireEvent.change(screen.getByRole("textbox", { name: "Comandos de verificación" }), { target: { value: "npm run lint" } });
    act(() => frame.runs.setLiveRuns([{ runId: "r", title: "x", threadId: "t", junta: false, projectId: "p1", agent: null }]));
    fireEvent.click(screen.getByRole("button", { name: "Guardar verificación" }));
    await flush();
    // The thread's side cards behind the settings may show their own alerts.
    expect(screen.getAllByRole("alert").map((a) => a.textContent)).toContain(
      "Espera a que termine la petición para configurar el proyecto.",
    );
  });

  it("Verificación: saves the cleaned list and shows it; the availability check says blocked", async () => {
    const { frame, db, ipc } = await projectFrame((ipc) =>
      ipc.on("capture_preview", () => ({ ok: false, blocked: true, captures: [], errors: ["Ejecución bloqueada: …"], log: "", durationMs: 0 })),
    );
    act(() => frame.navigation.openSettings("p_verify"));
    const area = screen.getByRole("textbox", { name: "Comandos de verificación" }) as HTMLTextAreaElement;
    expect(area.value).toBe("npm test");
    fireEvent.change(area, { target: { value: " npm test \n\n npm run build " } });
    fireEvent.click(screen.getByRole("button", { name: "Guardar verificación" }));
    await flush();
    expect(db.tables.projects![0]!.verify_commands).toEqual(["npm test", "npm run build"]);
    expect(area.value).toBe("npm test\nnpm run build");

    fireEvent.change(screen.getByRole("textbox", { name: "Pantallas" }), { target: { value: "| /x" } });
    expect(frame.settings.getSnapshot().projectPreview.p1).toMatchObject({ shots: [{ name: "Captura", target: "/x" }] });
    fireEvent.click(screen.getByRole("button", { name: "Comprobar disponibilidad" }));
    await flush();
    expect(screen.getByText("Bloqueada · revisión visual pendiente")).toBeTruthy();
    expect(screen.getByText("Ejecución bloqueada: …")).toBeTruthy();
    const req = ipc.callsOf("capture_preview")[0]!.req;
    expect(req).toMatchObject({ dir: "/t", command: "npm run dev", mode: "web", shots: [{ name: "Captura", target: "/x" }] });
    expect(req.identity).toBeTruthy();
  });

  it("a failed availability call shows as blocked with its error", async () => {
    const { frame } = await projectFrame((ipc) =>
      ipc.on("capture_preview", () => {
        throw "[IDENTITY_CHANGED] La cuenta cambió; operación invalidada";
      }),
    );
    act(() => frame.navigation.openSettings("p_verify"));
    fireEvent.click(screen.getByRole("button", { name: "Comprobar disponibilidad" }));
    await flush();
    expect(screen.getByText("Bloqueada · revisión visual pendiente")).toBeTruthy();
  });
});

describe("project environment, code map and terminal", () => {
  it("Entorno de trabajo: says whether the set-up was applied and opens the wizard for this project, not with unsaved changes", async () => {
    const { frame, settings } = await projectFrame();
    const opened: string[] = [];
    frame.dialogs.projectSetupHandler = (id) => opened.push(id);
    act(() => frame.navigation.openSettings("p_general"));
    await flush();
    expect(screen.getByText("Elige usos, agentes y una propuesta de brief para este proyecto.")).toBeTruthy();
    const open = screen.getByRole("button", { name: "Configurar entorno" }) as HTMLButtonElement;
    fireEvent.click(open);
    expect(opened).toEqual(["p1"]);

    fireEvent.change(screen.getByRole("textbox", { name: "Brief del proyecto" }), { target: { value: "Otra cosa" } });
    expect(open.disabled).toBe(true);
    expect(open.title).toBe("Guarda los cambios del proyecto antes de abrir el asistente");
    fireEvent.change(screen.getByRole("textbox", { name: "Brief del proyecto" }), { target: { value: "Vende" } });
    expect(open.disabled).toBe(false);
    expect(open.title).toBe("");

    act(() => frame.runs.setLiveRuns([{ runId: "r", title: "x", threadId: "t", junta: false, projectId: "p1", agent: null }]));
    expect(open.disabled).toBe(true);

    act(() => settings.update({ projectSetup: { p1: { usos: ["software"], prioridad: "equilibrio", aplicado: true, team: [], general: false } } }));
    expect(screen.getByText("Configurado. Puedes revisar los usos, agentes y reglas.")).toBeTruthy();
  });

  it("Configurar entorno opens the wizard over the project; the code-map section shows the project's map", async () => {
    const { frame, settings } = await projectFrame((ipc) =>
      ipc.on("graph_status", () => ({ available: true, mcp: true, exists: true, path: "/x", nodes: 12, edges: 3, files: 4, updated: null, error: null })),
    );
    act(() => frame.navigation.openSettings("p_general"));
    await flush();
    fireEvent.click(screen.getByRole("button", { name: "Configurar entorno" }));
    await flush();
    expect(frame.dialogs.getSnapshot().projectSetupTarget).toMatchObject({ projectId: "p1", threadId: null });
    expect(screen.getByRole("dialog", { name: "Configurar entorno" })).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Omitir por ahora" }));
    await flush();
    expect(frame.dialogs.getSnapshot().projectSetupOpen).toBe(false);
    const card = screen.getByRole("region", { name: "Mapa del código" });
    expect(within(card).getByText("12 nodos · 4 archivos")).toBeTruthy();
    act(() => settings.update({ codeGraph: false }));
    expect(within(card).getByText("Desactivado en Ajustes → Sistema.")).toBeTruthy();
  });

  it("Terminal en este proyecto: one selector per installed agent with a terminal; the first option removes the exception", async () => {
    const { frame, gate, settings } = await projectFrame((ipc) =>
      ipc.on("detect_agents", () => [
        { id: "claude", installed: true, enabled: true },
        { id: "codex", installed: true, enabled: true },
        { id: "antigravity", installed: true, enabled: true },
      ]),
    );
    await act(() => gate.detectAgents());
    act(() => settings.update((s) => ({ agents: { ...s.agents, claude: { ...s.agents.claude, terminal: "project" } } })));
    act(() => frame.navigation.openSettings("p_verify"));
    expect(screen.queryByRole("combobox", { name: "Terminal de Antigravity en este proyecto" })).toBeNull();

    const codex = screen.getByRole("combobox", { name: "Terminal de Codex en este proyecto" }) as HTMLSelectElement;
    expect([...codex.options].map((o) => o.textContent)).toEqual(["Como en Agentes y modelos (en el proyecto)", "En el proyecto", "Con red y SSH"]);

    const claude = screen.getByRole("combobox", { name: "Terminal de Claude en este proyecto" }) as HTMLSelectElement;
    expect([...claude.options].map((o) => o.textContent)).toEqual(["Como en Agentes y modelos (en el proyecto)", "Sin terminal", "En el proyecto", "Con red y SSH"]);
    expect(screen.queryByText("Excepción de este proyecto")).toBeNull();

    fireEvent.change(claude, { target: { value: "none" } });
    expect(settings.settings.projectTerminal).toEqual({ p1: { claude: "none" } });
    expect(claude.value).toBe("none");
    expect(screen.getByText("Excepción de este proyecto")).toBeTruthy();

    fireEvent.change(claude, { target: { value: "" } });
    expect(settings.settings.projectTerminal).toEqual({});
    expect(screen.queryByText("Excepción de este proyecto")).toBeNull();
  });
});

describe("Terminal en este proyecto: what each agent's terminal enforces", () => {
  const everyAgent = TERMINAL_EXPLANATION_ROWS.map(([id]) => ({ id, installed: true, enabled: true }));
  it.each(TERMINAL_EXPLANATION_ROWS.filter(([id]) => id === "claude" || id === "codex"))("%s: shown beside its level choice", async (_id, name, text) => {
    const { frame, gate } = await projectFrame((ipc) => ipc.on("detect_agents", () => everyAgent));
    await act(() => gate.detectAgents());
    act(() => frame.navigation.openSettings("p_verify"));
    const choice = screen.getByRole("combobox", { name: `Terminal de ${name} en este proyecto` });
    const row = choice.closest(".settings-row") as HTMLElement;
    expect(within(row).getByText(text)).toBeTruthy();
    // Only Claude and Codex take a level: every installed agent else has no choice here, and no explanation.
    expect(screen.getAllByRole("combobox", { name: /^Terminal de / })).toHaveLength(2);
  });
});

describe("the project's routing rules", () => {
  it("adds, moves and removes rules, storing each change; the request then carries them", async () => {
    const { frame, db } = await projectFrame();
    act(() => frame.navigation.openSettings("p_agents"));
    const card = screen.getByRole("region", { name: "Reglas de ruteo · Tienda" });
    const add = async (kind: string, agent: string) => {
      fireEvent.change(within(card).getByRole("combobox", { name: "Tipo de tarea" }), { target: { value: kind } });
      fireEvent.change(within(card).getByRole("combobox", { name: "Agente de la regla" }), { target: { value: agent } });
      fireEvent.click(within(card).getByRole("button", { name: "+ Nueva regla" }));
      await flush();
    };
    await add("frontend", "codex");
    await add("backend", "claude");
    expect(db.tables.projects![0]!.routing_rules).toEqual([
      { category: "frontend", agent: "codex" },
      { category: "backend", agent: "claude" },
    ]);
    fireEvent.click(within(card).getAllByRole("button", { name: "Subir" })[1]!);
    await flush();
    expect(db.tables.projects![0]!.routing_rules).toEqual([
      { category: "backend", agent: "claude" },
      { category: "frontend", agent: "codex" },
    ]);
    expect(within(card).getAllByRole("listitem").map((li) => li.textContent?.slice(0, 2))).toEqual(["01", "02"]);
    fireEvent.click(within(card).getByRole("button", { name: "Quitar la regla 02" }));
    await flush();
    expect(db.tables.projects![0]!.routing_rules).toEqual([{ category: "backend", agent: "claude" }]);
    expect(frame.lists.getSnapshot().projects[0]!.routing_rules).toEqual([{ category: "backend", agent: "claude" }]);
  });
});
