import { describe, expect, it, vi } from "vitest";
import { deferred, IDENTITY } from "../test/fakeIpc";
import { testRuns, type TestOptions, type AgentAnswer } from "./testing/meetingRuns";
import { LONG_TURN } from "./chat";
import { FOREIGN_CHAT, MeetingChat, STOPPED_ANSWER } from "./meetingChat";
import { TASK_OTHER } from "./meetingRun";
import type { OpenMeeting } from "./meetingStates";
import type { Line } from "./formats";
import { hiloJunta } from "./thread";

const line = (key: string, start: number, name: string, text: string): Line => ({ clave: key, inicio: start, fin: start + 2, nombre: name, texto: text, canal: "ellos", persona: 1 });
const ANA = line("1:5:0", 5, "Ana", "Hola a todos");
const LUIS = line("2:70:0", 70, "Luis", "Yo hago el login");
const MEETING: OpenMeeting = {
  proyectoId: "p1",
  projectName: "Tienda",
  clave: "1700000000-abcdef01",
  titulo: "Revisión semanal",
  final: true,
  lineas: [ANA, LUIS],
  inicio: Date.UTC(2026, 0, 5, 10),
  duracion: 600,
};

async function prepare(o: TestOptions = {}) {
  const t = await testRuns({ responder: () => ({ stdout: "Se decidió lanzar el lunes." }), ...o });
  const chat = new MeetingChat(IDENTITY, MEETING);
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
  ])("saves the question with %s, then the agent's answer", async (_name, quotes, draft, saved) => {
    const t = await prepare();
    t.chat.quote(quotes);
    t.chat.setDraft(draft);
    await t.chat.send(t.host, MEETING, "claude");

    const thread = await hiloJunta(IDENTITY.userId, "p1", MEETING.clave);
    expect(t.hilos()).toEqual([expect.objectContaining({ id: thread, project_id: "p1", title: "Junta · Revisión semanal", team: [] })]);
    const [question, answer] = t.mensajes();
    expect(question).toMatchObject({ thread_id: thread, kind: "user", agent: null, content: saved });
    expect(question!.meta).toEqual({ junta: { key: MEETING.clave, title: MEETING.titulo, citas: [...quotes].sort((a, b) => a.inicio - b.inicio) } });
    expect(answer).toMatchObject({ thread_id: thread, kind: "agent", agent: "claude", content: "Se decidió lanzar el lunes.", meta: {} });
    expect(t.pedidos[0]).toMatchObject({ allowEdits: false, terminal: "none" });
    const s = t.chat.getSnapshot();
    expect(s.mensajes.map((m) => m.kind)).toEqual(["user", "agent"]);
    expect(s).toMatchObject({ draft: "", citas: [], busy: false, error: null });
    expect(t.slots.count).toBe(0);
  });

  it("refuses a turn longer than half the context budget before anything is saved or run", async () => {
    const t = await prepare({ contextLimit: 2_000 }); // 8,000 characters: turns up to 4,000
    t.chat.quote(Array.from({ length: 40 }, (_, i) => line(`c${i}`, i * 10, "Ana", "x".repeat(100))));
    t.chat.setDraft("Resume esto");
    await t.chat.send(t.host, MEETING, "claude");
    expect(t.chat.getSnapshot()).toMatchObject({ error: LONG_TURN, busy: false, draft: "Resume esto" });
    expect(t.chat.getSnapshot().citas).toHaveLength(40);
    expect(t.tablas.log.filter((l) => !l.startsWith("GET"))).toEqual([]);
    expect(t.pedidos).toHaveLength(0);
    expect(t.slots.count).toBe(0);
  });

  it("refuses while other work holds the project, saving nothing", async () => {
    const t = await prepare();
    t.ocupar();
    t.chat.setDraft("¿Qué se decidió?");
    await t.chat.send(t.host, MEETING, "claude");
    expect(t.chat.getSnapshot().error).toBe(TASK_OTHER);
    expect(t.mensajes()).toEqual([]);
    expect(t.pedidos).toHaveLength(0);
  });

  it("keeps the question but drops an answer that arrives after the account changed", async () => {
    const step = deferred<AgentAnswer>();
    const t = await prepare({ responder: () => step.promise });
    t.chat.setDraft("¿Qué se decidió?");
    const done = t.chat.send(t.host, MEETING, "claude");
    await vi.waitFor(() => expect(t.pedidos).toHaveLength(1));
    t.calls.setCurrentIdentity({ ...IDENTITY, generation: IDENTITY.generation + 1 });
    step.resolve({ stdout: "respuesta tardía" });
    await done;
    expect(t.mensajes().map((m) => m.kind)).toEqual(["user"]);
    expect(t.chat.getSnapshot().mensajes.map((m) => m.kind)).toEqual(["user"]);
    expect(t.slots.count).toBe(0);
  });

  it("stops on request: the answer is not saved and the panel says how to go on", async () => {
    const step = deferred<AgentAnswer>();
    const t = await prepare({ responder: () => step.promise });
    t.chat.setDraft("¿Qué se decidió?");
    const done = t.chat.send(t.host, MEETING, "claude");
    await vi.waitFor(() => expect(t.pedidos).toHaveLength(1));
    t.emitir(t.pedidos[0]!.runId as string, "Se dec");
    expect(t.chat.getSnapshot().live).toBe("Se dec");
    t.chat.stop();
    step.resolve({ stdout: "Se decidió" });
    await done;
    expect(t.chat.getSnapshot()).toMatchObject({ error: STOPPED_ANSWER, busy: false, live: null });
    expect(t.mensajes().map((m) => m.kind)).toEqual(["user"]);
    expect(t.ipc.callsOf("cancel_run")).toHaveLength(1);
  });

  it("loads the thread's messages, and refuses a thread of another project", async () => {
    const thread = await hiloJunta(IDENTITY.userId, "p1", MEETING.clave);
    const own = await prepare({
      tablas: {
        threads: [{ id: thread, project_id: "p1" }],
        messages: [{ id: "m1", thread_id: thread, kind: "user", content: "Hola", created_at: "2026-01-05T10:00:00Z" }],
      },
    });
    await own.chat.load(own.host);
    expect(own.chat.getSnapshot()).toMatchObject({ loaded: true, hasMore: false, error: null });
    expect(own.chat.getSnapshot().mensajes.map((m) => m.id)).toEqual(["m1"]);

    const foreign = await prepare({ tablas: { threads: [{ id: thread, project_id: "otro" }] } });
    await foreign.chat.load(foreign.host);
    expect(foreign.chat.getSnapshot()).toMatchObject({ loaded: false, error: FOREIGN_CHAT });
  });
});

