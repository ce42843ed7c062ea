import { act, fireEvent, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { BackgroundJobs } from "../session/backgroundJobs";
import { FakeTables } from "../test/fakeBackend";
import { flush, readyIpc, renderFrame, TIMERS } from "../test/frameHarness";

beforeEach(() => {
  vi.useFakeTimers({ toFake: [...TIMERS] });
});
afterEach(() => {
  vi.useRealTimers();
});

const CAPS = { modelList: true, sessionStatus: true };
const DETECTED = [
  { id: "claude", installed: true, enabled: true, capabilities: CAPS },
  { id: "codex", installed: true, enabled: true, capabilities: CAPS },
  { id: "antigravity", installed: false, enabled: true, capabilities: CAPS },
  { id: "ollama", installed: true, enabled: true, capabilities: CAPS },
];
const SIGNED_IN = { claude: { loggedIn: true }, codex: { loggedIn: true } };

function fakeJobs(auth: Record<string, unknown>): BackgroundJobs {
  const snapshot = { auth, usage: {}, outdated: [], latestVersions: {}, graphInstall: null, codeMap: { kind: "none" } };
  return {
    getSnapshot: () => snapshot,
    subscribe: () => () => undefined,
    authOf: (agent: string) => auth[agent],
  } as unknown as BackgroundJobs;
}

interface Opening {
  brief?: string;
  thread?: boolean;
  disabled?: string[];
  skills?: () => unknown;
  general?: unknown;
}

async function openWizard(o: Opening = {}) {
  const db = new FakeTables({
    projects: [{ id: "p1", name: "Tienda", path: "/t", device_id: "d1", brief: o.brief ?? "", routing_rules: [{ category: "otro", agent: "claude" }] }],
    threads: [{ id: "t1", project_id: "p1", title: "Hilo", team: ["claude"], updated_at: "2025-01-01T00:00:00Z" }],
  });
  const ipc = readyIpc()
    .on("db_request", db.handle)
    .on("detect_agents", () => DETECTED)
    .on("agent_models", () => [{ id: "qwen3:8b", label: "qwen3:8b", desc: "" }])
    .on("skills_list", o.skills ?? (() => [{ id: "me:revision-de-codigo", name: "Code review", scope: "me" }]));
  const view = await renderFrame(ipc);
  view.frame.attachJobs(fakeJobs(SIGNED_IN));
  if (o.general) act(() => view.settings.update({ globalSetup: o.general }));
  if (o.disabled) {
    const agents = { ...view.settings.settings.agents };
    for (const a of o.disabled) agents[a as "codex"] = { ...agents[a as "codex"], enabled: false };
    act(() => view.settings.update({ agents }));
  }
  await act(async () => view.frame.lists.reload());
  act(() =>
    view.frame.navigation.select({ project: { id: "p1", name: "Tienda" }, thread: o.thread ? { id: "t1", title: "Hilo" } : null, generalChat: false }),
  );
  act(() => view.frame.dialogs.projectSetupHandler!("p1"));
  await flush();
  db.log.length = 0;
  return { ...view, db, ipc };
}

const dialog = () => screen.getByRole("dialog", { name: "Configurar entorno" });
const button = (name: string) => within(dialog()).getByRole("button", { name }) as HTMLButtonElement;
const checkbox = (name: string | RegExp) => within(dialog()).getByRole("checkbox", { name }) as HTMLInputElement;
const radio = (name: string) => within(dialog()).getByRole("radio", { name }) as HTMLInputElement;

async function toSummary(uses: string[] = ["Desarrollo de software"], extra?: string) {
  for (const u of uses) fireEvent.click(checkbox(new RegExp(`^${u}`)));
  if (extra !== undefined) fireEvent.change(within(dialog()).getByRole("textbox"), { target: { value: extra } });
  fireEvent.click(button("Continuar"));
  fireEvent.click(button("Continuar"));
  await flush();
}

describe("project set-up wizard", () => {
  it("with no thread, applying saves the rules and section, creates «Nuevo hilo» with the team, selects it and records the set-up", async () => {
    const { db, frame, settings } = await openWizard();
    expect(frame.dialogs.getSnapshot().projectSetupOpen).toBe(true);
    expect(screen.getByRole("heading", { name: "¿Para qué usarás este proyecto?" })).toBe(document.activeElement);
    expect(button("Continuar").disabled).toBe(true);
    await toSummary(["Desarrollo de software"], `  ${"x".repeat(4100)}`);

    expect(screen.getByText("Estas reglas reemplazarán la regla actual del proyecto. Puedes ajustar cada agente.")).toBeTruthy();
    expect(radio("Añadir la propuesta al final").checked).toBe(true);
    expect(screen.getByText("Equipo de los hilos: Claude, Codex.")).toBeTruthy();
    // Ollama is ready (its chosen model is installed) but was not enabled, so it is not chosen by default.
    expect((within(dialog()).getByRole("combobox", { name: "Agente para Frontend / UI" }) as HTMLSelectElement).value).toBe("codex");
    expect(screen.getByText("Cuenta · existente en tu cuenta")).toBeTruthy();

    fireEvent.click(button("Aplicar al proyecto"));
    await flush();

    const project = db.tables.projects![0]!;
    expect(project.routing_rules).toEqual([
      { category: "frontend", agent: "codex" },
      { category: "backend", agent: "codex" },
      { category: "db", agent: "claude" },
      { category: "pruebas", agent: "codex" },
      { category: "docs", agent: "claude" },
      { category: "revision", agent: "claude" },
    ]);
    const brief = project.brief as string;
    expect(brief.startsWith("## Entorno de trabajo\nPrioridad: Equilibrio.\n\n### Desarrollo de software\n")).toBe(true);
    expect(brief.endsWith(`\n\n### Contexto adicional\n${"x".repeat(3998)}`)).toBe(true);
    const created = db.tables.threads!.find((t) => t.id !== "t1")!;
    expect(created).toMatchObject({ project_id: "p1", title: "Nuevo hilo", team: ["claude", "codex"] });
    expect(frame.navigation.getSnapshot().selection.thread?.id).toBe(created.id);
    expect(settings.settings.projectSetup.p1).toEqual({ usos: ["software"], prioridad: "equilibrio", aplicado: true, team: ["claude", "codex"], general: false });
    expect(settings.settings.globalSetup).toMatchObject({ usos: ["software"], general: false, routing_rules: project.routing_rules });
    expect(frame.dialogs.getSnapshot().projectSetupOpen).toBe(false);
    expect(screen.queryByRole("dialog", { name: "Configurar entorno" })).toBeNull();
  });

  it("starts from the general set-up and the thread's team; a kept brief stays and the general set-up is not replaced unless asked", async () => {
    const general = { usos: ["datos"], prioridad: "calidad", aplicado: true, team: [], general: false, routing_rules: [] };
    const { db, settings } = await openWizard({ brief: "Vende cosas", thread: true, general });
    expect(checkbox(/^Datos y reportes/).checked).toBe(true);
    await toSummary([]);
    expect(radio("Conservar el brief actual").checked).toBe(true);
    expect(checkbox("Usar como configuración general.").checked).toBe(false);
    expect(screen.getByText("Equipo de los hilos: Claude.")).toBeTruthy();
    fireEvent.click(button("Aplicar al proyecto"));
    await flush();
    expect(db.tables.projects![0]!.brief).toBe("Vende cosas");
    expect(db.tables.threads!.find((t) => t.id === "t1")!.team).toEqual(["claude"]);
    expect(db.log.filter((l) => !l.startsWith("GET"))).toEqual(["PATCH projects", "PATCH threads"]);
    expect(settings.settings.globalSetup).toEqual(general);
    expect(settings.settings.projectSetup.p1).toMatchObject({ usos: ["datos"], prioridad: "calidad", team: ["claude"] });
  });

  it("replacing the brief needs its box, and editing the proposal asks again", async () => {
    const { db } = await openWizard({ brief: "Vende cosas" });
    await toSummary();
    fireEvent.click(radio("Reemplazar por la propuesta"));
    expect(button("Aplicar al proyecto").disabled).toBe(true);
    expect(screen.getByText("Confirma el reemplazo del brief")).toBeTruthy();
    const confirm = checkbox("Confirmo reemplazar todo el brief actual por esta propuesta.");
    fireEvent.click(confirm);
    expect(button("Aplicar al proyecto").disabled).toBe(false);
    fireEvent.change(within(dialog()).getByRole("textbox", { name: "Propuesta editable" }), { target: { value: "## Solo esto " } });
    expect(confirm.checked).toBe(false);
    expect(button("Aplicar al proyecto").disabled).toBe(true);
    fireEvent.click(confirm);
    fireEvent.click(button("Aplicar al proyecto"));
    await flush();
    expect(db.tables.projects![0]!.brief).toBe("## Solo esto");
  });

  it("a signed-in agent disabled in the settings can be chosen; applying then needs the activation box and enables it", async () => {
    const { settings } = await openWizard({ disabled: ["codex"] });
    fireEvent.click(checkbox(/^Desarrollo de software/));
    fireEvent.click(button("Continuar"));
    const row = within(dialog()).getAllByRole("listitem").find((li) => li.textContent?.includes("Codex"))!;
    expect(row.textContent).toContain("CLI instalado · Sesión iniciada");
    expect(row.textContent).toContain("Desactivado globalmente");
    const antigravity = within(dialog()).getAllByRole("listitem").find((li) => li.textContent?.includes("Antigravity"))!;
    expect(antigravity.textContent).toContain("CLI no instalado");
    expect((within(antigravity).getByRole("checkbox") as HTMLInputElement).disabled).toBe(true);
    fireEvent.click(within(row).getByRole("checkbox"));
    fireEvent.click(button("Continuar"));
    await flush();
    expect(button("Aplicar al proyecto").disabled).toBe(true);
    expect(screen.getByText("Confirma la activación global")).toBeTruthy();
    fireEvent.click(checkbox("Confirmo activar globalmente Codex. Estarán disponibles también en otros proyectos."));
    fireEvent.click(button("Aplicar al proyecto"));
    await flush();
    expect(settings.settings.agents.codex.enabled).toBe(true);
  });

  it("a brief changed elsewhere meanwhile fails the apply and nothing is saved", async () => {
    const { db, frame } = await openWizard({ brief: "Vende" });
    db.tables.projects![0]!.brief = "Otro brief";
    await act(async () => frame.lists.reload());
    db.log.length = 0;
    await toSummary();
    fireEvent.click(button("Aplicar al proyecto"));
    await flush();
    expect(within(dialog()).getByRole("alert").textContent).toBe(
      "El brief o las reglas cambiaron. Cierra el asistente y revisa la configuración actual.",
    );
    expect(db.log.filter((l) => !l.startsWith("GET"))).toEqual([]);
    expect(db.tables.projects![0]!.routing_rules).toEqual([{ category: "otro", agent: "claude" }]);
  });

  it("skipping closes without recording anything; failed skills say so", async () => {
    const { frame, settings } = await openWizard({
      skills: () => {
        throw "tiempo agotado";
      },
    });
    await toSummary();
    expect(screen.getByText("No se pudieron consultar las skills: tiempo agotado")).toBeTruthy();
    expect(screen.getAllByText("Disponibilidad sin verificar").length).toBe(3);
    fireEvent.click(button("Omitir por ahora"));
    await flush();
    expect(frame.dialogs.getSnapshot().projectSetupOpen).toBe(false);
    expect(settings.settings.projectSetup).toEqual({});
  });
});

describe("a new project's set-up", () => {
  async function addFolder(general: unknown, running = false) {
    const db = new FakeTables({ projects: [] });
    const ipc = readyIpc()
      .on("db_request", db.handle)
      .on("detect_agents", () => DETECTED)
      .on("agent_models", () => [])
      .on("skills_list", () => [])
      .on("plugin:dialog|open", () => "/home/u/nueva")
      .on("read_legacy_brief", () => null);
    const view = await renderFrame(ipc);
    view.frame.attachJobs(fakeJobs(SIGNED_IN));
    if (general) act(() => view.settings.update({ globalSetup: general }));
    if (running) act(() => view.frame.runs.setLiveRuns([{ runId: "r", title: "x", threadId: null, junta: false }]));
    await act(async () => view.frame.navigation.addProjectFolder());
    await flush();
    return { ...view, db };
  }

  it("without a general set-up the wizard opens over it", async () => {
    const { frame } = await addFolder(null);
    expect(frame.dialogs.getSnapshot().projectSetupTarget).toMatchObject({ projectId: "projects-1", threadId: null });
    expect(screen.getByText("Proyecto · nueva")).toBeTruthy();
  });

  it("with a general set-up it takes its rules and records the set-up as general, without the wizard", async () => {
    const rules = [{ category: "docs", agent: "claude" }];
    const { db, frame, settings } = await addFolder({ usos: ["escritura"], prioridad: "calidad", aplicado: true, team: ["claude"], general: false, routing_rules: rules });
    expect(db.tables.projects![0]!.routing_rules).toEqual(rules);
    expect(settings.settings.projectSetup["projects-1"]).toEqual({ usos: ["escritura"], prioridad: "calidad", aplicado: true, team: ["claude"], general: true });
    expect(frame.dialogs.getSnapshot().projectSetupOpen).toBe(false);
  });

  it("while a request runs it only says how to set it up later", async () => {
    const { frame } = await addFolder(null, true);
    expect(frame.dialogs.getSnapshot().projectSetupOpen).toBe(false);
    expect(screen.getByText("«nueva» quedó agregado. Cuando termine la petición en curso, configura su entorno desde Ajustes.")).toBeTruthy();
  });

  it("a change of account closes the wizard", async () => {
    const { frame, gate } = await addFolder(null);
    expect(frame.dialogs.getSnapshot().projectSetupOpen).toBe(true);
    act(() => gate.resetToSignedOut());
    await flush();
    expect(frame.dialogs.getSnapshot().projectSetupOpen).toBe(false);
    expect(screen.queryByRole("dialog", { name: "Configurar entorno" })).toBeNull();
  });
});
