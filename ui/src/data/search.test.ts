import { describe, expect, it } from "vitest";
import { FakeIpc, IDENTITY, signedInCalls } from "../test/fakeIpc";
import { createDataLayer, DataMemory } from "./dataLayer";
import { fallbackTerm, mergeHits, proposalHits, queryText, searchHistory, searchLimit, snippetAround, type SearchHit } from "./search";

const MISSING = '{"code":"PGRST202","message":"Could not find the function public.savrun_buscar"}';

function layer(ipc: FakeIpc) {
  const memory = new DataMemory();
  return { db: createDataLayer(signedInCalls(ipc), IDENTITY, memory), memory };
}

const requests = (ipc: FakeIpc) => ipc.callsOf("db_request").map((c) => c.req);

describe("query rules", () => {
  it.each([
    ["a", ""],
    ["  ", ""],
    ["  hola \n  mundo ", "hola mundo"],
    ["é".repeat(250), "é".repeat(200)],
  ])("queryText(%j)", (input, out) => expect(queryText(input)).toBe(out));

  it.each([
    ["%_", ""],
    ['a*b%c_d,e(f)g"h\\i', "a b c d e f g h i"],
    ["x\u0001y", "x y"],
  ])("fallbackTerm(%j)", (input, out) => expect(fallbackTerm(input)).toBe(out));

  it.each([
    [undefined, 40],
    [Number.NaN, 40],
    [0, 1],
    [7.9, 7],
    [500, 100],
  ])("searchLimit(%s) = %s", (limit, out) => expect(searchLimit(limit)).toBe(out));

  it("snippets cut around the term and mark it", () => {
    const text = `${"a".repeat(100)}Clave${"b".repeat(200)}`;
    const s = snippetAround(text, "clave");
    expect(s.startsWith("… ")).toBe(true);
    expect(s.endsWith(" …")).toBe(true);
    expect(s).toContain("\uE000Clave\uE001");
    expect(snippetAround("sin nada", "zz")).toBe("sin nada");
    // Words at both edges are kept whole or left out.
    const words = snippetAround(`${"palabra ".repeat(20)}clave${" siguiente".repeat(30)}`, "clave");
    expect(words).toMatch(/^… palabra /);
    expect(words).toMatch(/ siguiente …$/);
  });
});

describe("the data layer's search", () => {
  it("sends the search function's call and maps its rows", async () => {
    const ipc = new FakeIpc().on("db_request", () => [
      { tipo: "mensaje", id: "m1", project_id: "p1", thread_id: "t1", titulo: "Hilo", fragmento: "x", creado: "2024-05-01T00:00:00Z", rango: 0.9 },
      { tipo: "otro", id: "z" },
    ]);
    const { db } = layer(ipc);
    const answer = await db.search("  hola   mundo ", { projectId: "p1", kinds: ["mensaje", "propuesta", "mensaje"] });
    expect(answer).toEqual({
      reduced: false,
      hits: [{ kind: "mensaje", id: "m1", projectId: "p1", threadId: "t1", title: "Hilo", snippet: "x", createdAt: "2024-05-01T00:00:00Z", rank: 0.9 }],
    });
    expect(requests(ipc)).toEqual([
      {
        identity: IDENTITY,
        method: "POST",
        table: "rpc/savrun_buscar",
        body: { buscar: "hola mundo", tipos: ["mensaje"], proyecto: "p1", max_filas: 40 },
      },
    ]);
    expect(await db.search("x")).toEqual({ hits: [], reduced: false });
    expect(await db.search("hola", { kinds: ["propuesta"] })).toEqual({ hits: [], reduced: false });
    expect(requests(ipc)).toHaveLength(1);
  });

  it("without the function the fall-back answers reduced, and later searches of the account go straight to it", async () => {
    const ipc = new FakeIpc().on("db_request", ({ req }) => {
      if (req.table === "rpc/savrun_buscar") throw MISSING;
      if (req.table === "savrun_threads") return [{ id: "t1", project_id: "p1", title: "Plan de pagos", updated_at: "2024-05-02T00:00:00Z" }];
      if (req.table === "savrun_decisions")
        return [{ id: "d1", project_id: "p1", thread_id: "t2", code: "D-1", title: "Pagos", why: "porque", created_at: "2024-05-03T00:00:00Z" }];
      return [];
    });
    const { db, memory } = layer(ipc);
    const first = await db.search("pagos", { projectId: "p1" });
    expect(first.reduced).toBe(true);
    expect(first.hits.map((h) => [h.kind, h.id, h.title, h.threadId])).toEqual([
      ["decision", "d1", "D-1 · Pagos", "t2"],
      ["hilo", "t1", "Plan de pagos", "t1"],
    ]);
    expect(memory.searchMissing).toBe(`${IDENTITY.userId}#${IDENTITY.generation}`);
    const tail = "&project_id=eq.p1&order=created_at.desc,id.desc&limit=20";
    expect(requests(ipc).map((r) => r.query)).toEqual([
      undefined,
      `select=id,project_id,title,updated_at&title=ilike.*pagos*${tail}`,
      `select=id,project_id,thread_id,code,title,why,created_at&or=(code.ilike.*pagos*,title.ilike.*pagos*,why.ilike.*pagos*)${tail}`,
      `select=id,project_id,kind,text,created_at&text=ilike.*pagos*${tail}`,
    ]);

    ipc.calls.length = 0;
    await db.search("otra cosa");
    expect(requests(ipc).some((r) => r.table === "rpc/savrun_buscar")).toBe(false);

    ipc.calls.length = 0;
    expect(await db.search("%_")).toEqual({ hits: [], reduced: true });
    expect(requests(ipc)).toEqual([]);
  });

  it("another failure of the function is passed on", async () => {
    const ipc = new FakeIpc().on("db_request", () => {
      throw "[BACKEND_TEST_DROPPED] caído";
    });
    await expect(layer(ipc).db.search("hola")).rejects.toMatch("BACKEND_TEST_DROPPED");
  });
});

describe("merging with local proposals", () => {
  const hit = (kind: SearchHit["kind"], id: string, rank: number, createdAt: string, projectId: string | null = "p1"): SearchHit => ({
    kind,
    id,
    projectId,
    threadId: null,
    title: id,
    snippet: "",
    createdAt,
    rank,
  });

  it("proposals match by title, then summary, then content, ranked in that order", () => {
    const base = { projectId: "p1", threadId: null, createdAt: 1714521600000 };
    const hits = proposalHits(
      [
        { ...base, id: "a", title: "Migrar pagos", summary: "", content: "" },
        { ...base, id: "b", title: "Otro", summary: "los pagos", content: "" },
        { ...base, id: "c", title: "Otro", summary: "", content: "sobre \uE000pagos\uE001" },
        { ...base, id: "d", title: "Nada", summary: "", content: "" },
      ],
      "PAGOS",
    );
    expect(hits.map((h) => [h.id, h.rank])).toEqual([
      ["a", 0.3],
      ["b", 0.2],
      ["c", 0.1],
    ]);
    expect(hits[0]!.createdAt).toBe("2024-05-01T00:00:00.000Z");
  });

  it("orders by rank, time, kind and id; keeps the chosen project's proposals only; cuts to 40", () => {
    const remote = [hit("mensaje", "m2", 0.5, "2024-01-01"), hit("hilo", "h1", 0.5, "2024-01-01"), hit("mensaje", "m1", 0.5, "2024-02-01")];
    const local = [hit("propuesta", "x", 0.9, "2024-01-01", "p2"), hit("propuesta", "y", 0.1, "2024-01-01")];
    expect(mergeHits(remote, local, "p1").map((h) => h.id)).toEqual(["m1", "h1", "m2", "y"]);
    expect(mergeHits(remote, local, null)[0]!.id).toBe("x");
    const many = Array.from({ length: 45 }, (_, i) => hit("mensaje", `m${i}`, 1, "2024-01-01"));
    expect(mergeHits(many, [], null)).toHaveLength(40);
  });

  it("searchHistory merges the layer's hits with the proposals", async () => {
    const db = { search: async () => ({ hits: [hit("mensaje", "m", 0.5, "2024-01-01")], reduced: true }) };
    const answer = await searchHistory(db, "plan", {
      proposals: [{ id: "p", projectId: null, threadId: null, title: "Plan", summary: "", content: "", createdAt: "2024-01-01" }],
    });
    expect(answer.reduced).toBe(true);
    expect(answer.hits.map((h) => h.id)).toEqual(["m", "p"]);
  });
});
