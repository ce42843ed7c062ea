import { describe, expect, it, vi } from "vitest";
import type { RunRequest } from "../ipc/commands";
import { deferred, IDENTITY } from "../test/fakeIpc";
import { testRuns, type TestOptions, type AgentAnswer } from "./testing/meetingRuns";
import type { OpenMeeting } from "./meetingStates";
import type { Line } from "./formats";
import { hiloJunta } from "./thread";
import type { PendienteJunta } from "./pendingItems";
import { LIMIT_GROWS, planSummary } from "./summary";
import { SUMMARY_REQUEST, BUSY_SUMMARY, MeetingSummary, type SummaryPendingItems } from "./summaryState";

const line = (i: number, text: string): Line => ({ clave: `l${i}`, inicio: i * 10, fin: i * 10 + 8, nombre: "Ana", texto: text, canal: "ellos", persona: 1 });
const meeting = (lines: Line[], over: Partial<OpenMeeting> = {}): OpenMeeting => ({
  proyectoId: "p1",
  projectName: "Tienda",
  clave: "1700000000-abcdef01",
  titulo: "Revisión semanal",
  final: true,
  lineas: lines,
  inicio: Date.UTC(2026, 0, 5, 10),
  duracion: 3600,
  ...over,
});
const SHORT = meeting([line(1, "Lanzamos el lunes."), line(2, "Luis revisa el login.")]);
// Forty lines of 300 characters: several blocks at the smallest context budget.
const LONG = meeting(Array.from({ length: 40 }, (_, i) => line(i, `${"palabra ".repeat(37)}fin${i}`)));

const SUMMARY = "## Resumen ejecutivo\n- Se lanza el lunes [00:10]";
const stage = (req: RunRequest) => {
  const p = String(req.prompt);
  return p.includes("Etapa final") ? "final" : p.includes("Notas intermedias de la junta") ? "notas" : "bloque";
};

async function prepare(o: TestOptions = {}) {
  // The smallest budget (8,000 characters) keeps blocks small.
  const t = await testRuns({ contextLimit: 1_000, ...o });
  const summary = new MeetingSummary(IDENTITY, SHORT);
  return { ...t, resumen: summary, mensajes: () => t.tablas.rows("messages") };
}

const doublePendingItems = (needed: boolean) => {
  const received: PendienteJunta[][] = [];
  const p: SummaryPendingItems = { needed: async () => needed, receive: async (l) => void received.push(l) };
  return { p, recibidas: received };
};

describe("a meeting's summary in stages", () => {
  it("runs once for a transcript that fits one block, and keeps the request and the summary in the thread", async () => {
    const t = await prepare({ responder: () => ({ stdout: `  ${SUMMARY}\n` }) });
    await t.resumen.generate(t.host, SHORT, "claude", null);
    expect(t.pedidos.map(stage)).toEqual(["final"]);
    const thread = await hiloJunta(IDENTITY.userId, "p1", SHORT.clave);
    const R = { key: SHORT.clave, version: "juntas-resumen-v2", inicio: SHORT.inicio, duracion: 3600, lineas: 2, bloques: 1 };
    expect(t.mensajes()).toEqual([
      expect.objectContaining({ thread_id: thread, kind: "user", agent: null, content: SUMMARY_REQUEST, meta: { juntaResumen: R } }),
      expect.objectContaining({ thread_id: thread, kind: "agent", agent: "claude", content: SUMMARY, meta: { juntaResumen: R } }),
    ]);
    expect(t.resumen.getSnapshot()).toMatchObject({ busy: false, pending: null, error: null, result: { content: SUMMARY } });
    expect(t.pedidos[0]).toMatchObject({ allowEdits: false, terminal: "none" });
    expect(t.slots.count).toBe(0);
  });

  it("runs once per block, then over the notes until they fit one block, then the final step", async () => {
    const { bloques: b, notesLimit } = planSummary({ ...LONG, proyecto: LONG.projectName }, 8_000);
    const blocks = b.length;
    expect(blocks).toBeGreaterThan(2);
    // Block notes as long as allowed, so they pack into more than one block; notes of notes are short.
    const t = await prepare({
      responder: (req) => ({ stdout: stage(req) === "final" ? SUMMARY : stage(req) === "bloque" ? "n".repeat(notesLimit - 2) : "nota" }),
    });
    const progress: string[] = [];
    t.resumen.subscribe(() => {
      const p = t.resumen.getSnapshot().progreso;
      if (p && progress.at(-1) !== p) progress.push(p);
    });
    await t.resumen.generate(t.host, LONG, "claude", null);
    expect(t.resumen.getSnapshot().error).toBeNull();
    const stages = t.pedidos.map(stage);
    const past = stages.filter((e) => e === "notas").length;
    expect(stages).toEqual([...Array(blocks).fill("bloque"), ...Array(past).fill("notas"), "final"]);
    expect(past).toBeGreaterThan(0);
    expect(progress).toContain(`Leyendo transcripción: ${blocks} de ${blocks}…`);
    expect(progress).toContain("Redactando resumen final…");
    expect(t.mensajes().at(-1)).toMatchObject({ kind: "agent", content: SUMMARY, meta: { juntaResumen: { bloques: blocks } } });
  });

  it("refuses a context too small for the meeting's header before taking the slot", async () => {
    const t = await prepare();
    await t.resumen.generate(t.host, meeting(SHORT.lineas as Line[], { titulo: "T".repeat(3_000) }), "claude", null);
    expect(t.resumen.getSnapshot().error).toBe(LIMIT_GROWS);
    expect(t.pedidos).toHaveLength(0);
    expect(t.mensajes()).toEqual([]);
  });

  it("refuses while other work holds the project", async () => {
    const t = await prepare();
    t.ocupar();
    await t.resumen.generate(t.host, SHORT, "claude", null);
    expect(t.resumen.getSnapshot().error).toBe(BUSY_SUMMARY);
    expect(t.mensajes()).toEqual([]);
  });

  it("saves no summary when the account changed while the agent wrote it", async () => {
    const step = deferred<AgentAnswer>();
    const t = await prepare({ responder: () => step.promise });
    const done = t.resumen.generate(t.host, SHORT, "claude", null);
    await vi.waitFor(() => expect(t.pedidos).toHaveLength(1));
    t.calls.setCurrentIdentity({ ...IDENTITY, generation: IDENTITY.generation + 1 });
    step.resolve({ stdout: SUMMARY });
    await done;
    expect(t.mensajes().map((m) => m.kind)).toEqual(["user"]);
    expect(t.resumen.getSnapshot()).toMatchObject({ result: null, pending: null });
  });
});

describe("the pending items a summary brings", () => {
  const BLOCK = '```savrun-pendientes\n{"pendientes":[{"title":"Revisar login","summary":"Luis revisa el login","responsible":"Luis","due":"","times":[20,20,10]}]}\n```';

  it("asks for them only while they were never obtained", async () => {
    const t = await prepare();
    await t.resumen.generate(t.host, SHORT, "claude", doublePendingItems(false).p);
    expect(String(t.pedidos[0]!.prompt)).toContain("No vuelvas a extraerlos ni emitas un bloque savrun-pendientes.");
  });

  it("keeps the text without the block and hands the list over", async () => {
    const t = await prepare({ responder: () => ({ stdout: `${SUMMARY}\n\n${BLOCK}\n` }) });
    const d = doublePendingItems(true);
    await t.resumen.generate(t.host, SHORT, "claude", d.p);
    expect(String(t.pedidos[0]!.prompt)).toContain("```savrun-pendientes");
    const saved = t.mensajes().at(-1)!;
    expect(saved.content).toBe(SUMMARY);
    const list = [{ title: "Revisar login", summary: "Luis revisa el login", responsible: "Luis", due: "No especificado", times: [10, 20] }];
    expect((saved.meta as { juntaResumen: { pendientes: unknown } }).juntaResumen.pendientes).toEqual(list);
    expect(d.recibidas).toEqual([list]);
  });

  it("saves a summary with two blocks without either and says the items are missing", async () => {
    const t = await prepare({ responder: () => ({ stdout: `${SUMMARY}\n${BLOCK}\n${BLOCK}` }) });
    const d = doublePendingItems(true);
    await t.resumen.generate(t.host, SHORT, "claude", d.p);
    expect(t.mensajes().at(-1)!.content).toBe(SUMMARY);
    expect(t.resumen.getSnapshot()).toMatchObject({
      error: null,
      aviso: "El resumen se guardó. Falta el bloque estructurado de pendientes. Puedes obtenerlos desde su pestaña.",
    });
    expect(d.recibidas).toEqual([]);
  });

  it("refuses items that cite moments past the meeting's end", async () => {
    const outside = BLOCK.replace("[20,20,10]", "[9999]");
    const t = await prepare({ responder: () => ({ stdout: `${SUMMARY}\n${outside}` }) });
    await t.resumen.generate(t.host, SHORT, "claude", doublePendingItems(true).p);
    expect(t.resumen.getSnapshot().error).toBe("Los pendientes contienen referencias fuera de la junta.");
    expect(t.mensajes().map((m) => m.kind)).toEqual(["user"]);
  });
});

describe("a summary that could not be saved", () => {
  it("is held, and saved again without running the agent", async () => {
    const t = await prepare({ responder: () => ({ stdout: SUMMARY }) });
    const original = t.tablas.handle;
    let fall = true;
    t.tablas.handle = (args) => {
      const body = args.req.body as { kind?: string } | null;
      if (fall && args.req.method === "POST" && body?.kind === "agent") throw "[DB_REQUEST_FAILED] sin red";
      return original(args);
    };
    await t.resumen.generate(t.host, SHORT, "claude", null);
    expect(t.resumen.getSnapshot()).toMatchObject({ pending: { texto: SUMMARY, agent: "claude" }, result: null, busy: false });
    expect(t.resumen.getSnapshot().error).not.toBeNull();

    fall = false;
    await t.resumen.retrySaved(t.host, null);
    expect(t.pedidos).toHaveLength(1);
    expect(t.resumen.getSnapshot()).toMatchObject({ pending: null, error: null, result: { content: SUMMARY } });
    expect(t.mensajes().map((m) => m.kind)).toEqual(["user", "agent"]);
  });
});
