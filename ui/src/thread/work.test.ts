import { describe, expect, it } from "vitest";
import type { AgentId } from "../base/agentCatalog";
import type { Row } from "../data/dataLayer";
import type { HandoffQuestion, PermissionAnswer, RequestHooks, RequestInput } from "../orchestration/request";
import { alreadyGranted, type UserRequest } from "../orchestration/requests";
import { FakeTables } from "../test/fakeBackend";
import { deferred, IDENTITY } from "../test/fakeIpc";
import { testHost, type TestHost } from "../test/threadHost";
import { PROJECT_GONE, THREAD_GONE } from "./checks";
import { RunSlots } from "./slots";
import { ThreadWork } from "./work";
import { canReopen, RISKY_TITLE } from "./workRequests";
import { EMPTY_QUEUE_TEXT, EMPTY_QUEUE_TITLE } from "./workRuns";
import { MESSAGE_GONE, MESSAGE_NOT_IN_PAGES, MESSAGE_PAGE_FAILED, SEARCHED_THREAD_GONE } from "./workThread";

const settle = async (n = 6) => {
  for (let i = 0; i < n; i++) await new Promise((r) => setTimeout(r, 0));
};

function seeded(): FakeTables {
  return new FakeTables({
    projects: [
      { id: "p1", name: "Tienda", path: "/home/ana/tienda" },
      { id: "p2", name: "Blog", path: "/home/ana/blog" },
      { id: "pc", name: "Chats", path: "/datos/chats" },
    ],
    threads: [
      { id: "t1", project_id: "p1", title: "Carrito" },
      { id: "t2", project_id: "p2", title: "Portada" },
      { id: "t3", project_id: "p1", title: "Plan de pagos" },
      { id: "tc", project_id: "pc", title: "Ideas" },
    ],
  });
}

/** A controller whose orchestrator waits until the test lets each request end. */
function setup(tables = seeded()) {
  const host = testHost(tables);
  const started: Array<{ input: RequestInput; hooks: RequestHooks; done: ReturnType<typeof deferred<void>> }> = [];
  const work = new ThreadWork(host, {
    handle: (input, hooks) => {
      const done = deferred<void>();
      started.push({ input, hooks, done });
      return done.promise;
    },
  });
  work.start();
  return { host, work, started, tables };
}

function at(host: TestHost, project: string, thread: string | null, name = "x") {
  host.state.selection = { project: { id: project, name }, thread: thread ? { id: thread, title: name } : null, generalChat: project === "pc" };
}

const OPTS = { effort: 2, attachments: [], agent: null };

describe("run slots", () => {
  it.each([
    ["limit 1: another project waits", 1, [["p1", "t1", false]], ["p2", "t2", false], false],
    ["limit 3: another project starts", 3, [["p1", "t1", false]], ["p2", "t2", false], true],
    ["limit 3: two editing threads of one project", 3, [["p1", "t1", false]], ["p1", "t3", false], false],
    ["limit 3: editing beside a read-only one", 3, [["p1", "t3", true]], ["p1", "t1", false], false],
    ["limit 3: a plan thread beside a chat", 3, [["p1", "t3", true]], ["p1", "t4", true], true],
    ["a thread never has two", 3, [["p1", "t3", true]], ["p1", "t3", true], false],
  ] as const)("%s", (_name, limit, held, wanted, expected) => {
    const slots = new RunSlots(limit);
    for (const [p, t, ro] of held) expect(slots.acquire(IDENTITY, p, t, ro)).not.toBeNull();
    expect(slots.canAcquire(wanted[0], wanted[1], wanted[2])).toBe(expected);
  });

  it("with limit 1 a second message waits until the first request ends, even in another project", async () => {
    const { host, work, started } = setup();
    host.state.settings.maxParallelRuns = 1;
    at(host, "p1", "t1");
    expect(work.sendMessage("primero", OPTS)).toBe(true);
    await settle();
    at(host, "p2", "t2");
    expect(work.sendMessage("segundo", OPTS)).toBe(true);
    await settle();
    expect(started.map((s) => s.input.thread.id)).toEqual(["t1"]);
    expect(host.state.queued).toBe(1);
    started[0]!.done.resolve();
    await settle();
    expect(started.map((s) => s.input.thread.id)).toEqual(["t1", "t2"]);
    expect(host.state.queued).toBe(0);
  });

  it("with limit 3 a chat runs read-only beside a plan thread of the same project, and an editing thread waits", async () => {
    const { host, work, started } = setup();
    host.state.settings.threadPerm = { t3: "plan" };
    at(host, "p1", "t3");
    work.sendMessage("planea", OPTS);
    at(host, "p1", "t1");
    work.sendMessage("edita", OPTS);
    await settle();
    expect(started.map((s) => s.input.thread.id)).toEqual(["t3"]);
    at(host, "pc", "tc");
    work.sendMessage("charla", OPTS);
    await settle();
    expect(started.map((s) => s.input.thread.id)).toEqual(["t3", "tc"]);
    const chat = started[1]!.input;
    expect([chat.settings.allowEdits, chat.settings.codeGraph, chat.settings.projectGit.pc]).toEqual([false, false, { branches: false, commit: false }]);
  });
});

describe("the thread's title", () => {
  it("the open thread takes the title of its first request, and a later request sees the stored title", async () => {
    const tables = seeded();
    tables.rows("threads").push({ id: "tn", project_id: "p1", title: "Nuevo hilo" });
    const { host, work, started } = setup(tables);
    at(host, "p1", "tn", "Nuevo hilo");
    work.sendMessage("arregla el carrito", OPTS);
    await settle();
    expect(started[0]!.input.thread.title).toBe("Nuevo hilo");
    // What the orchestrator does with the title of an untitled thread.
    const row = { ...tables.rows("threads").find((t) => t.id === "tn")!, title: "arregla el carrito" };
    tables.rows("threads").splice(tables.rows("threads").findIndex((t) => t.id === "tn"), 1, row);
    started[0]!.hooks.onThreadUpdated!(row);
    expect(host.state.selection.thread).toEqual({ id: "tn", title: "arregla el carrito" });
    started[0]!.done.resolve();
    await settle();
    work.sendMessage("y la portada", OPTS);
    await settle();
    expect(started[1]!.input.thread.title).toBe("arregla el carrito");
  });
});

describe("the project a request gets", () => {
  it("carries the project's verification commands and routing rules as they are when it starts", async () => {
    const { host, work, started } = setup();
    host.state.settings.maxParallelRuns = 1;
    at(host, "p2", "t2");
    work.sendMessage("primero", OPTS);
    at(host, "p1", "t1");
    work.sendMessage("segundo", OPTS);
    await settle();
    host.state.projects[0] = { ...host.state.projects[0]!, verify_commands: ["npm test"], routing_rules: [{ category: "docs", agent: "codex" }] };
    started[0]!.done.resolve();
    await settle();
    expect(started[1]!.input.project).toMatchObject({ id: "p1", verify_commands: ["npm test"], routing_rules: [{ category: "docs", agent: "codex" }] });
  });
});

describe("finding a message search opened", () => {
  const long = (count = 300) => {
    const tables = seeded();
    const start = Date.UTC(2025, 0, 1);
    for (let i = 0; i < count; i++) {
      const row = { id: `m${String(i).padStart(3, "0")}`, thread_id: "t1", kind: "user", content: `mensaje ${i}`, created_at: new Date(start + i * 60_000).toISOString() };
      tables.rows("messages").push(row);
      tables.rows("messages_light").push({ ...row });
    }
    return tables;
  };

  it("loads older pages until the message 300 back is among them, and marks it", async () => {
    const { host, work } = setup(long());
    at(host, "p1", "t1");
    void work.loadThread("t1");
    const why = await work.findMessage("t1", "m000", () => settle(1));
    expect(why).toBeNull();
    expect(work.getSnapshot().markedMessage?.id).toBe("m000");
    expect(work.getSnapshot().thread.messages.length).toBe(300);
  });

  it("a message that is not there is reported gone once no older page is left", async () => {
    const { host, work } = setup(long());
    at(host, "p1", "t1");
    void work.loadThread("t1");
    expect(await work.findMessage("t1", "borrado", () => settle(1))).toBe(MESSAGE_GONE);
    expect(work.getSnapshot().markedMessage).toBeNull();
  });

  it("a message of a deleted thread says the thread no longer exists", async () => {
    const tables = long();
    tables.tables.threads = tables.rows("threads").filter((t) => t.id !== "t1");
    const { host, work } = setup(tables);
    at(host, "p1", "t1");
    void work.loadThread("t1");
    expect(await work.findMessage("t1", "m000", () => settle(1))).toBe(SEARCHED_THREAD_GONE);
  });

  it.each([
    ["older pages keep failing", 300, true, MESSAGE_PAGE_FAILED],
    ["the message is further back than ten pages", 700, false, MESSAGE_NOT_IN_PAGES],
  ])("%s: the lookup says why it stopped", async (_name, count, failing, why) => {
    const { host, work, tables } = setup(long(count));
    at(host, "p1", "t1");
    await work.loadThread("t1");
    if (failing) for (const t of ["messages", "messages_light"]) tables.failing.set(`GET ${t}`, new Error("sin red"));
    expect(await work.findMessage("t1", "m000", () => settle(1))).toBe(why);
    expect(work.getSnapshot().markedMessage).toBeNull();
  });

  it("leaving the thread ends the lookup silently", async () => {
    const { host, work } = setup(long());
    at(host, "p1", "t1");
    void work.loadThread("t1");
    const found = work.findMessage("t1", "m000", () => settle(1));
    at(host, "p1", "t3");
    expect(await found).toBeNull();
    expect(work.getSnapshot().markedMessage).toBeNull();
  });
});

describe("the check before a queued message runs", () => {
  const NOT_READY = "Claude no se lanzó: su CLI no tiene sesión. Conéctalo con tu suscripción en Agentes.";
  it.each([
    ["its thread was deleted", "hola", (h: TestHost) => (h.tables.tables.threads = h.tables.rows("threads").filter((t) => t.id !== "t1")), THREAD_GONE],
    ["its project moved", "hola", (h: TestHost) => (h.state.projects[0]!.path = "/otra/parte"), PROJECT_GONE],
    [
      "the mentioned agent is no longer ready",
      "@claude revisa el carrito",
      (h: TestHost) => (h.state.ready.claude = { reason: NOT_READY, paidApi: false, short: "No disponible ahora" }),
      `${NOT_READY} No se sustituyó por otro agente: quita la mención o conéctalo en Agentes.`,
    ],
    [
      "another agent of the snapshot now bills through an API",
      "hola",
      (h: TestHost) => (h.state.ready.codex = { reason: "Codex no se lanzó: cobraría", paidApi: true, short: "x" }),
      "Codex capturado ya no está disponible porque su CLI cobraría por API; no se sustituyó por otro agente.",
    ],
  ])("drops the message when %s, and the queue goes on", async (_name, text, change, message) => {
    const { host, work, started } = setup();
    host.state.settings.planner = "codex";
    host.state.blocked = true;
    // An agent lost before sending is left out of both snapshots: only the message naming it fails.
    if (text.startsWith("@")) change(host);
    at(host, "p1", "t1");
    work.sendMessage(text, OPTS);
    at(host, "p2", "t2");
    work.sendMessage("sigue", OPTS);
    if (!text.startsWith("@")) change(host);
    host.state.blocked = false;
    void work.drain();
    await settle();
    expect(work.getSnapshot().failures[0]?.message).toBe(message);
    if (message.startsWith("Codex")) return; // the planner itself is gone: every message fails alike
    expect(work.getSnapshot().failures).toHaveLength(1);
    expect(started.map((s) => s.input.thread.id)).toEqual(["t2"]);
  });

  it.each([
    ["a missing file drops it", "no existe el archivo", ["Adjunto no disponible «plano.png»: no existe el archivo"], 0],
    ["a file that only cannot be shown still runs", "Adjunto · visualización: formato no soportado", [], 1],
    ["a PDF (no viewer, as the native side says it) still runs", "[WORKSPACE_ATTACH_VIEW_UNSUPPORTED] Adjunto · visualización: tipo no compatible; usa HTML, CSS, PNG, JPEG, GIF o WebP. El archivo sigue disponible para los agentes", [], 1],
    ["a file deleted from disk drops it", "Adjunto · lectura (máximo 20 MiB): No existe el archivo o el directorio", ["Adjunto no disponible «plano.png»: Adjunto · lectura (máximo 20 MiB): No existe el archivo o el directorio"], 0],
  ])("attachments: %s", async (_name, failure, failures, runs) => {
    const { host, work, started } = setup();
    host.ipc.on("read_attachment", () => {
      throw failure;
    });
    at(host, "p1", "t1");
    work.sendMessage("mira esto", { ...OPTS, attachments: [{ path: ".savrun/adjuntos/plano.png", name: "plano.png" }] });
    await settle();
    expect(work.getSnapshot().failures.map((f) => f.message)).toEqual(failures);
    expect(started).toHaveLength(runs);
  });

  it("switching accounts with messages queued empties the queue at the next drain", async () => {
    const { host, work, started } = setup();
    host.state.blocked = true;
    at(host, "p1", "t1");
    work.sendMessage("uno", OPTS);
    work.sendMessage("dos", OPTS);
    host.calls.setCurrentIdentity({ userId: IDENTITY.userId, generation: IDENTITY.generation + 1 });
    host.state.blocked = false;
    await work.drain();
    expect(work.getSnapshot().pending).toEqual([]);
    expect(started).toEqual([]);
  });
});

describe("live runs", () => {
  it("follow the run events of the current account only", async () => {
    const { host, work, started } = setup();
    at(host, "p1", "t1", "Carrito");
    work.sendMessage("hola", OPTS);
    await settle();
    started[0]!.hooks.onWorking!("codex", "r1");
    host.ipc.emit("agent-output", { identity: IDENTITY, runId: "r1", stream: "stdout", chunk: "Hola " });
    host.ipc.emit("agent-output", { identity: { ...IDENTITY, generation: 9 }, runId: "r1", stream: "stdout", chunk: "ajeno" });
    host.ipc.emit("agent-output", { identity: IDENTITY, runId: "r1", stream: "stdout", chunk: "mundo" });
    host.ipc.emit("agent-proc", { identity: IDENTITY, runId: "r1", at: 1, kind: "read", level: "info", text: "Leyendo", detail: "a.ts" });
    host.ipc.emit("agent-proc", { identity: IDENTITY, runId: "r1", at: 2, kind: "read", level: "info", text: "Leyendo", detail: "a.ts" });
    const live = work.liveOf("t1")!;
    expect(live.live).toBe("Hola mundo");
    expect(live.proc.lines).toHaveLength(1);
    expect(host.state.runs).toEqual([{ runId: "r1", title: "Carrito", threadId: "t1", junta: false, projectId: "p1", agent: "codex" }]);
    started[0]!.done.resolve();
    await settle();
    expect(work.getSnapshot().live).toEqual([]);
    expect(host.state.runs).toEqual([]);
  });

  it("let the shown text go when events were dropped, and go on with what comes after", async () => {
    const { host, work, started } = setup();
    at(host, "p1", "t1");
    work.sendMessage("hola", OPTS);
    await settle();
    started[0]!.hooks.onWorking!("codex", "r1");
    host.ipc.emit("agent-output", { identity: IDENTITY, runId: "r1", stream: "stdout", chunk: "Hola " });
    host.ipc.emit("events-lost", {});
    expect(work.liveOf("t1")!.live).toBe("");
    host.ipc.emit("agent-output", { identity: IDENTITY, runId: "r1", stream: "stdout", chunk: "fin" });
    expect(work.liveOf("t1")!.live).toBe("fin");
  });
});

describe("the shown thread after a restart", () => {
  it("marks a running subtask stopped and writes the interruption once", async () => {
    const tables = seeded();
    tables.tables.subtasks = [
      { id: "s1", thread_id: "t1", plan_id: "pl", position: 1, status: "running", title: "Carrito", created_at: "2025-01-01T00:00:00Z" },
      { id: "s2", thread_id: "t1", plan_id: "pl", position: 2, status: "done", title: "Pago", created_at: "2025-01-01T00:00:00Z" },
    ];
    const { work } = setup(tables);
    await work.loadThread("t1");
    await work.loadThread("t1");
    const text = "Interrumpido: Savrun se recargó o se cerró mientras trabajaba en «Carrito». Escribe «continúa» para retomarlo.";
    expect(tables.rows("messages").filter((m) => m.content === text)).toHaveLength(1);
    expect(tables.rows("subtasks").map((s) => s.status)).toEqual(["stopped", "done"]);
    expect(work.getSnapshot().thread.subtasks.map((s) => s.status)).toEqual(["stopped", "done"]);
  });
});

describe("stopping", () => {
  async function running(keep: boolean) {
    const { host, work, started } = setup();
    host.state.confirmAnswer = !keep;
    at(host, "p1", "t1");
    work.sendMessage("primero", OPTS);
    await settle();
    const hooks = started[0]!.hooks;
    hooks.onWorking!("claude", "r9");
    const perm = hooks.askPermission!({ id: "m-perm", thread_id: "t1", kind: "system", meta: { perm: { status: "pendiente" } } });
    const question: HandoffQuestion = { from: "codex", reason: "límite", subtaskTitle: "Pago", candidates: ["claude" as AgentId], transfer: [] };
    const relay = hooks.askHandoff!(question);
    work.sendMessage("segundo", OPTS);
    await settle();
    expect(started).toHaveLength(1);
    await work.stopRequest();
    return { host, work, started, hooks, perm, relay };
  }

  it("asks whether to empty the thread's queue, cancels the run and answers its open questions", async () => {
    const { host, hooks, perm, relay } = await running(true);
    expect(host.state.confirms.map((c) => [c.title, c.message, c.confirmLabel, c.cancelLabel])).toEqual([
      [EMPTY_QUEUE_TITLE, EMPTY_QUEUE_TEXT, "Vaciar la cola", "Conservar la cola"],
    ]);
    expect(host.ipc.callsOf("cancel_run").map((c) => c.runId)).toEqual(["r9"]);
    expect(await perm).toBe<PermissionAnswer>("cancel");
    expect(await relay).toBeNull();
    expect(hooks.isCancelled!()).toBe(true);
  });

  it.each([
    ["Conservar la cola runs the next message after the stop", true, ["primero", "segundo"]],
    ["Vaciar la cola drops it", false, ["primero"]],
  ])("%s", async (_name, keep, texts) => {
    const { started } = await running(keep);
    started[0]!.done.resolve();
    await settle();
    expect(started.map((s) => s.input.text)).toEqual(texts);
  });
});

describe("requests to the user", () => {
  const request = (over: Partial<UserRequest>): UserRequest => ({ kind: "comando", command: "cargo", text: "Permitir el comando `cargo`", why: "", by: "codex", risky: false, status: "pendiente", ...over });
  function withRequest(r: UserRequest) {
    const tables = seeded();
    tables.tables.messages = [{ id: "m1", thread_id: "t1", kind: "system", content: r.text, meta: { request: r }, created_at: "2025-01-01T00:00:00Z" }];
    const s = setup(tables);
    return { ...s, message: () => tables.rows("messages")[0]! as Row, stored: () => (tables.rows("messages")[0]!.meta as { request: UserRequest }).request };
  }

  it("approving a command adds it to the list every project uses, so the same request later counts as granted", async () => {
    const { host, work, message, stored } = withRequest(request({}));
    expect(await work.resolveRequest(message(), "approve", "", "p1")).toBe(true);
    expect(host.state.settings.commands.project).toContain("cargo");
    expect(alreadyGranted(request({}), host.state.settings, "p2")).toBe(true);
    expect(stored().status).toBe("aprobada");
    expect(canReopen(stored())).toBe(false);
    expect(await work.reopenRequest(message())).toBe(false);
  });

  it("a risky request asks first and, declined, changes nothing", async () => {
    const { host, work, message, tables } = withRequest(request({ command: "curl", text: "Permitir el comando `curl`", risky: true }));
    host.state.confirmAnswer = false;
    expect(await work.resolveRequest(message(), "approve", "", "p1")).toBe(false);
    expect(host.state.confirms.map((c) => [c.title, c.danger, c.confirmLabel])).toEqual([[RISKY_TITLE, true, "Aprobar"]]);
    expect(host.state.settings.commands.project).not.toContain("curl");
    expect(tables.log.filter((l) => l.startsWith("PATCH"))).toEqual([]);
  });

  it("a done outside action keeps at most 4,000 characters of its result, and reopening clears it", async () => {
    const { work, message, stored } = withRequest(request({ kind: "externo", command: undefined, text: "Crear la llave" }));
    await work.resolveRequest(message(), "done", `  ${"x".repeat(5000)}  `, "p1");
    expect([stored().status, stored().result?.length, typeof stored().resolvedAt]).toEqual(["hecha", 4000, "string"]);
    expect(await work.reopenRequest(message())).toBe(true);
    expect(stored()).not.toHaveProperty("result");
    expect(stored()).not.toHaveProperty("resolvedAt");
    expect(stored().status).toBe("pendiente");
  });
});
