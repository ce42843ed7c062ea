import { describe, expect, it, vi } from "vitest";
import type { Row } from "../data/rows";
import type { RunRequest } from "../ipc/commands";
import { IDENTITY } from "../test/fakeIpc";
import { corridasDePrueba } from "../test/meetingRuns";
import type { Linea } from "./formats";
import { idPendientes } from "./thread";
import { JIRA_SIN_CONECTAR, NoEnviado } from "./jiraDelivery";
import {
  DETENIDA_FIN,
  NO_COMPROBADO,
  PendientesJunta,
  type AnfitrionPendientes,
  type TranscripcionJunta,
} from "./pendingItemsState";
import { NO_ENCONTRADO } from "./jira";
import { TARJETA_INVALIDA, type ListaPendientes, type TarjetaPendiente } from "./pendingItems";

const CAMBIARON = "Los pendientes cambiaron en otra ventana. Recarga antes de sobrescribirlos.";

const DESTINO = {
  cloudId: "c1",
  siteUrl: "https://equipo.atlassian.net",
  projectKey: "PROJ",
  issueType: "Tarea",
  boardUrl: "https://equipo.atlassian.net/jira/software/projects/PROJ/boards/1",
};

/** The backend's two tables as the revision filter sees them, shared by every window. */
class Nube {
  threads = new Map<string, Row>();
  messages = new Map<string, Row>();
  writes = 0;
  failWrites = false;
  writePending = async (id: string, threadId: string, lista: ListaPendientes, revision: number | null): Promise<Row> => {
    this.writes++;
    if (this.failWrites) throw new Error("[DB_REQUEST_FAILED] sin conexión");
    const row = { id, thread_id: threadId, kind: "system", agent: null, content: "Pendientes de la junta", meta: { juntaPendientes: structuredClone(lista) } };
    const stored = this.messages.get(id);
    if (revision === null ? stored : (stored?.meta as { juntaPendientes: ListaPendientes } | undefined)?.juntaPendientes.revision !== revision) {
      throw new Error(CAMBIARON);
    }
    this.messages.set(id, row);
    return structuredClone(row);
  };
}

const linea = (inicio: number, texto: string): Linea => ({
  clave: `${inicio}`, inicio, fin: inicio + 2, nombre: "Ana", texto, canal: "ellos", persona: 1,
});
const TRANSCRIPCION: TranscripcionJunta = { final: true, lineas: [linea(5, "Mandar el presupuesto")], duracion: 60, inicio: Date.UTC(2026, 0, 5, 10) };

const item = (title: string, times = [5]) => ({ title, summary: `${title}.`, responsible: "Ana", due: "viernes", times });
const bloque = (...items: object[]) => "Listo.\n```savrun-pendientes\n" + JSON.stringify({ pendientes: items }) + "\n```";

interface Ventana {
  estado: PendientesJunta;
  host: AnfitrionPendientes;
  prompts: string[];
  pedidos: RunRequest[];
  board: Array<{ retry: boolean; target: unknown }>;
  corridas: Awaited<ReturnType<typeof corridasDePrueba>>;
}

async function ventana(
  nube: Nube,
  opts: {
    answers?: string[];
    board?: (card: TarjetaPendiente, retry: boolean) => Promise<string>;
    maxChars?: number;
    /** Each run waits for it before answering. */
    espera?: Promise<void>;
  } = {},
): Promise<Ventana> {
  const board: Ventana["board"] = [];
  const answers = [...(opts.answers ?? [])];
  let n = 0;
  const corridas = await corridasDePrueba({ disponibles: ["claude", "qwen"], responder: async () => {
      await opts.espera;
      return { stdout: answers.shift() ?? "" };
    },
  });
  const host: AnfitrionPendientes = {
    identity: IDENTITY,
    vigente: () => corridas.calls.isCurrentIdentity(IDENTITY),
    proyecto: { id: "p1", name: "Tienda", brief: "Una tienda" },
    clave: "junta-1",
    titulo: "Ventas",
    maxChars: opts.maxChars ?? 120_000,
    datos: {
      getThread: async (id) => nube.threads.get(id) ?? null,
      createThread: async (id, project_id, title) => {
        const row = { id, project_id, title };
        nube.threads.set(id, row);
        return row;
      },
      latestSummary: async () => null,
      history: async () => ({ mensajes: [], hayMas: false }),
      save: async () => null,
      context: async () => "Memoria del proyecto:\n",
    },
    getPending: async (id) => structuredClone(nube.messages.get(id) ?? null),
    writePending: nube.writePending,
    corridas: corridas.host,
    board: async (card, target, _d, retry) => {
      board.push({ retry, target });
      return opts.board ? opts.board(card, retry) : "PROJ-1";
    },
    uuid: () => `00000000-0000-4000-8000-${String(++n).padStart(12, "0")}`,
  };
  return {
    estado: new PendientesJunta(host),
    host,
    get prompts() {
      return corridas.pedidos.map((r) => String(r.prompt));
    },
    pedidos: corridas.pedidos,
    board,
    corridas,
  };
}

/** A window whose list holds the given items, stored once. */
async function conTarjetas(nube: Nube, titles: string[], opts: Parameters<typeof ventana>[1] = {}): Promise<Ventana> {
  const v = await ventana(nube, opts);
  await v.estado.cargar();
  await v.estado.recibir(titles.map((t) => item(t)));
  return v;
}

const tarjetas = (v: Ventana) => v.estado.getSnapshot().data!.tasks;

describe("the stored list", () => {
  it("lives in one system message whose id derives from the meeting key and the pending suffix", async () => {
    const nube = new Nube();
    const v = await conTarjetas(nube, ["Presupuesto"]);
    const id = await idPendientes(IDENTITY.userId, "p1", "junta-1");
    const stored = nube.messages.get(id)!;
    expect(stored).toMatchObject({ kind: "system", content: "Pendientes de la junta" });
    expect(stored.meta).toMatchObject({ juntaPendientes: { key: "junta-1", revision: 1, obtained: true } });
    expect(nube.threads.get(String(stored.thread_id))).toMatchObject({ title: "Junta · Ventas", project_id: "p1" });
    expect(v.estado.revisionGuardada).toBe(1);
  });

  it("refuses this window's write of a revision another window stored, and shows the other list after reloading", async () => {
    const nube = new Nube();
    const a = await conTarjetas(nube, ["Presupuesto"]);
    const b = await ventana(nube);
    await b.estado.cargar();
    const id = tarjetas(a)[0]!.id;
    // The other window stores revisions 2, 3 and 4; this one still holds 1.
    for (const title of ["Uno", "Dos", "Tres"]) await b.estado.editar(id, { ...tarjetas(b)[0]!, title });
    expect(b.estado.revisionGuardada).toBe(4);

    await expect(a.estado.editar(id, { ...tarjetas(a)[0]!, title: "Mío" })).rejects.toThrow(CAMBIARON);
    expect(a.estado.getSnapshot()).toMatchObject({ pendingSave: true, error: CAMBIARON });
    expect(tarjetas(a)[0]!.title).toBe("Mío");

    // A second conflicting write of revision 4 over 4 is refused the same way.
    const c = await ventana(nube);
    await c.estado.cargar();
    await b.estado.editar(id, { ...tarjetas(b)[0]!, title: "Cuatro" });
    await expect(c.estado.editar(id, { ...tarjetas(c)[0]!, title: "Otro" })).rejects.toThrow(CAMBIARON);

    await a.estado.recargarGuardado();
    expect(a.estado.getSnapshot()).toMatchObject({ pendingSave: false, error: null });
    expect(tarjetas(a)[0]!.title).toBe("Cuatro");
  });

  it("starts no run while a change is unsaved, and stores it on retry", async () => {
    const nube = new Nube();
    const v = await conTarjetas(nube, ["Presupuesto"], { answers: ["análisis"] });
    const id = tarjetas(v)[0]!.id;
    nube.failWrites = true;
    await expect(v.estado.editar(id, { ...tarjetas(v)[0]!, title: "Nuevo" })).rejects.toThrow("sin conexión");

    await v.estado.analizar(TRANSCRIPCION, "claude", [id]);
    await v.estado.enviar(TRANSCRIPCION, [id], DESTINO);
    expect(v.prompts).toEqual([]);
    expect(v.board).toEqual([]);
    expect(v.estado.getSnapshot().error).toBe(NO_COMPROBADO);
    await expect(v.estado.necesarios()).rejects.toThrow(NO_COMPROBADO);

    nube.failWrites = false;
    await v.estado.reintentarGuardado();
    expect(v.estado.getSnapshot().pendingSave).toBe(false);
    await v.estado.analizar(TRANSCRIPCION, "claude", [id]);
    expect(v.prompts).toHaveLength(1);
  });

  it.each([
    ["analysed with qwen loads and can be edited", "qwen", null],
    ["analysed with opencode loads and can be edited", "opencode", null],
    ["analysed by gpt refuses the whole list", "gpt", TARJETA_INVALIDA],
  ])("a card %s", async (_name, agent, error) => {
    const nube = new Nube();
    const v = await conTarjetas(nube, ["Presupuesto"]);
    const id = await idPendientes(IDENTITY.userId, "p1", "junta-1");
    const meta = nube.messages.get(id)!.meta as { juntaPendientes: ListaPendientes };
    meta.juntaPendientes.tasks[0]!.analysis = { agent, at: "2026-01-05T10:00:00.000Z", basedOn: '["Presupuesto","Presupuesto."]' };
    const w = await ventana(nube);
    await w.estado.cargar();
    expect(w.estado.getSnapshot().error).toBe(error);
    if (error) {
      expect(w.estado.getSnapshot().loaded).toBe(false);
      return;
    }
    await w.estado.editar(tarjetas(w)[0]!.id, { ...tarjetas(w)[0]!, details: "Más detalle" });
    expect(tarjetas(w)[0]).toMatchObject({ details: "Más detalle", analysis: { agent } });
    void v;
  });

  it("keeps the first list it receives and ignores later ones", async () => {
    const nube = new Nube();
    const v = await conTarjetas(nube, ["Presupuesto"]);
    await v.estado.recibir([item("Otro")]);
    expect(tarjetas(v).map((t) => t.title)).toEqual(["Presupuesto"]);
    expect(await v.estado.necesarios()).toBe(false);
  });

  it("imports a saved summary's table when the items were never obtained", async () => {
    const nube = new Nube();
    const v = await ventana(nube);
    await v.estado.cargar();
    const tabla = "## Pendientes y próximos pasos\n| Acción | Responsable | Fecha |\n|---|---|---|\n| Mandar cotización [01:05] | Ana | lunes |\n| - | | |";
    await v.estado.importarDeResumen({ id: "s", content: tabla, meta: { juntaResumen: { key: "junta-1" } } });
    expect(tarjetas(v)).toMatchObject([{ title: "Mandar cotización [01:05]", responsible: "Ana", times: [65], details: "" }]);
  });
});

describe("extraction", () => {
  it("over three blocks that return one item twice keeps one card, in its first place with its last content", async () => {
    const nube = new Nube();
    const largo = "palabra ".repeat(200);
    const lineas = [0, 10, 20].map((t) => linea(t, largo));
    const answers = [
      bloque(item("Presupuesto"), item("Logo")),
      bloque({ ...item("presupuesto"), summary: "PRESUPUESTO.", responsible: "Luis" }),
      bloque(item("Contrato")),
    ];
    const v = await ventana(nube, { answers, maxChars: 8_000 });
    await v.estado.cargar();
    await v.estado.extraer({ ...TRANSCRIPCION, lineas }, "claude");
    expect(v.prompts).toHaveLength(3);
    expect(v.prompts[0]).toContain("\nIntervenciones de la junta (JSON):\n[");
    expect(tarjetas(v).map((t) => [t.title, t.responsible])).toEqual([["presupuesto", "Luis"], ["Logo", "Ana"], ["Contrato", "Ana"]]);
    expect(v.estado.getSnapshot()).toMatchObject({ busy: false, error: null, data: { obtained: true } });
    expect(v.corridas.slots.owners()).toEqual([]);
    expect(v.pedidos.every((r) => r.allowEdits === false && r.terminal === "none")).toBe(true);
  });

  it("stores nothing when an answer lacks its block", async () => {
    const nube = new Nube();
    const v = await ventana(nube, { answers: ["Sin bloque"] });
    await v.estado.cargar();
    await v.estado.extraer(TRANSCRIPCION, "claude");
    expect(v.estado.getSnapshot().error).toBe("Falta el bloque estructurado de pendientes. Puedes obtenerlos desde su pestaña.");
    expect(nube.writes).toBe(0);
  });

  it("ends with the stop text when the user stops it", async () => {
    const nube = new Nube();
    let soltar = () => {};
    const v = await ventana(nube, { answers: [bloque(item("A"))], espera: new Promise((r) => (soltar = r)) });
    await v.estado.cargar();
    const corriendo = v.estado.extraer(TRANSCRIPCION, "claude");
    await vi.waitFor(() => expect(v.pedidos).toHaveLength(1));
    v.estado.detener();
    soltar();
    await corriendo;
    expect(v.estado.getSnapshot().error).toBe(DETENIDA_FIN);
    expect(nube.writes).toBe(0);
  });
});

describe("sending to Jira", () => {
  const timeout = () => Promise.reject(new Error("[JIRA_CALL_FAILED] Jira no respondió a tiempo"));

  it("leaves a card whose creation timed out unconfirmed, then finds it by its marker", async () => {
    const nube = new Nube();
    let intento = 0;
    const v = await conTarjetas(nube, ["Presupuesto"], {
      board: (_card, retry) => (++intento === 1 ? timeout() : retry ? Promise.resolve("PROJ-7") : Promise.reject(new Error("no"))),
    });
    const id = tarjetas(v)[0]!.id;
    await v.estado.enviar(TRANSCRIPCION, [id], DESTINO);
    expect(tarjetas(v)[0]!.delivery).toEqual({ target: DESTINO, state: "uncertain" });
    expect(v.estado.getSnapshot().errors[id]).toBe("Jira no respondió a tiempo");

    await v.estado.enviar(TRANSCRIPCION, [id], null);
    expect(v.board.map((b) => b.retry)).toEqual([false, true]);
    const card = tarjetas(v)[0]!;
    expect(card.delivery).toBeUndefined();
    expect(card.ticket).toMatchObject({ key: "PROJ-7", target: DESTINO });
    expect(v.estado.getSnapshot().errors[id]).toBeUndefined();
  });

  it.each([
    ["a not-sent failure on a fresh card removes the delivery", false, new NoEnviado(JIRA_SIN_CONECTAR), undefined],
    ["a failure carrying no_enviado on a fresh card removes the delivery", false, new Error('[X] y\n\u001fparams={"no_enviado":"1"}'), undefined],
    ["a not-sent failure on a retried card leaves it uncertain", true, new NoEnviado("nada"), "uncertain"],
    ["a retry that finds no ticket leaves it uncertain", true, new Error(NO_ENCONTRADO), "uncertain"],
  ])("%s", async (_name, retried, failure, state) => {
    const nube = new Nube();
    const v = await conTarjetas(nube, ["Presupuesto"], { board: () => Promise.reject(failure) });
    const id = tarjetas(v)[0]!.id;
    if (retried) {
      v.host.board = () => timeout();
      await v.estado.enviar(TRANSCRIPCION, [id], DESTINO);
      v.host.board = () => Promise.reject(failure);
    }
    await v.estado.enviar(TRANSCRIPCION, [id], DESTINO);
    expect(tarjetas(v)[0]!.delivery?.state).toBe(state);
    expect(v.estado.getSnapshot().errors[id]).toBeTruthy();
  });

  it("needs a target for a card that was never sent", async () => {
    const nube = new Nube();
    const v = await conTarjetas(nube, ["Presupuesto"]);
    await v.estado.enviar(TRANSCRIPCION, [tarjetas(v)[0]!.id], null);
    expect(v.estado.getSnapshot().error).toBe("Configura primero el destino de Jira para este proyecto.");
    expect(v.board).toEqual([]);
  });
});
