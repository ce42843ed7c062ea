import { describe, expect, it, vi } from "vitest";
import { deferred, IDENTITY } from "../test/fakeIpc";
import { corridasDePrueba, type OpcionesDePrueba, type RespuestaDeAgente } from "../test/meetingRuns";
import { TURNO_LARGO } from "./chat";
import { CHAT_AJENO, ChatJunta, RESPUESTA_DETENIDA } from "./meetingChat";
import { OTRA_TAREA } from "./meetingRun";
import type { JuntaAbierta } from "./meetingStates";
import type { Linea } from "./formats";
import { hiloJunta } from "./thread";

const linea = (clave: string, inicio: number, nombre: string, texto: string): Linea => ({ clave, inicio, fin: inicio + 2, nombre, texto, canal: "ellos", persona: 1 });
const ANA = linea("1:5:0", 5, "Ana", "Hola a todos");
const LUIS = linea("2:70:0", 70, "Luis", "Yo hago el login");
const JUNTA: JuntaAbierta = {
  proyectoId: "p1",
  proyectoNombre: "Tienda",
  clave: "1700000000-abcdef01",
  titulo: "Revisión semanal",
  final: true,
  lineas: [ANA, LUIS],
  inicio: Date.UTC(2026, 0, 5, 10),
  duracion: 600,
};

async function preparar(o: OpcionesDePrueba = {}) {
  const t = await corridasDePrueba({ responder: () => ({ stdout: "Se decidió lanzar el lunes." }), ...o });
  const chat = new ChatJunta(IDENTITY, JUNTA);
  return { ...t, chat, mensajes: () => t.tablas.rows("messages"), hilos: () => t.tablas.rows("threads") };
}

describe("a meeting's chat turn", () => {
  it.each([
    [
      "two citations, given out of order",
      [LUIS, ANA],
      "  ¿Quién hace qué?  ",
      "> [00:05] Ana: Hola a todos\n> \n> [01:10] Luis: Yo hago el login\n\n¿Quién hace qué?",
    ],
    ["a citation of several lines", [{ ...ANA, texto: "uno\ndos" }], "¿Y?", "> [00:05] Ana: uno\n> dos\n\n¿Y?"],
    ["nothing cited", [], "\n¿Qué quedó abierto?\n", "¿Qué quedó abierto?"],
  ])("saves the question with %s, then the agent's answer", async (_name, citas, draft, guardado) => {
    const t = await preparar();
    t.chat.citar(citas);
    t.chat.ponerBorrador(draft);
    await t.chat.enviar(t.host, JUNTA, "claude");

    const hilo = await hiloJunta(IDENTITY.userId, "p1", JUNTA.clave);
    expect(t.hilos()).toEqual([expect.objectContaining({ id: hilo, project_id: "p1", title: "Junta · Revisión semanal", team: [] })]);
    const [pregunta, respuesta] = t.mensajes();
    expect(pregunta).toMatchObject({ thread_id: hilo, kind: "user", agent: null, content: guardado });
    expect(pregunta!.meta).toEqual({ junta: { key: JUNTA.clave, title: JUNTA.titulo, citas: [...citas].sort((a, b) => a.inicio - b.inicio) } });
    expect(respuesta).toMatchObject({ thread_id: hilo, kind: "agent", agent: "claude", content: "Se decidió lanzar el lunes.", meta: {} });
    expect(t.pedidos[0]).toMatchObject({ allowEdits: false, terminal: "none" });
    const s = t.chat.getSnapshot();
    expect(s.mensajes.map((m) => m.kind)).toEqual(["user", "agent"]);
    expect(s).toMatchObject({ draft: "", citas: [], busy: false, error: null });
    expect(t.slots.count).toBe(0);
  });

  it("refuses a turn longer than half the context budget before anything is saved or run", async () => {
    const t = await preparar({ limiteContexto: 2_000 }); // 8,000 characters: turns up to 4,000
    t.chat.citar(Array.from({ length: 40 }, (_, i) => linea(`c${i}`, i * 10, "Ana", "x".repeat(100))));
    t.chat.ponerBorrador("Resume esto");
    await t.chat.enviar(t.host, JUNTA, "claude");
    expect(t.chat.getSnapshot()).toMatchObject({ error: TURNO_LARGO, busy: false, draft: "Resume esto" });
    expect(t.chat.getSnapshot().citas).toHaveLength(40);
    expect(t.tablas.log.filter((l) => !l.startsWith("GET"))).toEqual([]);
    expect(t.pedidos).toHaveLength(0);
    expect(t.slots.count).toBe(0);
  });

  it("refuses while other work holds the project, saving nothing", async () => {
    const t = await preparar();
    t.ocupar();
    t.chat.ponerBorrador("¿Qué se decidió?");
    await t.chat.enviar(t.host, JUNTA, "claude");
    expect(t.chat.getSnapshot().error).toBe(OTRA_TAREA);
    expect(t.mensajes()).toEqual([]);
    expect(t.pedidos).toHaveLength(0);
  });

  it("keeps the question but drops an answer that arrives after the account changed", async () => {
    const paso = deferred<RespuestaDeAgente>();
    const t = await preparar({ responder: () => paso.promise });
    t.chat.ponerBorrador("¿Qué se decidió?");
    const hecho = t.chat.enviar(t.host, JUNTA, "claude");
    await vi.waitFor(() => expect(t.pedidos).toHaveLength(1));
    t.calls.setCurrentIdentity({ ...IDENTITY, generation: IDENTITY.generation + 1 });
    paso.resolve({ stdout: "respuesta tardía" });
    await hecho;
    expect(t.mensajes().map((m) => m.kind)).toEqual(["user"]);
    expect(t.chat.getSnapshot().mensajes.map((m) => m.kind)).toEqual(["user"]);
    expect(t.slots.count).toBe(0);
  });

  it("stops on request: the answer is not saved and the panel says how to go on", async () => {
    const paso = deferred<RespuestaDeAgente>();
    const t = await preparar({ responder: () => paso.promise });
    t.chat.ponerBorrador("¿Qué se decidió?");
    const hecho = t.chat.enviar(t.host, JUNTA, "claude");
    await vi.waitFor(() => expect(t.pedidos).toHaveLength(1));
    t.emitir(t.pedidos[0]!.runId as string, "Se dec");
    expect(t.chat.getSnapshot().live).toBe("Se dec");
    t.chat.detener();
    paso.resolve({ stdout: "Se decidió" });
    await hecho;
    expect(t.chat.getSnapshot()).toMatchObject({ error: RESPUESTA_DETENIDA, busy: false, live: null });
    expect(t.mensajes().map((m) => m.kind)).toEqual(["user"]);
    expect(t.ipc.callsOf("cancel_run")).toHaveLength(1);
  });

  it("loads the thread's messages, and refuses a thread of another project", async () => {
    const hilo = await hiloJunta(IDENTITY.userId, "p1", JUNTA.clave);
    const propio = await preparar({
      tablas: {
        threads: [{ id: hilo, project_id: "p1" }],
        messages: [{ id: "m1", thread_id: hilo, kind: "user", content: "Hola", created_at: "2026-01-05T10:00:00Z" }],
      },
    });
    await propio.chat.cargar(propio.host);
    expect(propio.chat.getSnapshot()).toMatchObject({ loaded: true, hasMore: false, error: null });
    expect(propio.chat.getSnapshot().mensajes.map((m) => m.id)).toEqual(["m1"]);

    const ajeno = await preparar({ tablas: { threads: [{ id: hilo, project_id: "otro" }] } });
    await ajeno.chat.cargar(ajeno.host);
    expect(ajeno.chat.getSnapshot()).toMatchObject({ loaded: false, error: CHAT_AJENO });
  });
});

