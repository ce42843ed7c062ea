import { describe, expect, it, vi } from "vitest";
import type { Row } from "../data/rows";
import type { RunRequest } from "../ipc/commands";
import { IDENTITY } from "../test/fakeIpc";
import { testRuns } from "./testing/meetingRuns";
import type { Line } from "./formats";
import { idPendingItems } from "./thread";
import { JIRA_WITHOUT_CONNECT, NotSent } from "./jiraDelivery";
import {
  STOPPED_END,
  NOT_CHECKED,
  MeetingPendingItems,
  type PendingItemsHost,
  type MeetingTranscript,
} from "./pendingItemsState";
import { NOT_FOUND } from "./jira";
import { INVALID_CARD, type ListaPendientes, type TarjetaPendiente } from "./pendingItems";

const CHANGED = "Los pendientes cambiaron en otra ventana. Recarga antes de sobrescribirlos.";

const TARGET = {
  cloudId: "c1",
  siteUrl: "https://equipo.atlassian.net",
  projectKey: "PROJ",
  issueType: "Tarea",
  boardUrl: "https://equipo.atlassian.net/jira/software/projects/PROJ/boards/1",
};

/** The backend's two tables as the revision filter sees them, shared by every window. */
class Cloud {
  threads = new Map<string, Row>();
  messages = new Map<string, Row>();
  writes = 0;
  failWrites = false;
  writePending = async (id: string, threadId: string, list: ListaPendientes, revision: number | null): Promise<Row> => {
    this.writes++;
    if (this.failWrites) throw new Error("[DB_REQUEST_FAILED] sin conexión");
    const row = { id, thread_id: threadId, kind: "system", agent: null, content: "Pendientes de la junta", meta: { juntaPendientes: structuredClone(list) } };
    const stored = this.messages.get(id);
    if (revision === null ? stored : (stored?.meta as { juntaPendientes: ListaPendientes } | undefined)?.juntaPendientes.revision !== revision) {
      throw new Error(CHANGED);
    }
    this.messages.set(id, row);
    return structuredClone(row);
  };
}

const line = (start: number, text: string): Line => ({
  clave: `${start}`, inicio: start, fin: start + 2, nombre: "Ana", texto: text, canal: "ellos", persona: 1,
});
const TRANSCRIPT: MeetingTranscript = { final: true, lineas: [line(5, "Mandar el presupuesto")], duracion: 60, inicio: Date.UTC(2026, 0, 5, 10) };

const item = (title: string, times = [5]) => ({ title, summary: `${title}.`, responsible: "Ana", due: "viernes", times });
const block = (...items: object[]) => "Listo.\n```savrun-pendientes\n" + JSON.stringify({ pendientes: items }) + "\n```";

interface Window {
  estado: MeetingPendingItems;
  host: PendingItemsHost;
  prompts: string[];
  requests: RunRequest[];
  board: Array<{ retry: boolean; target: unknown }>;
  runs: Awaited<ReturnType<typeof testRuns>>;
}

async function window(
  cloud: Cloud,
  opts: {
    answers?: string[];
    board?: (card: TarjetaPendiente, retry: boolean) => Promise<string>;
    maxChars?: number;
    /** Each run waits for it before answering. */
    espera?: Promise<void>;
  } = {},
): Promise<Window> {
  const board: Window["board"] = [];
  const answers = [...(opts.answers ?? [])];
  let n = 0;
  const runs = await testRuns({ disponibles: ["claude", "qwen"], responder: async () => {
      await opts.espera;
      return { stdout: answers.shift() ?? "" };
    },
  });
  const host: PendingItemsHost = {
    identity: IDENTITY,
    vigente: () => runs.calls.isCurrentIdentity(IDENTITY),
    proyecto: { id: "p1", name: "Tienda", brief: "Una tienda" },
    key: "junta-1",
    titulo: "Ventas",
    maxChars: opts.maxChars ?? 120_000,
    data: {
      getThread: async (id) => cloud.threads.get(id) ?? null,
      createThread: async (id, project_id, title) => {
        const row = { id, project_id, title };
        cloud.threads.set(id, row);
        return row;
      },
      latestSummary: async () => null,
      history: async () => ({ mensajes: [], hayMas: false }),
      save: async () => null,
      context: async () => "Memoria del proyecto:\n",
    },
    getPending: async (id) => structuredClone(cloud.messages.get(id) ?? null),
    writePending: cloud.writePending,
    runs: runs.host,
    board: async (card, target, _d, retry) => {
      board.push({ retry, target });
      return opts.board ? opts.board(card, retry) : "PROJ-1";
    },
    uuid: () => `00000000-0000-4000-8000-${String(++n).padStart(12, "0")}`,
  };
  return {
    estado: new MeetingPendingItems(host),
    host,
    get prompts() {
      return runs.pedidos.map((r) => String(r.prompt));
    },
    requests: runs.pedidos,
    board,
    runs,
  };
}

/** A window whose list holds the given items, stored once. */
async function withCards(cloud: Cloud, titles: string[], opts: Parameters<typeof window>[1] = {}): Promise<Window> {
  const v = await window(cloud, opts);
  await v.estado.load();
  await v.estado.receive(titles.map((t) => item(t)));
  return v;
}

const cards = (v: Window) => v.estado.getSnapshot().data!.tasks;

describe("the stored list", () => {
  it("lives in one system message whose id derives from the meeting key and the pending suffix", async () => {
    const cloud = new Cloud();
    const v = await withCards(cloud, ["Presupuesto"]);
    const id = await idPendingItems(IDENTITY.userId, "p1", "junta-1");
    const stored = cloud.messages.get(id)!;
    expect(stored).toMatchObject({ kind: "system", content: "Pendientes de la junta" });
    expect(stored.meta).toMatchObject({ juntaPendientes: { key: "junta-1", revision: 1, obtained: true } });
    expect(cloud.threads.get(String(stored.thread_id))).toMatchObject({ title: "Junta · Ventas", project_id: "p1" });
    expect(v.estado.savedRevision).toBe(1);
  });

  it("refuses this window's write of a revision another window stored, and shows the other list after reloading", async () => {
    const cloud = new Cloud();
    const a = await withCards(cloud, ["Presupuesto"]);
    const b = await window(cloud);
    await b.estado.load();
    const id = cards(a)[0]!.id;
    // The other window stores revisions 2, 3 and 4; this one still holds 1.
    for (const title of ["Uno", "Dos", "Tres"]) await b.estado.editar(id, { ...cards(b)[0]!, title });
    expect(b.estado.savedRevision).toBe(4);

    await expect(a.estado.editar(id, { ...cards(a)[0]!, title: "Mío" })).rejects.toThrow(CHANGED);
    expect(a.estado.getSnapshot()).toMatchObject({ pendingSave: true, error: CHANGED });
    expect(cards(a)[0]!.title).toBe("Mío");

    // A second conflicting write of revision 4 over 4 is refused the same way.
    const c = await window(cloud);
    await c.estado.load();
    await b.estado.editar(id, { ...cards(b)[0]!, title: "Cuatro" });
    await expect(c.estado.editar(id, { ...cards(c)[0]!, title: "Otro" })).rejects.toThrow(CHANGED);

    await a.estado.reloadSaved();
    expect(a.estado.getSnapshot()).toMatchObject({ pendingSave: false, error: null });
    expect(cards(a)[0]!.title).toBe("Cuatro");
  });

  it("starts no run while a change is unsaved, and stores it on retry", async () => {
    const cloud = new Cloud();
    const v = await withCards(cloud, ["Presupuesto"], { answers: ["análisis"] });
    const id = cards(v)[0]!.id;
    cloud.failWrites = true;
    await expect(v.estado.editar(id, { ...cards(v)[0]!, title: "Nuevo" })).rejects.toThrow("sin conexión");

    await v.estado.analyze(TRANSCRIPT, "claude", [id]);
    await v.estado.send(TRANSCRIPT, [id], TARGET);
    expect(v.prompts).toEqual([]);
    expect(v.board).toEqual([]);
    expect(v.estado.getSnapshot().error).toBe(NOT_CHECKED);
    await expect(v.estado.needed()).rejects.toThrow(NOT_CHECKED);

    cloud.failWrites = false;
    await v.estado.retrySaved();
    expect(v.estado.getSnapshot().pendingSave).toBe(false);
    await v.estado.analyze(TRANSCRIPT, "claude", [id]);
    expect(v.prompts).toHaveLength(1);
  });

  it.each([
    ["analysed with qwen loads and can be edited", "qwen", null],
    ["analysed with opencode loads and can be edited", "opencode", null],
    ["analysed by gpt refuses the whole list", "gpt", INVALID_CARD],
  ])("a card %s", async (_name, agent, error) => {
    const cloud = new Cloud();
    const v = await withCards(cloud, ["Presupuesto"]);
    const id = await idPendingItems(IDENTITY.userId, "p1", "junta-1");
    const meta = cloud.messages.get(id)!.meta as { juntaPendientes: ListaPendientes };
    meta.juntaPendientes.tasks[0]!.analysis = { agent, at: "2026-01-05T10:00:00.000Z", basedOn: '["Presupuesto","Presupuesto."]' };
    const w = await window(cloud);
    await w.estado.load();
    expect(w.estado.getSnapshot().error).toBe(error);
    if (error) {
      expect(w.estado.getSnapshot().loaded).toBe(false);
      return;
    }
    await w.estado.editar(cards(w)[0]!.id, { ...cards(w)[0]!, details: "Más detalle" });
    expect(cards(w)[0]).toMatchObject({ details: "Más detalle", analysis: { agent } });
    void v;
  });

  it("keeps the first list it receives and ignores later ones", async () => {
    const cloud = new Cloud();
    const v = await withCards(cloud, ["Presupuesto"]);
    await v.estado.receive([item("Otro")]);
    expect(cards(v).map((t) => t.title)).toEqual(["Presupuesto"]);
    expect(await v.estado.needed()).toBe(false);
  });

  it("imports a saved summary's table when the items were never obtained", async () => {
    const cloud = new Cloud();
    const v = await window(cloud);
    await v.estado.load();
    const table = "## Pendientes y próximos pasos\n| Acción | Responsable | Fecha |\n|---|---|---|\n| Mandar cotización [01:05] | Ana | lunes |\n| - | | |";
    await v.estado.importSummaryOf({ id: "s", content: table, meta: { juntaResumen: { key: "junta-1" } } });
    expect(cards(v)).toMatchObject([{ title: "Mandar cotización [01:05]", responsible: "Ana", times: [65], details: "" }]);
  });
});

describe("extraction", () => {
  it("over three blocks that return one item twice keeps one card, in its first place with its last content", async () => {
    const cloud = new Cloud();
    const long = "palabra ".repeat(200);
    const lines = [0, 10, 20].map((t) => line(t, long));
    const answers = [
      block(item("Presupuesto"), item("Logo")),
      block({ ...item("presupuesto"), summary: "PRESUPUESTO.", responsible: "Luis" }),
      block(item("Contrato")),
    ];
    const v = await window(cloud, { answers, maxChars: 8_000 });
    await v.estado.load();
    await v.estado.extract({ ...TRANSCRIPT, lineas: lines }, "claude");
    expect(v.prompts).toHaveLength(3);
    expect(v.prompts[0]).toContain("\nIntervenciones de la junta (JSON):\n[");
    expect(cards(v).map((t) => [t.title, t.responsible])).toEqual([["presupuesto", "Luis"], ["Logo", "Ana"], ["Contrato", "Ana"]]);
    expect(v.estado.getSnapshot()).toMatchObject({ busy: false, error: null, data: { obtained: true } });
    expect(v.runs.slots.owners()).toEqual([]);
    expect(v.requests.every((r) => r.allowEdits === false && r.terminal === "none")).toBe(true);
  });

  it("stores nothing when an answer lacks its block", async () => {
    const cloud = new Cloud();
    const v = await window(cloud, { answers: ["Sin bloque"] });
    await v.estado.load();
    await v.estado.extract(TRANSCRIPT, "claude");
    expect(v.estado.getSnapshot().error).toBe("Falta el bloque estructurado de pendientes. Puedes obtenerlos desde su pestaña.");
    expect(cloud.writes).toBe(0);
  });

  it("ends with the stop text when the user stops it", async () => {
    const cloud = new Cloud();
    let release = () => {};
    const v = await window(cloud, { answers: [block(item("A"))], espera: new Promise((r) => (release = r)) });
    await v.estado.load();
    const running = v.estado.extract(TRANSCRIPT, "claude");
    await vi.waitFor(() => expect(v.requests).toHaveLength(1));
    v.estado.stop();
    release();
    await running;
    expect(v.estado.getSnapshot().error).toBe(STOPPED_END);
    expect(cloud.writes).toBe(0);
  });
});

describe("sending to Jira", () => {
  const timeout = () => Promise.reject(new Error("[JIRA_CALL_FAILED] Jira no respondió a tiempo"));

  it("leaves a card whose creation timed out unconfirmed, then finds it by its marker", async () => {
    const cloud = new Cloud();
    let attempt = 0;
    const v = await withCards(cloud, ["Presupuesto"], {
      board: (_card, retry) => (++attempt === 1 ? timeout() : retry ? Promise.resolve("PROJ-7") : Promise.reject(new Error("no"))),
    });
    const id = cards(v)[0]!.id;
    await v.estado.send(TRANSCRIPT, [id], TARGET);
    expect(cards(v)[0]!.delivery).toEqual({ target: TARGET, state: "uncertain" });
    expect(v.estado.getSnapshot().errors[id]).toBe("Jira no respondió a tiempo");

    await v.estado.send(TRANSCRIPT, [id], null);
    expect(v.board.map((b) => b.retry)).toEqual([false, true]);
    const card = cards(v)[0]!;
    expect(card.delivery).toBeUndefined();
    expect(card.ticket).toMatchObject({ key: "PROJ-7", target: TARGET });
    expect(v.estado.getSnapshot().errors[id]).toBeUndefined();
  });

  it.each([
    ["a not-sent failure on a fresh card removes the delivery", false, new NotSent(JIRA_WITHOUT_CONNECT), undefined],
    ["a failure carrying no_enviado on a fresh card removes the delivery", false, new Error('[X] y\n\u001fparams={"no_enviado":"1"}'), undefined],
    ["a not-sent failure on a retried card leaves it uncertain", true, new NotSent("nada"), "uncertain"],
    ["a retry that finds no ticket leaves it uncertain", true, new Error(NOT_FOUND), "uncertain"],
  ])("%s", async (_name, retried, failure, state) => {
    const cloud = new Cloud();
    const v = await withCards(cloud, ["Presupuesto"], { board: () => Promise.reject(failure) });
    const id = cards(v)[0]!.id;
    if (retried) {
      v.host.board = () => timeout();
      await v.estado.send(TRANSCRIPT, [id], TARGET);
      v.host.board = () => Promise.reject(failure);
    }
    await v.estado.send(TRANSCRIPT, [id], TARGET);
    expect(cards(v)[0]!.delivery?.state).toBe(state);
    expect(v.estado.getSnapshot().errors[id]).toBeTruthy();
  });

  it("needs a target for a card that was never sent", async () => {
    const cloud = new Cloud();
    const v = await withCards(cloud, ["Presupuesto"]);
    await v.estado.send(TRANSCRIPT, [cards(v)[0]!.id], null);
    expect(v.estado.getSnapshot().error).toBe("Configura primero el destino de Jira para este proyecto.");
    expect(v.board).toEqual([]);
  });
});
