import { act, fireEvent, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { HistoryHit, HistorySearch } from "../base/historySearch";
import { GATHERED } from "../frame/contributions";
import { FakeTables } from "../test/fakeBackend";
import { deferred, IDENTITY, signedInStatus } from "../test/fakeIpc";
import { flush, press, readyIpc, renderFrame, TIMERS } from "../test/frameHarness";
import { firstRunMarkKey } from "../session/startGate";
import { fold, hitBlock, matchProposals, mergeHits, normalizeQuery, paletteCommands, rankCommands, SEARCH_QUIET_MS, snippetAtMatch } from "./palette";

beforeEach(() => {
  vi.useFakeTimers({ toFake: [...TIMERS] });
});

afterEach(() => {
  vi.useRealTimers();
});

const inProject = paletteCommands({ insideProject: true, darkShown: false, mod: "Ctrl" }, GATHERED.palette);
const outside = paletteCommands({ insideProject: false, darkShown: true, mod: "Ctrl" }, GATHERED.palette);
const labels = (typed: string, commands = inProject) => rankCommands(commands, typed).map((s) => [s.title, s.items.map((c) => c.label)]);

describe("ranking the commands", () => {
  it("'aju' inside a project: 'Ajustes del proyecto' first, then the other Ajustes in table order, 8 at most", () => {
    expect(labels("aju")).toEqual([
      [
        "Comandos",
        [
          "Ajustes del proyecto",
          "Configuración",
          "Agentes y modelos",
          "Equipos de agentes",
          "Herramientas",
          "Skills",
          "Organizaciones",
          "Uso y cuota",
        ],
      ],
    ]);
  });

  it("'tema oscuro' keeps only the commands that match every word", () => {
    expect(labels("tema oscuro")).toEqual([["Comandos", ["Cambiar a tema oscuro", "Apariencia"]]]);
    expect(labels("tema zzz")).toEqual([]);
  });

  it("no text: every command in 'Ir a', 'Ajustes' and 'Acciones'", () => {
    expect(rankCommands(outside, "  ").map((s) => [s.title, s.items.length])).toEqual([
      ["Ir a", 4],
      ["Ajustes", 10],
      ["Acciones", 3],
    ]);
    // Outside a project the project's commands are absent; the theme command names the other theme.
    expect(outside.map((c) => c.id)).not.toContain("decisiones");
    expect(outside.find((c) => c.id === "tema")!.label).toBe("Cambiar a tema claro");
  });

  it("folding ignores accents and case", () => {
    expect(fold("Configuración")).toBe("configuracion");
    expect(labels("CONFIGURACION")[0]![1]![0]).toBe("Configuración");
  });
});

describe("the query and the hits", () => {
  it.each([
    ["a", ""],
    ["  a  ", ""],
    ["  junta   de   ayer ", "junta de ayer"],
    ["ñ😀", "ñ😀"],
    ["x".repeat(250), "x".repeat(200)],
  ])("%j searches %j", (typed, query) => {
    expect(normalizeQuery(typed)).toBe(query);
  });

  const hit = (over: Partial<HistoryHit>): HistoryHit => ({
    kind: "mensaje",
    id: "h",
    projectId: "p1",
    threadId: "t1",
    title: "T",
    snippet: "",
    createdAt: "2025-01-01",
    rank: 0.5,
    ...over,
  });

  it.each<[string, Partial<HistoryHit>, ReadonlySet<string> | null, string | null]>([
    ["a message of a project here", {}, new Set(["p1"]), null],
    ["a message of a project on another machine", {}, new Set(), "Otro equipo"],
    ["while the projects are checked", {}, null, "Comprobando tus proyectos en este equipo…"],
    ["a proposal without project", { kind: "propuesta", projectId: null, threadId: null }, new Set(), null],
    ["a result of a listed project, even elsewhere", { kind: "resultado", threadId: null }, new Set(), null],
    ["a message without thread", { threadId: null }, new Set(["p1"]), "Apertura no disponible"],
  ])("%s", (_name, over, present, block) => {
    expect(hitBlock(hit(over), { present, listed: new Set(["p1"]) })).toBe(block);
  });

  it("local proposals match by title, summary or content, with a marked snippet; merged by rank then newest", () => {
    const long = `${"a".repeat(100)}junta${"b".repeat(200)}`;
    const found = matchProposals(
      [
        { id: "1", projectId: null, threadId: null, title: "Junta semanal", summary: "", content: "", createdAt: "2025-01-01" },
        { id: "2", projectId: null, threadId: null, title: "Otro", summary: "", content: long, createdAt: "2025-01-02" },
        { id: "3", projectId: null, threadId: null, title: "Nada", summary: "", content: "", createdAt: "2025-01-03" },
      ],
      "junta",
    );
    expect(found.map((h) => [h.id, h.rank])).toEqual([
      ["1", 0.3],
      ["2", 0.1],
    ]);
    expect(found[0]!.snippet).toBe("\uE000Junta\uE001 semanal");
    expect(found[1]!.snippet).toBe(`… ${"a".repeat(70)}\uE000junta\uE001${"b".repeat(170)} …`);
    const merged = mergeHits([hit({ id: "x", rank: 0.3, createdAt: "2025-02-01" })], found);
    expect(merged.map((h) => h.id)).toEqual(["x", "1", "2"]);
  });

  it("a thread found by its title and by the request that titled it is listed once, and the same hit once", () => {
    const merged = mergeHits([
      hit({ kind: "hilo", id: "t1", title: "Arregla el \uE000horario\uE001 de la tienda", snippet: "Arregla el \uE000horario\uE001 de la tienda", rank: 0.6 }),
      hit({ id: "m1", snippet: "Arregla el \uE000horario\uE001 de la tienda y revisa los pagos", rank: 0.5 }),
      hit({ id: "m1", snippet: "Arregla el \uE000horario\uE001 de la tienda y revisa los pagos", rank: 0.5 }),
      hit({ kind: "hilo", id: "t2", threadId: "t2", title: "Otro \uE000horario\uE001", snippet: "Otro \uE000horario\uE001", rank: 0.4 }),
    ]);
    expect(merged.map((h) => `${h.kind}:${h.id}`)).toEqual(["mensaje:m1", "hilo:t2"]);
  });

  it.each([
    ["a match near the start stays whole", "el \uE000horario\uE001 nuevo", "el \uE000horario\uE001 nuevo"],
    ["a match far in is brought to the front", `${"b ".repeat(35)}\uE000horario\uE001 fin`, `… ${"b ".repeat(12).trim()} \uE000horario\uE001 fin`],
    ["the cut falls at a word", "Hola, por favor crea un archivo saludo.txt con un \uE000saludo\uE001 amable", "… saludo.txt con un \uE000saludo\uE001 amable"],
    ["one long word in front is kept cut", `${"a".repeat(70)}\uE000horario\uE001`, `… ${"a".repeat(24)}\uE000horario\uE001`],
  ])("%s", (_name, snippet, shown) => {
    expect(snippetAtMatch(snippet)).toBe(shown);
  });
});

// ---- the palette in the frame ------------------------------------------

const PROJECTS = [
  { id: "p1", name: "Tienda", path: "/home/ana/tienda", device_id: "d1" },
  { id: "p2", name: "Viejo", path: "/otra/maquina", device_id: "d1" },
];

async function paletteFrame(search: HistorySearch | null, tune = (ipc: ReturnType<typeof readyIpc>) => ipc) {
  const db = new FakeTables({ projects: PROJECTS });
  const ipc = tune(readyIpc().on("db_request", db.handle).on("paths_exist", ({ paths }) => paths.filter((p) => p.startsWith("/home/"))));
  const r = await renderFrame(ipc);
  r.frame.historySearch = search;
  return r;
}

const field = () => screen.getByRole("textbox", { name: "Busca un comando o en tu historial" });
const type = (text: string) => fireEvent.change(field(), { target: { value: text } });
const options = () => screen.queryAllByRole("option");

const hits = (...list: Array<Partial<HistoryHit>>): HistoryHit[] =>
  list.map((h, i) => ({ kind: "hilo", id: `h${i}`, projectId: "p1", threadId: `t${i}`, title: `Junta ${i}`, snippet: "", createdAt: "2025-01-01", rank: 1 - i / 10, ...h }));

describe("the palette's history search", () => {
  it("one character: the note, and nothing is sent", async () => {
    const search = vi.fn<HistorySearch>();
    await paletteFrame(search);
    press("k", { ctrl: true });
    type("a");
    await flush(1000);
    expect(screen.getByText("Escribe al menos 2 caracteres para buscar en tu historial.")).toBeTruthy();
    expect(search).not.toHaveBeenCalled();
  });

  it("typing 'ju', 'jun', 'junt' quickly sends one search, 250 ms after the last key", async () => {
    const search = vi.fn<HistorySearch>(async () => ({ hits: hits({}), reduced: false }));
    await paletteFrame(search);
    press("k", { ctrl: true });
    type("ju");
    await flush(100);
    type("jun");
    await flush(100);
    type("junt");
    await flush(SEARCH_QUIET_MS - 1);
    expect(screen.getByText("Buscando en tu historial…", { selector: ".palette-note" })).toBeTruthy();
    expect(search).not.toHaveBeenCalled();
    await flush(1);
    expect(search.mock.calls).toEqual([["junt", 8, IDENTITY]]);
    expect(within(screen.getByRole("group", { name: "Historial" })).getByText("Junta 0")).toBeTruthy();
  });

  it("an answer for an older query is dropped", async () => {
    const first = deferred<{ hits: HistoryHit[]; reduced: boolean }>();
    const search = vi.fn<HistorySearch>((q) => (q === "jun" ? first.promise : Promise.resolve({ hits: hits({ title: "Nueva" }), reduced: false })));
    await paletteFrame(search);
    press("k", { ctrl: true });
    type("jun");
    await flush(SEARCH_QUIET_MS);
    type("junta");
    await flush(SEARCH_QUIET_MS);
    first.resolve({ hits: hits({ title: "Vieja" }), reduced: false });
    await flush();
    expect(screen.queryByText("Vieja")).toBeNull();
    expect(screen.getByText("Nueva")).toBeTruthy();
  });

  it("a hit whose project is not on this machine is disabled with 'Otro equipo' and cannot be chosen", async () => {
    const search = vi.fn<HistorySearch>(async () => ({ hits: hits({ projectId: "p2", title: "Lejos" }, { title: "Cerca" }), reduced: false }));
    const { frame } = await paletteFrame(search);
    press("k", { ctrl: true });
    type("zzzz");
    await flush(SEARCH_QUIET_MS);
    const far = screen.getByText("Lejos").closest("[role=option]")!;
    expect(far.getAttribute("aria-disabled")).toBe("true");
    expect(within(far as HTMLElement).getByText("Otro equipo")).toBeTruthy();
    fireEvent.click(far);
    expect(frame.dialogs.getSnapshot().paletteOpen).toBe(true);
    // Enter with nothing selected runs the first enabled item: the near hit.
    press("Enter");
    expect({ ...frame.dialogs.getSnapshot(), ...frame.navigation.getSnapshot() }).toMatchObject({ paletteOpen: false, screen: "work", selection: { project: { id: "p1" }, thread: { id: "t1" } } });
  });

  it("a failed search says so and the commands stay", async () => {
    await paletteFrame(async () => Promise.reject("[DB_REQUEST_FAILED] caído"));
    press("k", { ctrl: true });
    type("ajustes");
    await flush(SEARCH_QUIET_MS);
    expect(screen.getByText("No se pudo buscar en el historial; los comandos siguen disponibles.")).toBeTruthy();
    expect(within(screen.getByRole("group", { name: "Comandos" })).getByText("Configuración")).toBeTruthy();
  });

  it("after switching accounts no hit of the previous account shows, even one that answers late", async () => {
    const late = deferred<{ hits: HistoryHit[]; reduced: boolean }>();
    const other = { userId: "22222222-2222-4222-8222-222222222222", generation: 4 };
    const search = vi.fn<HistorySearch>((_q, _l, identity) =>
      identity.userId === IDENTITY.userId ? late.promise : Promise.resolve({ hits: [], reduced: false }),
    );
    const { gate, ipc, frame } = await paletteFrame(search, (i) => i.on("account_switch", () => null));
    press("k", { ctrl: true });
    type("junta");
    await flush(SEARCH_QUIET_MS);
    window.localStorage.setItem(firstRunMarkKey(other.userId), "1");
    ipc.on("account_status", () => signedInStatus({ user: { id: other.userId, email: "b@x.mx", name: "Beto" }, identity: other }));
    await act(() => gate.rereadAccount());
    await flush();
    expect(frame.dialogs.getSnapshot().paletteOpen).toBe(false);
    late.resolve({ hits: hits({ title: "De Ana" }), reduced: false });
    await flush();
    press("k", { ctrl: true });
    expect((field() as HTMLInputElement).value).toBe("");
    type("junta");
    await flush(SEARCH_QUIET_MS);
    expect(screen.queryByText("De Ana")).toBeNull();
    expect(search.mock.calls.at(-1)![2]).toEqual(other);
  });
});

describe("the palette's keyboard", () => {
  it("Down and Up move over the items and wrap; Enter runs the selected one", async () => {
    const { frame } = await paletteFrame(null);
    press("k", { ctrl: true });
    type("tema");
    const names = () => options().map((o) => [o.textContent, o.getAttribute("aria-selected")]);
    expect(options().length).toBe(3); // Sistema y versión, Apariencia, Cambiar a tema …
    press("ArrowUp");
    expect(names().filter(([, s]) => s === "true").length).toBe(1);
    expect(options()[2]!.getAttribute("aria-selected")).toBe("true");
    press("ArrowDown");
    expect(options()[0]!.getAttribute("aria-selected")).toBe("true");
    press("ArrowDown");
    press("Enter");
    expect({ ...frame.dialogs.getSnapshot(), ...frame.navigation.getSnapshot() }).toMatchObject({ paletteOpen: false, screen: "settings" });
  });

  it("Down skips a disabled hit", async () => {
    const search: HistorySearch = async () => ({ hits: hits({ projectId: "p2", title: "Lejos" }, { title: "Cerca" }), reduced: false });
    await paletteFrame(search);
    press("k", { ctrl: true });
    type("qqqq");
    await flush(SEARCH_QUIET_MS);
    press("ArrowDown");
    expect(screen.getByText("Cerca").closest("[role=option]")!.getAttribute("aria-selected")).toBe("true");
    press("ArrowDown");
    expect(screen.getByText("Cerca").closest("[role=option]")!.getAttribute("aria-selected")).toBe("true");
  });

  it("Escape closes and gives the focus back; Tab does nothing; keys during composition are ignored", async () => {
    const { frame } = await paletteFrame(null);
    const before = screen.getByRole("button", { name: "Plegar la barra lateral" });
    before.focus();
    press("k", { ctrl: true });
    expect(document.activeElement).toBe(field());
    const tab = press("Tab");
    expect(tab.defaultPrevented).toBe(true);
    expect(document.activeElement).toBe(field());
    const composing = new KeyboardEvent("keydown", { key: "Escape", bubbles: true, cancelable: true, isComposing: true });
    act(() => {
      field().dispatchEvent(composing);
    });
    expect(frame.dialogs.getSnapshot().paletteOpen).toBe(true);
    press("Escape");
    expect(frame.dialogs.getSnapshot().paletteOpen).toBe(false);
    expect(document.activeElement).toBe(before);
  });

  it("a reduced search says so", async () => {
    await paletteFrame(async () => ({ hits: [], reduced: true }));
    press("k", { ctrl: true });
    type("hola");
    await flush(SEARCH_QUIET_MS);
    expect(screen.getByText("Búsqueda reducida: solo títulos de hilos, decisiones, memoria y propuestas locales.")).toBeTruthy();
    expect(screen.getByText("Sin resultados para «hola».", { selector: ".palette-note" })).toBeTruthy();
  });
});
