import { describe, expect, it, vi } from "vitest";
import type { RunRequest } from "../ipc/commands";
import { deferred, IDENTITY } from "../test/fakeIpc";
import { corridasDePrueba, type OpcionesDePrueba, type RespuestaDeAgente } from "../test/meetingRuns";
import type { JuntaAbierta } from "./meetingStates";
import type { Linea } from "./formats";
import { hiloJunta } from "./thread";
import type { PendienteJunta } from "./pendingItems";
import { AUMENTA_LIMITE, planResumen } from "./summary";
import { PEDIDO_RESUMEN, RESUMEN_OCUPADO, ResumenJunta, type PendientesDelResumen } from "./summaryState";

const linea = (i: number, texto: string): Linea => ({ clave: `l${i}`, inicio: i * 10, fin: i * 10 + 8, nombre: "Ana", texto, canal: "ellos", persona: 1 });
const junta = (lineas: Linea[], over: Partial<JuntaAbierta> = {}): JuntaAbierta => ({
  proyectoId: "p1",
  proyectoNombre: "Tienda",
  clave: "1700000000-abcdef01",
  titulo: "Revisión semanal",
  final: true,
  lineas,
  inicio: Date.UTC(2026, 0, 5, 10),
  duracion: 3600,
  ...over,
});
const CORTA = junta([linea(1, "Lanzamos el lunes."), linea(2, "Luis revisa el login.")]);
// Forty lines of 300 characters: several blocks at the smallest context budget.
const LARGA = junta(Array.from({ length: 40 }, (_, i) => linea(i, `${"palabra ".repeat(37)}fin${i}`)));

const RESUMEN = "## Resumen ejecutivo\n- Se lanza el lunes [00:10]";
const etapa = (req: RunRequest) => {
  const p = String(req.prompt);
  return p.includes("Etapa final") ? "final" : p.includes("Notas intermedias de la junta") ? "notas" : "bloque";
};

async function preparar(o: OpcionesDePrueba = {}) {
  // The smallest budget (8,000 characters) keeps blocks small.
  const t = await corridasDePrueba({ limiteContexto: 1_000, ...o });
  const resumen = new ResumenJunta(IDENTITY, CORTA);
  return { ...t, resumen, mensajes: () => t.tablas.rows("messages") };
}

const pendientesDoble = (necesarios: boolean) => {
  const recibidas: PendienteJunta[][] = [];
  const p: PendientesDelResumen = { necesarios: async () => necesarios, recibir: async (l) => void recibidas.push(l) };
  return { p, recibidas };
};

describe("a meeting's summary in stages", () => {
  it("runs once for a transcript that fits one block, and keeps the request and the summary in the thread", async () => {
    const t = await preparar({ responder: () => ({ stdout: `  ${RESUMEN}\n` }) });
    await t.resumen.generar(t.host, CORTA, "claude", null);
    expect(t.pedidos.map(etapa)).toEqual(["final"]);
    const hilo = await hiloJunta(IDENTITY.userId, "p1", CORTA.clave);
    const R = { key: CORTA.clave, version: "juntas-resumen-v2", inicio: CORTA.inicio, duracion: 3600, lineas: 2, bloques: 1 };
    expect(t.mensajes()).toEqual([
      expect.objectContaining({ thread_id: hilo, kind: "user", agent: null, content: PEDIDO_RESUMEN, meta: { juntaResumen: R } }),
      expect.objectContaining({ thread_id: hilo, kind: "agent", agent: "claude", content: RESUMEN, meta: { juntaResumen: R } }),
    ]);
    expect(t.resumen.getSnapshot()).toMatchObject({ busy: false, pending: null, error: null, result: { content: RESUMEN } });
    expect(t.pedidos[0]).toMatchObject({ allowEdits: false, terminal: "none" });
    expect(t.slots.count).toBe(0);
  });

  it("runs once per block, then over the notes until they fit one block, then the final step", async () => {
    const { bloques: b, limiteNotas } = planResumen({ ...LARGA, proyecto: LARGA.proyectoNombre }, 8_000);
    const bloques = b.length;
    expect(bloques).toBeGreaterThan(2);
    // Block notes as long as allowed, so they pack into more than one block; notes of notes are short.
    const t = await preparar({
      responder: (req) => ({ stdout: etapa(req) === "final" ? RESUMEN : etapa(req) === "bloque" ? "n".repeat(limiteNotas - 2) : "nota" }),
    });
    const progreso: string[] = [];
    t.resumen.subscribe(() => {
      const p = t.resumen.getSnapshot().progreso;
      if (p && progreso.at(-1) !== p) progreso.push(p);
    });
    await t.resumen.generar(t.host, LARGA, "claude", null);
    expect(t.resumen.getSnapshot().error).toBeNull();
    const etapas = t.pedidos.map(etapa);
    const pasadas = etapas.filter((e) => e === "notas").length;
    expect(etapas).toEqual([...Array(bloques).fill("bloque"), ...Array(pasadas).fill("notas"), "final"]);
    expect(pasadas).toBeGreaterThan(0);
    expect(progreso).toContain(`Leyendo transcripción: ${bloques} de ${bloques}…`);
    expect(progreso).toContain("Redactando resumen final…");
    expect(t.mensajes().at(-1)).toMatchObject({ kind: "agent", content: RESUMEN, meta: { juntaResumen: { bloques } } });
  });

  it("refuses a context too small for the meeting's header before taking the slot", async () => {
    const t = await preparar();
    await t.resumen.generar(t.host, junta(CORTA.lineas as Linea[], { titulo: "T".repeat(3_000) }), "claude", null);
    expect(t.resumen.getSnapshot().error).toBe(AUMENTA_LIMITE);
    expect(t.pedidos).toHaveLength(0);
    expect(t.mensajes()).toEqual([]);
  });

  it("refuses while other work holds the project", async () => {
    const t = await preparar();
    t.ocupar();
    await t.resumen.generar(t.host, CORTA, "claude", null);
    expect(t.resumen.getSnapshot().error).toBe(RESUMEN_OCUPADO);
    expect(t.mensajes()).toEqual([]);
  });

  it("saves no summary when the account changed while the agent wrote it", async () => {
    const paso = deferred<RespuestaDeAgente>();
    const t = await preparar({ responder: () => paso.promise });
    const hecho = t.resumen.generar(t.host, CORTA, "claude", null);
    await vi.waitFor(() => expect(t.pedidos).toHaveLength(1));
    t.calls.setCurrentIdentity({ ...IDENTITY, generation: IDENTITY.generation + 1 });
    paso.resolve({ stdout: RESUMEN });
    await hecho;
    expect(t.mensajes().map((m) => m.kind)).toEqual(["user"]);
    expect(t.resumen.getSnapshot()).toMatchObject({ result: null, pending: null });
  });
});

describe("the pending items a summary brings", () => {
  const BLOQUE = '```savrun-pendientes\n{"pendientes":[{"title":"Revisar login","summary":"Luis revisa el login","responsible":"Luis","due":"","times":[20,20,10]}]}\n```';

  it("asks for them only while they were never obtained", async () => {
    const t = await preparar();
    await t.resumen.generar(t.host, CORTA, "claude", pendientesDoble(false).p);
    expect(String(t.pedidos[0]!.prompt)).toContain("No vuelvas a extraerlos ni emitas un bloque savrun-pendientes.");
  });

  it("keeps the text without the block and hands the list over", async () => {
    const t = await preparar({ responder: () => ({ stdout: `${RESUMEN}\n\n${BLOQUE}\n` }) });
    const d = pendientesDoble(true);
    await t.resumen.generar(t.host, CORTA, "claude", d.p);
    expect(String(t.pedidos[0]!.prompt)).toContain("```savrun-pendientes");
    const guardado = t.mensajes().at(-1)!;
    expect(guardado.content).toBe(RESUMEN);
    const lista = [{ title: "Revisar login", summary: "Luis revisa el login", responsible: "Luis", due: "No especificado", times: [10, 20] }];
    expect((guardado.meta as { juntaResumen: { pendientes: unknown } }).juntaResumen.pendientes).toEqual(lista);
    expect(d.recibidas).toEqual([lista]);
  });

  it("saves a summary with two blocks without either and says the items are missing", async () => {
    const t = await preparar({ responder: () => ({ stdout: `${RESUMEN}\n${BLOQUE}\n${BLOQUE}` }) });
    const d = pendientesDoble(true);
    await t.resumen.generar(t.host, CORTA, "claude", d.p);
    expect(t.mensajes().at(-1)!.content).toBe(RESUMEN);
    expect(t.resumen.getSnapshot()).toMatchObject({
      error: null,
      aviso: "El resumen se guardó. Falta el bloque estructurado de pendientes. Puedes obtenerlos desde su pestaña.",
    });
    expect(d.recibidas).toEqual([]);
  });

  it("refuses items that cite moments past the meeting's end", async () => {
    const fuera = BLOQUE.replace("[20,20,10]", "[9999]");
    const t = await preparar({ responder: () => ({ stdout: `${RESUMEN}\n${fuera}` }) });
    await t.resumen.generar(t.host, CORTA, "claude", pendientesDoble(true).p);
    expect(t.resumen.getSnapshot().error).toBe("Los pendientes contienen referencias fuera de la junta.");
    expect(t.mensajes().map((m) => m.kind)).toEqual(["user"]);
  });
});

describe("a summary that could not be saved", () => {
  it("is held, and saved again without running the agent", async () => {
    const t = await preparar({ responder: () => ({ stdout: RESUMEN }) });
    const original = t.tablas.handle;
    let caida = true;
    t.tablas.handle = (args) => {
      const body = args.req.body as { kind?: string } | null;
      if (caida && args.req.method === "POST" && body?.kind === "agent") throw "[DB_REQUEST_FAILED] sin red";
      return original(args);
    };
    await t.resumen.generar(t.host, CORTA, "claude", null);
    expect(t.resumen.getSnapshot()).toMatchObject({ pending: { texto: RESUMEN, agent: "claude" }, result: null, busy: false });
    expect(t.resumen.getSnapshot().error).not.toBeNull();

    caida = false;
    await t.resumen.reintentarGuardado(t.host, null);
    expect(t.pedidos).toHaveLength(1);
    expect(t.resumen.getSnapshot()).toMatchObject({ pending: null, error: null, result: { content: RESUMEN } });
    expect(t.mensajes().map((m) => m.kind)).toEqual(["user", "agent"]);
  });
});
