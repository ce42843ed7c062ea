import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { FakeTables } from "../test/fakeBackend";
import { deferred, type FakeIpc } from "../test/fakeIpc";
import { flush, readyIpc, renderFrame, TIMERS } from "../test/frameHarness";
import { UNDO_BAR_MS } from "../frame/bars";
import { Sidebar, type SidebarProps } from "./Sidebar";
import { AUDIO_RETRY_MS } from "../session/meetingAudio";

beforeEach(() => {
  vi.useFakeTimers({ toFake: [...TIMERS] });
  vi.setSystemTime(new Date(2025, 2, 14, 12, 0));
});

afterEach(() => {
  vi.useRealTimers();
});

const CHATS = { id: "chats", name: "Chats", path: "/datos/chats", device_id: "d1" };
const SHOP = { id: "p1", name: "Tienda", path: "/home/ana/tienda", device_id: "d1" };
const BLOG = { id: "p2", name: "blog", path: "/home/ana/blog", device_id: "d1" };

const thread = (id: string, project: string, extra: Record<string, unknown> = {}) => ({
  id,
  project_id: project,
  title: id,
  updated_at: "2025-03-14T09:00:00Z",
  pinned_at: null,
  archived_at: null,
  ...extra,
});

function setUp(init: Record<string, Array<Record<string, unknown>>>, tune?: (ipc: FakeIpc) => void) {
  const db = new FakeTables({ projects: [CHATS, SHOP, BLOG], ...init });
  const ipc = readyIpc().on("db_request", db.handle);
  tune?.(ipc);
  return { db, ipc };
}

async function frameWith(init: Record<string, Array<Record<string, unknown>>>, tune?: (ipc: FakeIpc) => void) {
  const { db, ipc } = setUp(init, tune);
  const rendered = await renderFrame(ipc);
  return { db, ...rendered };
}

const chatList = () => within(screen.getByRole("region", { name: "Chats" }));
const rowTitles = (list: ReturnType<typeof within>) =>
  list.queryAllByRole("button", { name: /^Opciones de / }).map((b: HTMLElement) => b.getAttribute("aria-label")!.replace("Opciones de ", ""));

async function openProject(name: string) {
  fireEvent.click(screen.getByRole("button", { name: new RegExp(`^${name}`) }));
  await flush();
}

function menuOf(title: string) {
  fireEvent.click(screen.getByRole("button", { name: `Opciones de ${title}` }));
  return within(screen.getByRole("menu"));
}

describe("lists", () => {
  it("twelve chats draw eight rows and 'y 4 más'; pinned ones first even when older", async () => {
    const chats = Array.from({ length: 12 }, (_, i) => thread(`c${i + 1}`, "chats"));
    chats[10] = thread("c11", "chats", { pinned_at: "2020-01-01T00:00:00Z", updated_at: "2020-01-01T00:00:00Z" });
    await frameWith({ threads: chats });
    expect(rowTitles(chatList())).toEqual(["c11", "c1", "c2", "c3", "c4", "c5", "c6", "c7"]);
    expect(chatList().getByText("y 4 más")).toBeTruthy();
    // The general chats' project is not listed among the projects.
    expect(screen.queryByRole("button", { name: /^Chats/ })).toBeNull();
  });

  it("archived chats show, dimmed, only after the toggle, which then reads 'Ocultar archivados'", async () => {
    await frameWith({ threads: [thread("vivo", "chats"), thread("viejo", "chats", { archived_at: "2025-03-01T00:00:00Z" })] });
    expect(rowTitles(chatList())).toEqual(["vivo"]);
    fireEvent.click(chatList().getByRole("button", { name: "Archivados · 1" }));
    expect(rowTitles(chatList())).toEqual(["vivo", "viejo"]);
    expect(chatList().getByTitle("viejo").closest(".thread-row")!.className).toContain("is-archived");
    expect(chatList().getByRole("button", { name: "Ocultar archivados · 1" })).toBeTruthy();
  });

  it("a project opens expanded with its threads and 'Nuevo hilo'; pressing it again folds them", async () => {
    const { frame } = await frameWith({ threads: [thread("Carrito", "p1"), thread("Pago", "p1")] });
    await openProject("Tienda");
    expect(frame.navigation.getSnapshot().selection.project).toEqual({ id: "p1", name: "Tienda" });
    expect(screen.getByRole("button", { name: "Opciones de Carrito" })).toBeTruthy();
    expect(screen.getByTitle("2 hilos en Tienda").textContent).toBe("2");
    expect(screen.getByRole("button", { name: "Nuevo hilo" })).toBeTruthy();
    await openProject("Tienda");
    expect(screen.queryByRole("button", { name: "Opciones de Carrito" })).toBeNull();
  });

  it("a working thread shows the ring instead of its time, and its tooltip says so", async () => {
    const { frame } = await frameWith({ threads: [thread("Carrito", "p1")] });
    await openProject("Tienda");
    expect(screen.getByTitle("Carrito").querySelector(".thread-time")).not.toBeNull();
    act(() => frame.runs.setLiveRuns([{ runId: "r", title: "x", threadId: "Carrito", junta: false, projectId: "p1", agent: "codex" }]));
    const row = screen.getByTitle("Carrito · trabajando");
    expect(within(row).getByRole("img", { name: "Trabajando" })).toBeTruthy();
    expect(row.querySelector(".thread-time")).toBeNull();
  });
});

describe("the folded rail", () => {
  const props = (over: Partial<SidebarProps>): SidebarProps => ({
    screen: "work",
    newKey: "Ctrl N",
    canNew: true,
    proposals: 0,
    pending: 0,
    chats: [],
    projects: [],
    counts: {},
    currentProjectId: null,
    currentThreadId: null,
    chatMode: false,
    projectThreads: [],
    runs: [],
    renamingId: null,
    collapsed: true,
    onOpenChat: vi.fn(),
    onOpenThread: vi.fn(),
    onSelectProject: vi.fn(),
    onThreadMenu: vi.fn(),
    onProjectMenu: vi.fn(),
    onRename: vi.fn(),
    onCancelRename: vi.fn(),
    onAddProject: vi.fn(),
    onNewThread: vi.fn(),
    onNewChat: vi.fn(),
    onSearch: vi.fn(),
    onScreen: vi.fn(),
    onFold: vi.fn(),
    ...over,
  });

  it.each([
    [2, 1, "Requiere tu atención · 3", "proposals"],
    [0, 4, "Requiere tu atención · 4", "pending"],
  ])("proposals %i and pending %i: the attention button opens %s", (proposals, pending, label, target) => {
    const p = props({ proposals, pending });
    render(<Sidebar {...p} />);
    fireEvent.click(screen.getByRole("button", { name: label }));
    expect(p.onScreen).toHaveBeenCalledWith(target);
  });

  it("no attention button without anything waiting; the chats button unfolds", () => {
    const p = props({ chats: [thread("a", "chats"), thread("b", "chats", { archived_at: "x" })] });
    render(<Sidebar {...p} />);
    expect(screen.queryByRole("button", { name: /Requiere tu atención/ })).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Chats · 1" }));
    expect(p.onFold).toHaveBeenCalledWith(false);
  });
});

describe("thread menu", () => {
  it("the only thread of a project cannot be deleted", async () => {
    await frameWith({ threads: [thread("Carrito", "p1")] });
    await openProject("Tienda");
    const of = menuOf("Carrito").getByRole("menuitem", { name: "Eliminar…" });
    expect(of.getAttribute("aria-disabled")).toBe("true");
    expect(of.title).toBe("Es el único hilo del proyecto");
  });

  it("a working chat can be neither moved, archived nor deleted", async () => {
    const { frame } = await frameWith({ threads: [thread("Idea", "chats")] });
    act(() => frame.runs.setLiveRuns([{ runId: "r", title: "Idea", threadId: "Idea", junta: false, projectId: "chats", agent: null }]));
    const menu = menuOf("Idea");
    for (const name of [/^Mover a un proyecto/, /^Archivar/, /^Eliminar…/]) {
      const item = menu.getByRole("menuitem", { name });
      expect(item.title).toBe("Está trabajando ahora");
      fireEvent.click(item);
    }
    expect(screen.getByRole("menu")).toBeTruthy(); // nothing chosen
  });

  it("archiving shows the undo bar for 6,000 ms; Deshacer clears archived_at", async () => {
    const { db } = await frameWith({ threads: [thread("Idea", "chats")] });
    fireEvent.click(menuOf("Idea").getByRole("menuitem", { name: "Archivar" }));
    await flush();
    expect(db.rows("threads")[0]!.archived_at).toEqual(expect.any(String));
    expect(rowTitles(chatList())).toEqual([]);
    expect(screen.getByText("Archivaste «Idea».")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Deshacer" }));
    await flush();
    expect(db.rows("threads")[0]!.archived_at).toBeNull();
    expect(rowTitles(chatList())).toEqual(["Idea"]);

    fireEvent.click(menuOf("Idea").getByRole("menuitem", { name: "Archivar" }));
    await flush(UNDO_BAR_MS - 1);
    expect(screen.getByText("Archivaste «Idea».")).toBeTruthy();
    await flush(1);
    expect(screen.queryByText("Archivaste «Idea».")).toBeNull();
  });

  it("pinning stores pinned_at and moves the chat up", async () => {
    const { db } = await frameWith({ threads: [thread("a", "chats"), thread("b", "chats")] });
    fireEvent.click(menuOf("b").getByRole("menuitem", { name: /^Fijar arriba/ }));
    await flush();
    expect(db.rows("threads")[1]!.pinned_at).toEqual(expect.any(String));
    expect(rowTitles(chatList())).toEqual(["b", "a"]);
  });

  it("a failed update shows 'No se pudo actualizar el hilo: ' and the failure", async () => {
    const { db } = await frameWith({ threads: [thread("Idea", "chats")] });
    db.failing.set("PATCH threads", "[DB_REQUEST_FAILED] tabla bloqueada");
    fireEvent.click(menuOf("Idea").getByRole("menuitem", { name: "Archivar" }));
    await flush();
    expect(screen.getByRole("alert").textContent).toContain("No se pudo actualizar el hilo: ");
    expect(screen.queryByText(/Archivaste/)).toBeNull();
  });

  it.each([
    ["  Plan   nuevo ", "Plan nuevo"],
    ["   ", "Idea"],
  ])("renaming in place to %j keeps %j", async (typed, stored) => {
    const { db } = await frameWith({ threads: [thread("Idea", "chats")] });
    fireEvent.click(menuOf("Idea").getByRole("menuitem", { name: /^Renombrar/ }));
    await flush(20);
    const field = screen.getByRole("textbox", { name: "Nuevo nombre" }) as HTMLInputElement;
    expect(document.activeElement).toBe(field);
    expect(field.maxLength).toBe(120);
    fireEvent.change(field, { target: { value: typed } });
    fireEvent.keyDown(field, { key: "Enter" });
    await flush();
    expect(db.rows("threads")[0]!.title).toBe(stored);
    expect(db.log.filter((l) => l === "PATCH threads").length).toBe(stored === "Idea" ? 0 : 1);
  });

  it("Escape cancels a rename; losing the focus saves it", async () => {
    const { db } = await frameWith({ threads: [thread("Idea", "chats")] });
    fireEvent.click(menuOf("Idea").getByRole("menuitem", { name: /^Renombrar/ }));
    await flush(20);
    let field = screen.getByRole("textbox", { name: "Nuevo nombre" });
    fireEvent.change(field, { target: { value: "Otra" } });
    fireEvent.keyDown(field, { key: "Escape" });
    await flush();
    expect(db.rows("threads")[0]!.title).toBe("Idea");

    fireEvent.click(menuOf("Idea").getByRole("menuitem", { name: /^Renombrar/ }));
    await flush(20);
    field = screen.getByRole("textbox", { name: "Nuevo nombre" });
    fireEvent.change(field, { target: { value: "Otra" } });
    fireEvent.blur(field);
    await flush();
    expect(db.rows("threads")[0]!.title).toBe("Otra");
  });

  it("the delete dialog reads 'Eliminando…' while it runs; then the thread leaves the list", async () => {
    const { db, ipc } = setUp({ threads: [thread("Idea", "chats"), thread("Otra", "chats")] });
    const removal = deferred();
    ipc.on("db_request", (args) => (args.req.method === "DELETE" ? removal.promise.then(() => db.handle(args)) : db.handle(args)));
    await renderFrame(ipc);
    fireEvent.click(menuOf("Idea").getByRole("menuitem", { name: "Eliminar…" }));
    const dialog = within(screen.getByRole("dialog", { name: "Eliminar hilo" }));
    expect(dialog.getByText("«Idea» se borra con todos sus mensajes y subtareas. No se puede deshacer.")).toBeTruthy();
    fireEvent.click(dialog.getByRole("button", { name: "Eliminar" }));
    await flush();
    expect((dialog.getByRole("button", { name: "Eliminando…" }) as HTMLButtonElement).disabled).toBe(true);
    expect((dialog.getByRole("button", { name: "Cancelar" }) as HTMLButtonElement).disabled).toBe(true);
    removal.resolve(null);
    await flush();
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(rowTitles(chatList())).toEqual(["Otra"]);
  });

  it("moving a chat copies it with its messages into the chosen project", async () => {
    const { db } = await frameWith({
      threads: [thread("Idea", "chats")],
      messages: [{ id: "m1", thread_id: "Idea", kind: "user", content: "hola", created_at: "2025-03-14T09:00:00Z", meta: {} }],
    });
    fireEvent.click(menuOf("Idea").getByRole("menuitem", { name: /^Mover a un proyecto/ }));
    fireEvent.click(within(screen.getByRole("menu", { name: "Copiar el chat a" })).getByRole("menuitem", { name: /blog/ }));
    await flush();
    const copy = db.rows("threads").find((t) => t.project_id === "p2")!;
    expect(copy.title).toBe("Idea");
    expect(db.rows("messages").filter((m) => m.thread_id === copy.id).map((m) => m.content)).toEqual(["hola"]);
  });
});

describe("project menu", () => {
  it("'Quitar de Savrun' is disabled while a run works in the project", async () => {
    const { frame } = await frameWith({});
    act(() => frame.runs.setLiveRuns([{ runId: "r", title: "x", threadId: "t", junta: false, projectId: "p1", agent: "claude" }]));
    const item = menuOf("Tienda").getByRole("menuitem", { name: /^Quitar de Savrun/ });
    expect(item.title).toBe("Está trabajando ahora");
  });

  it("removal lists the meetings first, removes the project, then deletes each meeting's audio until no file fails", async () => {
    const audio: Array<{ sesion: unknown; completa: unknown }> = [];
    const answers = [{ bytes: 10, fallidos: 1 }, "[JUNTAS_AUDIO_BUSY] ocupado", { bytes: 0, fallidos: 0 }, { bytes: 0, fallidos: 0 }];
    const { db, frame } = await frameWith(
      {
        threads: [thread("Carrito", "p1")],
        juntas: [
          { id: "j1", project_id: "p1", chat_key: "k1" },
          { id: "j2", project_id: "p1", chat_key: null },
          { id: "j3", project_id: "p1", chat_key: "k3" },
        ],
      },
      (ipc) =>
        ipc.on("juntas_audio_borrar", (args) => {
          audio.push({ sesion: args.sesion, completa: args.completa });
          const a = answers.shift();
          if (typeof a === "string") throw a;
          return a;
        }),
    );
    await openProject("Tienda");
    fireEvent.click(menuOf("Tienda").getByRole("menuitem", { name: /^Quitar de Savrun/ }));
    const dialog = within(screen.getByRole("dialog", { name: "¿Quitar «Tienda» de Savrun?" }));
    expect(dialog.getByText("/home/ana/tienda")).toBeTruthy();
    fireEvent.click(dialog.getByRole("button", { name: "Quitar de Savrun" }));
    await flush();
    expect(db.log.filter((l) => /juntas|DELETE projects/.test(l))).toEqual(["GET juntas", "DELETE projects"]);
    expect(audio).toEqual([{ sesion: "k1", completa: true }]);
    expect(dialog.getByRole("button", { name: "Eliminando…" })).toBeTruthy();
    await flush(AUDIO_RETRY_MS);
    await flush(AUDIO_RETRY_MS);
    // k1: a failed file, a refusal, then clean; k3 clean at once.
    expect(audio.map((a) => a.sesion)).toEqual(["k1", "k1", "k1", "k3"]);
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(screen.queryByRole("button", { name: /^Tienda/ })).toBeNull();
    // It was the open project: nothing is open now.
    expect(frame.navigation.getSnapshot().selection.project).toBeNull();
  });

  it("meetings that cannot be listed count as none; a failed removal says so and keeps the project", async () => {
    const { db, ipc } = await frameWith({});
    db.failing.set("juntas", "[DB_REQUEST_FAILED] x");
    db.failing.set("DELETE projects", "[DB_REQUEST_FAILED] sin permiso");
    fireEvent.click(menuOf("Tienda").getByRole("menuitem", { name: /^Quitar de Savrun/ }));
    fireEvent.click(screen.getByRole("button", { name: "Quitar de Savrun" }));
    await flush();
    expect(screen.getByRole("alert").textContent).toContain("No se pudo quitar el proyecto: ");
    expect(screen.getByRole("button", { name: /^Tienda/ })).toBeTruthy();
    expect(ipc.callsOf("juntas_audio_borrar")).toEqual([]);
  });

  it("a second removal does nothing while another project operation runs", async () => {
    const { frame, db, ipc } = setUpRendered();
    const r = await frame;
    const gate = deferred();
    ipc.on("db_request", (args) => (args.req.method === "DELETE" ? gate.promise.then(() => db.handle(args)) : db.handle(args)));
    const first = r.frame.lists.removeProject(SHOP);
    await flush();
    await act(() => r.frame.lists.removeProject(BLOG));
    const deletes = () => ipc.callsOf("db_request").filter((c) => c.req.method === "DELETE");
    expect(deletes().map((c) => c.req.query)).toEqual(["id=eq.p1"]);
    gate.resolve(null);
    await act(() => first);
    expect(db.rows("projects").map((p) => p.id)).toEqual(["chats", "p2"]);
  });

  it("renaming: Guardar only for a new, non-empty name, stored trimmed and cut to 80", async () => {
    const { db } = await frameWith({});
    fireEvent.click(menuOf("Tienda").getByRole("menuitem", { name: /^Renombrar/ }));
    const dialog = within(screen.getByRole("dialog", { name: "Renombrar el proyecto" }));
    const field = dialog.getByRole("textbox", { name: "Nombre del proyecto" }) as HTMLInputElement;
    const save = dialog.getByRole("button", { name: "Guardar" }) as HTMLButtonElement;
    expect(document.activeElement).toBe(field);
    expect(save.disabled).toBe(true);
    fireEvent.change(field, { target: { value: "   " } });
    expect(save.disabled).toBe(true);
    fireEvent.change(field, { target: { value: ` Tienda ` } });
    expect(save.disabled).toBe(true);
    fireEvent.change(field, { target: { value: `  ${"n".repeat(85)}` } });
    fireEvent.keyDown(field, { key: "Enter" });
    await flush();
    expect(db.rows("projects")[1]!.name).toBe("n".repeat(80));
    expect(screen.getByRole("button", { name: `Opciones de ${"n".repeat(80)}` })).toBeTruthy();
  });

  it("a failed 'Abrir carpeta' says so", async () => {
    const { ipc } = await frameWith({});
    fireEvent.click(menuOf("Tienda").getByRole("menuitem", { name: /^Abrir carpeta/ }));
    await flush();
    expect(ipc.callsOf("plugin:opener|reveal_item_in_dir")).toEqual([{ path: "/home/ana/tienda" }]);
    expect(screen.getByRole("alert").textContent).toContain("No se pudo abrir la carpeta del proyecto.");
  });

  it("'Ajustes del proyecto' selects the project and opens its settings", async () => {
    const { frame } = await frameWith({});
    fireEvent.click(menuOf("blog").getByRole("menuitem", { name: "Ajustes del proyecto" }));
    expect(frame.navigation.getSnapshot()).toMatchObject({ screen: "settings", settingsTab: "p_general", selection: { project: { id: "p2" } } });
  });
});

function setUpRendered() {
  const { db, ipc } = setUp({});
  return { db, ipc, frame: renderFrame(ipc) };
}
