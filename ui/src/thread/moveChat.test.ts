import { describe, expect, it } from "vitest";
import type { DbRequest } from "../ipc/commands";
import { FakeTables } from "../test/fakeBackend";
import { testHost, type TestHost } from "../test/threadHost";
import { CLEANUP_FAILED, COPY_MISMATCH, DELETE_UNCONFIRMED, MOVE_FAILED, SOURCE_CHANGED, moveNote } from "./moveChat";
import { ThreadWork } from "./work";

const CHAT_MESSAGES = [
  { id: "m1", thread_id: "tc", kind: "user", agent: null, content: "¿Cómo organizo el lanzamiento?", meta: { files: [] }, created_at: "2025-03-01T10:00:00Z" },
  { id: "m2", thread_id: "tc", kind: "agent", agent: "claude", content: "Propongo tres fases.", meta: { work: { secs: 4 } }, created_at: "2025-03-01T10:01:00Z" },
];

function seeded() {
  return new FakeTables({
    threads: [
      { id: "tc", project_id: "pc", title: "Lanzamiento", team: ["claude"] },
      { id: "t1", project_id: "p1", title: "Carrito" },
    ],
    messages: CHAT_MESSAGES,
    subtasks: [
      { id: "s1", thread_id: "tc", plan_id: "pl", position: 0, title: "Fases", status: "done", handoff: "Quedan las fechas\ny el presupuesto", created_at: "2025-03-01T10:02:00Z" },
      { id: "s2", thread_id: "tc", plan_id: "pl", position: 1, title: "Correo", status: "done", handoff: "", created_at: "2025-03-01T10:02:00Z" },
    ],
  });
}

let ids = 0;
function setup(tables = seeded()) {
  const host = testHost(tables);
  host.state.selection = { project: { id: "pc", name: "Chats" }, thread: { id: "tc", title: "Lanzamiento" }, generalChat: true };
  host.state.settings.threadEffort = { tc: 4 };
  const work = new ThreadWork(host, { handle: async () => undefined, uuid: () => `nuevo-${++ids}` });
  return { host, work, tables };
}

/** Lets a test change what the backend answers, request by request. */
function intercept(host: TestHost, tables: FakeTables, around: (req: DbRequest, answer: () => unknown) => unknown) {
  host.ipc.on("db_request", ({ req }) => around(req, () => tables.handle({ req })));
}

describe("moving a chat into a project", () => {
  it("copies the messages and the last hand-off, leaves a note in memory, deletes the chat and opens the new thread", async () => {
    const { host, work, tables } = setup();
    expect(await work.moveChat("p1", { id: "tc", title: "Lanzamiento" })).toBe(true);

    const moved = tables.rows("threads").find((t) => t.project_id === "p1" && t.title === "Lanzamiento")!;
    expect(moved.team).toEqual(["claude"]);
    expect(tables.rows("threads").some((t) => t.id === "tc")).toBe(false);
    const copies = tables.rows("messages").filter((m) => m.thread_id === moved.id);
    expect(copies.map((m) => [m.kind, m.content, m.meta, m.created_at]).sort()).toEqual(CHAT_MESSAGES.map((m) => [m.kind, m.content, m.meta, m.created_at]).sort());
    expect(copies.every((m) => !["m1", "m2"].includes(String(m.id)))).toBe(true);
    expect(tables.rows("subtasks").filter((s) => s.thread_id === moved.id).map((s) => s.title)).toEqual(["Fases"]);
    expect(tables.rows("memory")).toMatchObject([
      {
        project_id: "p1",
        kind: "hecho",
        source: "Savrun",
        pinned: false,
        text: "Se trajo el chat «Lanzamiento» (2 mensajes) a este proyecto. Último relevo: Quedan las fechas",
      },
    ]);
    expect(host.state.selection).toEqual({ project: { id: "p1", name: "Tienda" }, thread: { id: moved.id, title: "Lanzamiento" }, generalChat: false });
    expect(host.state.settings.threadEffort[String(moved.id)]).toBe(4);
  });

  it.each([
    [
      "the copy reads back different",
      (req: DbRequest, answer: () => unknown) => {
        const rows = answer();
        // The backend dropped the attachment list of one copy.
        if (req.method === "GET" && req.table.endsWith("messages") && !req.query?.includes("tc") && Array.isArray(rows)) {
          return rows.map((r, i) => (i === 0 ? { ...r, meta: {} } : r));
        }
        return rows;
      },
      MOVE_FAILED + COPY_MISMATCH,
    ],
    [
      "the chat gets a message during the copy",
      (() => {
        let reads = 0;
        return (req: DbRequest, answer: () => unknown) => {
          if (req.method === "GET" && req.table.endsWith("messages") && req.query?.includes("eq.tc") && ++reads === 2) {
            return [{ id: "m3", thread_id: "tc", kind: "user", content: "otra cosa", meta: {}, created_at: "2025-03-01T11:00:00Z" }, ...(answer() as unknown[])];
          }
          return answer();
        };
      })(),
      MOVE_FAILED + SOURCE_CHANGED,
    ],
  ])("when %s, the chat stays and the project is cleaned", async (_name, around, message) => {
    const { host, work, tables } = setup();
    intercept(host, tables, around);
    expect(await work.moveChat("p1", { id: "tc", title: "Lanzamiento" })).toBe(false);
    expect(host.state.errors).toEqual([message]);
    expect(tables.rows("threads").map((t) => t.id)).toEqual(["tc", "t1"]);
    expect(tables.rows("memory")).toEqual([]);
    expect(host.state.selection.thread?.id).toBe("tc");
  });

  it("says when the project could not be cleaned after a failed copy", async () => {
    const { host, work, tables } = setup();
    tables.failing.set("DELETE threads", new Error("sin red"));
    intercept(host, tables, (req, answer) =>
      req.method === "GET" && req.table.endsWith("messages") && !req.query?.includes("tc") ? [] : answer(),
    );
    await work.moveChat("p1", { id: "tc", title: "Lanzamiento" });
    expect(host.state.errors).toEqual([MOVE_FAILED + COPY_MISMATCH + CLEANUP_FAILED]);
  });

  it("keeps the verified copy when the chat's deletion fails", async () => {
    const { host, work, tables } = setup();
    tables.failing.set("DELETE threads", new Error("sin red"));
    expect(await work.moveChat("p1", { id: "tc", title: "Lanzamiento" })).toBe(false);
    expect(host.state.errors[0]).toMatch(new RegExp(`^${DELETE_UNCONFIRMED.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")}.*sin red`));
    expect(tables.rows("threads").filter((t) => t.title === "Lanzamiento").map((t) => t.project_id).sort()).toEqual(["p1", "pc"]);
  });

  it("refuses a chat a request runs in, and a thread that is not a chat", async () => {
    const { host, work, tables } = setup();
    work.slots.acquire(host.currentIdentity()!, "pc", "tc", true);
    expect(await work.moveChat("p1", { id: "tc", title: "Lanzamiento" })).toBe(false);
    host.state.selection = { project: { id: "p2", name: "Blog" }, thread: { id: "t1", title: "Carrito" }, generalChat: false };
    expect(await work.moveChat("p1", { id: "t1", title: "Carrito" })).toBe(false);
    expect(tables.log.filter((l) => !l.startsWith("GET"))).toEqual([]);
  });

  it("cuts the memory note to 600 characters and keeps only the first line of the hand-off", () => {
    expect(moveNote("Plan", 3, "primera\nsegunda")).toBe("Se trajo el chat «Plan» (3 mensajes) a este proyecto. Último relevo: primera");
    expect(Array.from(moveNote("x".repeat(700), 1, null))).toHaveLength(600);
  });
});
