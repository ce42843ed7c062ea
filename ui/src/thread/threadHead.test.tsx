import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { FrameHostProvider } from "../base/frameHost";
import type { RequestInput } from "../orchestration/request";
import { FakeTables } from "../test/fakeBackend";
import { testHost, type TestHost } from "../test/threadHost";
import { PERM_NOTE } from "./Composer";
import type { Proposal } from "./proposals";
import { ThreadView, type ThreadViewProps } from "./ThreadView";
import { ThreadWork } from "./work";

const settle = () =>
  act(async () => {
    for (let i = 0; i < 6; i++) await new Promise((r) => setTimeout(r, 0));
  });

function view(host: TestHost, over: Partial<ThreadViewProps> = {}, handle: (input: RequestInput) => Promise<void> = async () => undefined) {
  const work = new ThreadWork(host, { handle });
  work.start();
  const header = { pinned: false, onRename: vi.fn(), onTogglePin: vi.fn(), onMenu: vi.fn() };
  const out = render(
    <FrameHostProvider value={host}>
      <ThreadView {...viewProps(host, work, { header, ...over })} />
    </FrameHostProvider>,
  );
  return { work, header, ...out };
}

describe("the thread's head", () => {
  it.each([
    ["Enter saves a changed title", "Carrito nuevo", "{Enter}", ["Carrito nuevo"]],
    ["leaving the field saves it", "Carrito 2", "{blur}", ["Carrito 2"]],
    ["Escape cancels", "Otro", "{Escape}", []],
    ["a blank title is not saved", "   ", "{Enter}", []],
    ["an unchanged title is not saved", "x", "{Enter}", []],
  ])("renaming in place: %s", async (_name, typed, end, saved) => {
    const host = testHost();
    host.state.selection = { project: { id: "p1", name: "Tienda" }, thread: { id: "t1", title: "x" }, generalChat: false };
    const { header } = view(host);
    fireEvent.doubleClick(screen.getByRole("heading", { name: "x" }));
    const field = screen.getByRole("textbox", { name: "Título del hilo" });
    expect(field.getAttribute("maxLength")).toBe("120");
    fireEvent.change(field, { target: { value: typed } });
    if (end === "{blur}") fireEvent.blur(field);
    else fireEvent.keyDown(field, { key: end === "{Enter}" ? "Enter" : "Escape" });
    expect(header.onRename.mock.calls.map((c) => c[0])).toEqual(saved);
    expect(screen.queryByRole("textbox", { name: "Título del hilo" })).toBeNull();
  });

  it("a working thread cannot be renamed; the pin, the menu and the panel toggle act", async () => {
    const host = testHost(new FakeTables({ threads: [{ id: "t1", project_id: "p1", title: "Carrito" }] }));
    const { work, header } = view(host, {}, () => new Promise<void>(() => undefined));
    work.sendMessage("trabaja", { effort: 2, attachments: [], agent: null });
    await settle();
    expect(screen.queryByRole("button", { name: "Renombrar" })).toBeNull();
    fireEvent.doubleClick(screen.getByRole("heading", { name: "Carrito" }));
    expect(screen.queryByRole("textbox", { name: "Título del hilo" })).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Fijar arriba" }));
    expect(header.onTogglePin).toHaveBeenCalledTimes(1);
    fireEvent.click(screen.getByRole("button", { name: "Más acciones del hilo" }));
    expect(header.onMenu).toHaveBeenCalledTimes(1);
    // One control for the one panel: the open panel closes itself, the head opens it again.
    expect(screen.getAllByRole("button", { name: /panel/ }).map((b) => b.textContent)).toEqual(["✕ Cerrar panel"]);
    fireEvent.click(screen.getByRole("button", { name: "✕ Cerrar panel" }));
    expect(host.state.settings.asideOpen).toBe(false);
  });

  it("moves a general chat into the chosen project from the head", async () => {
    const host = testHost(new FakeTables({ threads: [{ id: "tc", project_id: "pc", title: "Ideas" }] }));
    host.state.selection = { project: { id: "pc", name: "Chats" }, thread: { id: "tc", title: "Ideas" }, generalChat: true };
    const { work } = view(host, { moveTargets: [{ id: "p1", name: "Tienda" }, { id: "p2", name: "Blog" }] });
    const move = vi.spyOn(work, "moveChat").mockResolvedValue(true);
    expect(screen.getByText("Este hilo no tiene proyecto, plan ni archivos. Muévelo a un proyecto para ver memoria, decisiones y cambios.")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Mover a un proyecto ▾" }));
    fireEvent.click(within(screen.getByRole("menu", { name: "Mover a un proyecto" })).getByRole("menuitem", { name: "Blog" }));
    expect(move).toHaveBeenCalledWith("p2", { id: "tc", title: "Ideas" });
  });
});

describe("agent-team threads", () => {
  const TEAMS = [
    { id: "eq1", name: "Web", active: true },
    { id: "eq2", name: "Borrador", active: false },
  ];

  it("binds the thread to a team, which shows in the status and drops the orchestrator choice; messages wait while it is stored", async () => {
    const tables = new FakeTables({ threads: [{ id: "t1", project_id: "p1", title: "Carrito" }] });
    const host = testHost(tables);
    let team: string | null = null;
    host.threadTeam = () => team;
    const inputs: RequestInput[] = [];
    const { work, rerender } = view(host, { teams: TEAMS, installed: [{ id: "claude", short: null }] }, async (input) => void inputs.push(input));
    const select = screen.getByRole("combobox", { name: "Equipo del hilo" }) as HTMLSelectElement;
    expect(within(select).getByRole("option", { name: /Borrador/ }).hasAttribute("disabled")).toBe(true);
    expect(screen.getByRole("button", { name: /^Orquesta Claude$/ })).toBeTruthy();

    const saved = work.setThreadTeam("p1", "t1", "eq1");
    expect(work.sendMessage("hola", { effort: 2, attachments: [], agent: null })).toBe(false);
    await saved;
    expect(tables.rows("threads")[0]!.agent_team_id).toBe("eq1");
    team = "eq1";
    rerender(
      <FrameHostProvider value={host}>
        <ThreadView {...viewProps(host, work, { teams: TEAMS, installed: [{ id: "claude", short: null }] })} />
      </FrameHostProvider>,
    );
    expect(screen.getByText("Equipo Web")).toBeTruthy();
    expect(screen.queryByRole("button", { name: /^Orquesta / })).toBeNull();
    // The team's flow picks its agents: no agent of this machine needs to be ready for it.
    for (const a of ["claude", "codex"] as const) host.state.ready[a] = { reason: "No disponible.", paidApi: false, short: "No disponible ahora" };
    expect(work.sendMessage("hola", { effort: 2, attachments: [], agent: null })).toBe(true);
    await settle();
    expect(work.getSnapshot().failures).toEqual([]);
    expect(inputs[0]?.thread).toMatchObject({ id: "t1", agent_team_id: "eq1" });
  });

  it("a new thread is created bound to the team chosen for it", async () => {
    const tables = new FakeTables();
    const host = testHost(tables);
    host.state.selection = { project: { id: "p1", name: "Tienda" }, thread: null, generalChat: false };
    const work = new ThreadWork(host, { handle: async () => undefined });
    work.start();
    await work.setThreadTeam("p1", null, "eq1");
    work.sendMessage("arma la portada", { effort: 2, attachments: [], agent: null });
    await settle();
    expect(tables.rows("threads")).toMatchObject([{ project_id: "p1", title: "Nuevo hilo", agent_team_id: "eq1" }]);
  });

  it("the next new thread of the project does not inherit the team of the last one", async () => {
    const tables = new FakeTables();
    const host = testHost(tables);
    host.state.selection = { project: { id: "p1", name: "Tienda" }, thread: null, generalChat: false };
    const work = new ThreadWork(host, { handle: async () => undefined });
    work.start();
    await work.setThreadTeam("p1", null, "eq1");
    expect(work.teamOf("p1", null)).toBe("eq1");
    work.sendMessage("arma la portada", { effort: 2, attachments: [], agent: null });
    await settle();
    expect(work.teamOf("p1", null)).toBeNull();
  });
});

describe("the composer's permission pop-up", () => {
  it("lists the four modes with the note and stores the picked one for every thread", () => {
    const host = testHost();
    host.state.settings.threadPerm = { t1: "plan" };
    view(host);
    fireEvent.click(screen.getByRole("button", { name: "Solo planear" }));
    const pop = within(screen.getByRole("dialog", { name: "Permisos de los agentes" }));
    expect(pop.getByText(PERM_NOTE)).toBeTruthy();
    expect(pop.getAllByRole("button").map((b) => b.querySelector("strong")?.textContent)).toEqual(["Solo planear", "Pedir permiso", "Aceptar ediciones", "Automático"]);
    fireEvent.click(pop.getByRole("button", { name: /Aceptar ediciones/ }));
    expect(host.state.settings.permMode).toBe("edits");
    expect(host.state.settings.threadPerm).toEqual({});
    expect(screen.queryByRole("dialog", { name: "Permisos de los agentes" })).toBeNull();
  });
});

describe("the card of a saved proposal", () => {
  const proposal = (status: string): Proposal => ({
    id: "pr1",
    title: "Cupones",
    status,
    agent: "codex",
    projectId: "p1",
    threadId: "t1",
    reference: "propuesta-cupones",
    content: "",
    execution: null,
  });
  const ANSWER = { id: "m1", thread_id: "t1", kind: "agent", agent: "codex", content: "Plan", meta: { proposalDoc: { id: "pr1", title: "Cupones" } }, created_at: "2025-01-01T00:00:01Z" };

  it("runs an approved one with the chosen mode and orchestrator, reading its document", async () => {
    const host = testHost(new FakeTables({ messages_light: [ANSWER] }));
    const readProposal = vi.fn(async () => "# Cupones\n\nEl documento.");
    const { work } = view(host, { proposals: [proposal("approved")], readProposal });
    const run = vi.spyOn(work, "executeProposal").mockResolvedValue(true);
    await settle();
    fireEvent.click(screen.getByRole("button", { name: "Ejecutar" }));
    fireEvent.change(screen.getByRole("combobox", { name: "Permisos" }), { target: { value: "auto" } });
    fireEvent.change(screen.getByRole("combobox", { name: "Orquesta" }), { target: { value: "codex" } });
    await act(async () => {
      fireEvent.click(screen.getByRole("button", { name: "Ejecutar en un hilo nuevo" }));
    });
    expect(run).toHaveBeenCalledWith(expect.objectContaining({ id: "pr1" }), "# Cupones\n\nEl documento.", { projectId: "p1", mode: "auto", orchestrator: "codex" });
  });

  it.each([
    [1_801, {}, true],
    [1_800, {}, false],
    [1_801, { cut: "límite" }, false],
  ])("offers 'Guardar como propuesta' on an answer of %d characters with meta %j: %s", async (length, meta, offered) => {
    const long = { ...ANSWER, id: "m2", content: "x".repeat(length), meta };
    const host = testHost(new FakeTables({ messages_light: [long] }));
    const onSaveAsProposal = vi.fn();
    view(host, { proposals: [], onSaveAsProposal });
    await settle();
    const button = screen.queryByRole("button", { name: "Guardar como propuesta" });
    expect(button !== null).toBe(offered);
    if (button) {
      fireEvent.click(button);
      expect(onSaveAsProposal).toHaveBeenCalledWith(expect.objectContaining({ id: "m2" }));
    }
  });

  it.each([
    [["d1"], true],
    [[], false],
  ])("offers 'Revisar' on a skill proposal while its draft is pending (%j): %s", async (pendingDrafts, offered) => {
    const proposing = { ...ANSWER, id: "m3", meta: { proposes: { id: "d1", name: "Migrar esquemas" } } };
    const host = testHost(new FakeTables({ messages_light: [proposing] }));
    const onReviewDraft = vi.fn();
    view(host, { proposals: [], pendingDrafts, onReviewDraft });
    await settle();
    const button = screen.queryByRole("button", { name: "Revisar" });
    expect(button !== null).toBe(offered);
    if (button) {
      fireEvent.click(button);
      expect(onReviewDraft).toHaveBeenCalledWith("d1");
    }
  });

  it("offers no run before the proposal is approved, and 'Ver propuesta' opens this one", async () => {
    const host = testHost(new FakeTables({ messages_light: [ANSWER] }));
    const onOpenProposals = vi.fn();
    view(host, { proposals: [proposal("pending")], onOpenProposals });
    await settle();
    expect(screen.getByText("Por aprobar")).toBeTruthy();
    expect(screen.getByText(/Propuesta guardada: Cupones/)).toBeTruthy();
    expect(screen.getByText("Se guardó en Propuestas: apruébala o descártala desde ahí.")).toBeTruthy();
    expect(screen.queryByRole("button", { name: "Ejecutar" })).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Ver propuesta" }));
    expect(onOpenProposals).toHaveBeenCalledWith("pr1");
  });
});

function viewProps(host: TestHost, work: ThreadWork, over: Partial<ThreadViewProps>): ThreadViewProps {
  return {
    work,
    selection: host.state.selection,
    settings: host.state.settings,
    chat: host.state.selection.generalChat,
    installed: [],
    contextTokens: 0,
    tools: [],
    loadSkills: async () => [],
    attach: async () => ({ files: [], errors: [] }),
    projectPath: "/home/ana/tienda",
    onOpenThread: () => undefined,
    onOpenMcpSettings: () => undefined,
    onOpenDecisions: () => undefined,
    ...over,
  };
}
