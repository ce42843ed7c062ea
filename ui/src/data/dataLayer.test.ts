import { describe, expect, it } from "vitest";
import { describeFailure } from "../base/errors";
import type { DbRequest } from "../ipc/commands";
import { FakeIpc, IDENTITY, deferred, signedInCalls } from "../test/fakeIpc";
import { DataMemory, createDataLayer, normalizeTimestamp, readAllPages, type MessagePage } from "./dataLayer";
import { isDuplicateKey, isMissingColumn, isMissingFunction, isMissingTable, isJuntasTableMissing } from "./failures";

const OTHER = { userId: "22222222-2222-4222-8222-222222222222", generation: 1 };
const NO_VIEW = '[BACKEND_REST_FAILED] 404: {"code":"PGRST205","message":"Could not find the table \'public.savrun_messages_light\' in the schema cache"}';
const NO_COLUMN = '[BACKEND_REST_FAILED] 400: {"code":"42703","message":"column savrun_threads.agent_team_id does not exist"}';

type Backend = (req: DbRequest) => unknown;

function setUp(backend: Backend) {
  const ipc = new FakeIpc();
  const calls = signedInCalls(ipc);
  ipc.on("db_request", ({ req }) => backend(req));
  const memory = new DataMemory();
  const db = createDataLayer(calls, null, memory);
  const sent = () => ipc.callsOf("db_request").map((a) => a.req);
  return { ipc, calls, memory, db, sent };
}

const row = (id: string, created_at: string) => ({ id, created_at });

describe("message pages", () => {
  it("asks one row more than the page, newest first, and reads it oldest first", async () => {
    const { db, sent } = setUp(() => [row("c", "2024-01-03T00:00:00Z"), row("b", "2024-01-02T00:00:00Z"), row("a", "2024-01-01T00:00:00Z")]);
    const page = await db.messages.page("t 1", { limit: 2 });
    expect(page).toEqual({ rows: [row("b", "2024-01-02T00:00:00Z"), row("c", "2024-01-03T00:00:00Z")], hasMore: true, cursor: { created_at: "2024-01-02T00:00:00Z", id: "b" } });
    await db.messages.page("t1", { limit: 50, before: { created_at: "2024-01-02T00:00:00+00:00", id: "b" } });
    const [first, second] = sent();
    expect(first).toMatchObject({ identity: IDENTITY, method: "GET", table: "savrun_messages_light", query: "select=*&thread_id=eq.t%201&order=created_at.desc,id.desc&limit=3" });
    expect(second!.query).toBe(
      "select=*&thread_id=eq.t1&order=created_at.desc,id.desc&limit=51&or=(created_at.lt.2024-01-02T00%3A00%3A00%2B00%3A00,and(created_at.eq.2024-01-02T00%3A00%3A00%2B00%3A00,id.lt.b))",
    );
  });

  it("the default page is 50", async () => {
    const { db, sent } = setUp(() => []);
    await db.messages.page("t");
    expect(sent()[0]!.query).toBe("select=*&thread_id=eq.t&order=created_at.desc,id.desc&limit=51");
  });

  it.each([0, 1.5, 2 ** 53, -1, Number.NaN])("a page size of %s is refused before asking", async (limit) => {
    const { db, sent } = setUp(() => []);
    await expect(db.messages.page("t", { limit })).rejects.toThrow("El tamaño de página debe ser un entero positivo seguro");
    expect(sent()).toEqual([]);
  });

  it("without the light view the first page costs two requests and later ones one, per account", async () => {
    const { db, calls, sent } = setUp((req) => {
      if (req.table === "savrun_messages_light") throw NO_VIEW;
      return [];
    });
    await db.messages.page("t");
    expect(sent().map((r) => r.table)).toEqual(["savrun_messages_light", "savrun_messages"]);
    await db.messages.page("t");
    expect(sent()).toHaveLength(3);
    calls.setCurrentIdentity(OTHER);
    await db.messages.page("t");
    expect(sent().slice(3).map((r) => r.table)).toEqual(["savrun_messages_light", "savrun_messages"]);
  });

  it("another failure of the view is passed on", async () => {
    const { db, sent } = setUp(() => {
      throw "[BACKEND_REST_FAILED] 500: boom";
    });
    await expect(db.messages.page("t")).rejects.toBe("[BACKEND_REST_FAILED] 500: boom");
    expect(sent()).toHaveLength(1);
  });

  it("normalises created_at so texts compare in time order", () => {
    expect(normalizeTimestamp("2024-01-01T10:00:00Z")).toBe("2024-01-01T10:00:00.000000");
    expect(normalizeTimestamp("2024-01-01T10:00:00.5+00:00")).toBe("2024-01-01T10:00:00.500000");
    expect(normalizeTimestamp("2024-01-01T10:00:00.1234567Z")).toBe("2024-01-01T10:00:00.1234567");
  });
});

describe("reading every page", () => {
  const pages = (...list: MessagePage[]) => {
    const queue = [...list];
    return () => Promise.resolve(queue.shift()!);
  };
  const cursor = (r: { id: string; created_at: string }) => ({ id: r.id, created_at: r.created_at });
  const a = row("a", "2024-01-01T00:00:00Z");
  const b = row("b", "2024-01-02T00:00:00.000001Z");
  const c = row("c", "2024-01-02T00:00:00.5+00:00");

  it("merges pages by id, oldest first", async () => {
    const all = await readAllPages(pages({ rows: [b, c], hasMore: true, cursor: cursor(b) }, { rows: [a, b], hasMore: false, cursor: cursor(a) }));
    expect(all).toEqual({ rows: [a, b, c], total: 3 });
  });

  it.each([
    ["a cursor that is not the page's first row", [{ rows: [b, c], hasMore: true, cursor: cursor(c) }], "La paginación de mensajes no avanza o devuelve un cursor inválido"],
    ["an empty page that says there is more", [{ rows: [], hasMore: true, cursor: null }], "La paginación de mensajes no avanza o devuelve un cursor inválido"],
    ["a cursor that does not go back", [{ rows: [a], hasMore: true, cursor: cursor(a) }, { rows: [b], hasMore: true, cursor: cursor(b) }], "La paginación de mensajes no avanza o devuelve un cursor inválido"],
    ["a page with nothing new", [{ rows: [b, c], hasMore: true, cursor: cursor(b) }, { rows: [b], hasMore: true, cursor: { id: "b", created_at: "2024-01-02T00:00:00.000001Z" } }], "La paginación de mensajes no avanza o devuelve un cursor inválido"],
  ] as const)("fails on %s", async (_n, list, message) => {
    await expect(readAllPages(pages(...(list as unknown as MessagePage[])))).rejects.toThrow(message);
  });

  it("fails when a page adds no new id", async () => {
    const older = row("b", "2024-01-01T00:00:00Z");
    await expect(
      readAllPages(pages({ rows: [b, c], hasMore: true, cursor: cursor(b) }, { rows: [older], hasMore: true, cursor: cursor(older) })),
    ).rejects.toThrow(/^La paginación de mensajes no avanza$/);
  });

  it("messages.all reads pages of 200 from the messages table", async () => {
    const { db, sent } = setUp(() => [row("z", "2024-01-01T00:00:00Z")]);
    expect(await db.messages.all("t")).toEqual({ rows: [row("z", "2024-01-01T00:00:00Z")], total: 1 });
    expect(sent()[0]).toMatchObject({ table: "savrun_messages", query: "select=*&thread_id=eq.t&order=created_at.desc,id.desc&limit=201" });
  });
});

describe("column fall-back", () => {
  it("threads without agent_team_id fall back to select=* and remember it for the account only", async () => {
    const { db, calls, sent } = setUp((req) => {
      if (req.query!.startsWith("select=id,")) throw NO_COLUMN;
      return [{ id: "t1" }];
    });
    expect(await db.threads.list("p1")).toEqual([{ id: "t1" }]);
    await db.threads.get("t1");
    expect(sent().map((r) => r.query)).toEqual([
      "select=id,project_id,title,team,created_at,updated_at,pinned_at,archived_at,agent_team_id&project_id=eq.p1&order=updated_at.desc",
      "select=*&project_id=eq.p1&order=updated_at.desc",
      "select=*&id=eq.t1",
    ]);
    calls.setCurrentIdentity({ ...IDENTITY, generation: IDENTITY.generation + 1 });
    await db.threads.list("p1");
    expect(sent().slice(3).map((r) => r.query!.slice(0, 9))).toEqual(["select=id", "select=*&"]);
  });
});

describe("runs.add", () => {
  const run = { agent: "codex", ok: true, input_tokens: 10, cached_tokens: 0, output_tokens: 5, code_graph: false };

  it("without token columns stores the run without them and does not try them again", async () => {
    const { db, sent } = setUp((req) => {
      if ("input_tokens" in (req.body as object)) throw "[BACKEND_REST_FAILED] 400: Could not find the 'input_tokens' column of 'savrun_runs' in the schema cache";
      return [{ id: "r1", ...(req.body as object) }];
    });
    expect(await db.runs.add(run)).toEqual({ id: "r1", agent: "codex", ok: true });
    await db.runs.add(run);
    expect(sent().map((r) => Object.keys(r.body as object))).toEqual([Object.keys(run), ["agent", "ok"], ["agent", "ok"]]);
  });

  it("a NOT NULL violation naming a column is passed on, and the columns stay in use", async () => {
    const notNull = '[BACKEND_REST_FAILED] 400: {"code":"23502","message":"null value in column \\"agent\\" violates not-null constraint"}';
    const failures = [notNull];
    const { db, sent, memory } = setUp((req) => {
      const f = failures.shift();
      if (f) throw f;
      return [req.body];
    });
    await expect(db.runs.add(run)).rejects.toBe(notNull);
    expect(memory.runsTokenColumns).toBe("unknown");
    await db.runs.add(run);
    expect(sent()[1]!.body).toEqual(run);
    expect(memory.runsTokenColumns).toBe("yes");
  });
});

describe("the meeting's pending items", () => {
  it("of two writers of one revision, the second is refused", async () => {
    let stored = { revision: 1 };
    const { db, sent } = setUp((req) => {
      if (req.method !== "PATCH") return [req.body];
      const expected = /revision=eq\.(\d+)$/.exec(req.query!)![1];
      if (String(stored.revision) !== expected) return [];
      stored = (req.body as { meta: { juntaPendientes: { revision: number } } }).meta.juntaPendientes;
      return [req.body];
    });
    await db.messages.writeJuntaPending("m1", "t1", { revision: 2, tasks: ["a"] }, 1);
    await expect(db.messages.writeJuntaPending("m1", "t1", { revision: 2, tasks: ["b"] }, 1)).rejects.toThrow(
      "Los pendientes cambiaron en otra ventana. Recarga antes de sobrescribirlos.",
    );
    expect(sent()[0]).toMatchObject({
      method: "PATCH",
      table: "savrun_messages",
      query: "id=eq.m1&thread_id=eq.t1&meta->juntaPendientes->>revision=eq.1",
      body: { thread_id: "t1", kind: "system", agent: null, content: "Pendientes de la junta", meta: { juntaPendientes: { revision: 2, tasks: ["a"] } } },
    });
  });

  it("the first write posts the row with its id", async () => {
    const { db, sent } = setUp((req) => [req.body]);
    await db.messages.writeJuntaPending("m1", "t1", { revision: 1 }, null);
    expect(sent()[0]).toMatchObject({ method: "POST", body: { id: "m1", thread_id: "t1" } });
  });

  it("a first write that meets the row another window created is refused as a conflict", async () => {
    const { db } = setUp(() => Promise.reject('[DB_REQUEST_FAILED] 409: duplicate key value violates unique constraint "savrun_messages_pkey"'));
    await expect(db.messages.writeJuntaPending("m1", "t1", { revision: 1 }, null)).rejects.toThrow(
      "Los pendientes cambiaron en otra ventana. Recarga antes de sobrescribirlos.",
    );
  });
});

describe("steps and message updates", () => {
  it.each([
    ["the function's answer", () => [{ kind: "step" }], [{ kind: "step" }]],
    ["the stored steps when the function is missing", (req: DbRequest) => (req.table.startsWith("rpc/") ? Promise.reject("[X] 404 PGRST202") : [{ steps: [{ kind: "cmd" }] }]), [{ kind: "cmd" }]],
    ["[] for a row without steps", (req: DbRequest) => (req.table.startsWith("rpc/") ? Promise.reject("[X] 404 PGRST202") : [{ steps: null }]), []],
    ["null without a row", (req: DbRequest) => (req.table.startsWith("rpc/") ? Promise.reject("[X] 404 PGRST202") : []), null],
  ] as const)("steps: %s", async (_n, backend, expected) => {
    const { db, sent } = setUp(backend as Backend);
    expect(await db.messages.steps("m 1")).toEqual(expected);
    expect(sent()[0]).toMatchObject({ method: "POST", table: "rpc/savrun_message_steps", body: { p_message_id: "m 1" } });
  });

  it("steps that are not an array are refused", async () => {
    const { db } = setUp(() => ({ kind: "step" }));
    await expect(db.messages.steps("m")).rejects.toThrow("Los pasos del mensaje no son un array");
  });

  it("an update of a message held without its activity writes the stored activity back", async () => {
    const { db, sent } = setUp((req) => (req.method === "GET" ? [{ work: { steps: [1, 2] } }] : [req.body]));
    await db.messages.update("m1", { meta: { work: { omitted: true, stepCount: 2 }, x: 1 } });
    await db.messages.update("m2", { meta: { work: { steps: [], stepCount: 0 } } });
    expect(sent().map((r) => [r.method, r.query, r.body ?? null])).toEqual([
      ["GET", "select=work:meta->work&id=eq.m1", null],
      ["PATCH", "id=eq.m1", { meta: { work: { steps: [1, 2] }, x: 1 } }],
      ["PATCH", "id=eq.m2", { meta: { work: { steps: [] } } }],
    ]);
  });

  it("an activity that cannot be found fails the update", async () => {
    const { db } = setUp(() => []);
    await expect(db.messages.update("m1", { meta: { work: { omitted: true } } })).rejects.toThrow("No se pudo recuperar la actividad del mensaje");
  });

  it("an empty addMany sends nothing", async () => {
    const { db, sent } = setUp(() => []);
    expect(await db.messages.addMany([])).toEqual([]);
    expect(sent()).toEqual([]);
  });
});

describe("accounts and devices", () => {
  it("an instance bound to an account refuses an answer that comes after a switch", async () => {
    const answer = deferred();
    const { calls, memory } = setUp(() => answer.promise);
    const bound = createDataLayer(calls, IDENTITY, memory);
    const late = bound.decisions.list("p1");
    calls.setCurrentIdentity(OTHER);
    answer.resolve([{ id: "d1" }]);
    await expect(late).rejects.toSatisfy((e) => describeFailure(e) === "La cuenta cambió; operación invalidada");
  });

  it("projects are stored and listed with the device id", async () => {
    const { db, sent } = setUp((req) => [req.body ?? {}]);
    db.setDeviceId("d 1");
    await db.projects.list();
    await db.projects.create({ path: "/p" });
    await db.juntas.create({ title: "x" });
    expect(sent().map((r) => [r.query, r.body ?? null])).toEqual([
      ["select=*&device_id=eq.d%201&order=created_at.asc", null],
      [undefined, { path: "/p", device_id: "d 1" }],
      ["select=id,project_id,title,mode,source,started_at,duration_s,participants,device_id,created_at,chat_key:metrics->>chat_key", { title: "x", device_id: "d 1" }],
    ]);
  });

  it("claims the legacy rows of the folders that exist here", async () => {
    const { db, sent } = setUp((req) => (req.table === "rpc/savrun_legacy_paths" ? ["/a", "/b"] : 3));
    db.setDeviceId("d1");
    expect(await db.claimLegacyRows(async (paths) => paths.filter((p) => p === "/b"))).toBe(3);
    expect(sent()[1]).toMatchObject({ table: "rpc/savrun_claim_legacy", body: { device: "d1", paths: ["/b"] } });
  });

  it("the newest plan's subtasks come by position", async () => {
    const { db } = setUp(() => [
      { id: "3", plan_id: "p2", position: 1 },
      { id: "2", plan_id: "p2", position: 0 },
      { id: "1", plan_id: "p1", position: 0 },
    ]);
    expect((await db.subtasks.latestPlan("t")).map((r) => r.id)).toEqual(["2", "3"]);
  });
});

describe("failure predicates", () => {
  it.each([
    [isMissingColumn, '{"code":"42703"}', true],
    [isMissingColumn, "PGRST204 no column", true],
    [isMissingColumn, "column x of relation y does not exist", true],
    [isMissingColumn, "x142703", false],
    [isMissingTable, "relation savrun_x does not exist", true],
    [isMissingTable, "Could not find the table 'public.x'", true],
    [isMissingTable, "PGRST2050", false],
    [isMissingFunction, "function savrun_x(uuid) does not exist", true],
    [isMissingFunction, "PGRST202", true],
    [isDuplicateKey, "duplicate key value violates unique constraint", true],
    [isDuplicateKey, "123505", false],
    [isJuntasTableMissing, "relation SAVRUN_JUNTAS missing", true],
  ] as const)("%o on %s", (predicate, text, expected) => {
    expect(predicate(text)).toBe(expected);
    expect(predicate(new Error(text))).toBe(expected);
  });
});
