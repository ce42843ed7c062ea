import { describe, expect, it } from "vitest";
import type { DbRequest } from "../ipc/commands";
import { FakeIpc, signedInCalls } from "../test/fakeIpc";
import { DataMemory, createDataLayer } from "./dataLayer";
import { ADD_WITH_CONFIGS_NEEDS_SCHEMA, DUPLICATE_NEEDS_SCHEMA } from "./teams";

function setUp(backend: (req: DbRequest) => unknown) {
  const ipc = new FakeIpc();
  ipc.on("db_request", ({ req }) => backend(req));
  const db = createDataLayer(signedInCalls(ipc), null, new DataMemory());
  const sent = () => ipc.callsOf("db_request").map((a) => a.req);
  return { db, sent };
}

const versions = (from: number, count: number) => Array.from({ length: count }, (_, i) => ({ id: `v${from - i}`, number: from - i }));

describe("team versions by pages", () => {
  it("reads 250 versions in pages of 100, 100 and 50, each after the last number", async () => {
    const all = versions(250, 250);
    const { db, sent } = setUp((req) => {
      const lt = /&number=lt\.(\d+)/.exec(req.query ?? "");
      const below = lt ? Number(lt[1]) : Infinity;
      return all.filter((v) => v.number < below).slice(0, 100);
    });
    const rows = await db.teams.versionsByTeam("t 1");
    expect(rows).toHaveLength(250);
    const queries = sent().map((r) => r.query);
    expect(queries).toHaveLength(3);
    expect(sent()[0]!.table).toBe("savrun_agent_team_versions");
    expect(queries[0]).toBe(
      "select=id,team_id,number,digest,status,created_by,created_at,activated_at,retired_at,refs:contract->project,pending:contract->savrun->sin_prompt&team_id=eq.t%201&order=number.desc&limit=100",
    );
    expect(queries[1]).toContain("&team_id=eq.t%201&number=lt.151&order=number.desc&limit=100");
    expect(queries[2]).toContain("&number=lt.51&");
  });

  it("by digest adds the digest filter; active versions page by team id", async () => {
    const { db, sent } = setUp((req) => (req.query!.includes("status=eq.vigente") && !req.query!.includes("team_id=gt.") ? Array.from({ length: 200 }, (_, i) => ({ team_id: `a/${i}` })) : []));
    await db.teams.versionsByDigest("t", "sha:1");
    expect(sent()[0]!.query).toContain("&team_id=eq.t&digest=eq.sha%3A1&order=number.desc&limit=100");
    const active = await db.teams.activeVersions();
    expect(active).toHaveLength(200);
    expect(sent()[2]!.query).toBe(
      "select=id,team_id,number,digest,status,created_by,created_at,activated_at,retired_at&status=eq.vigente&team_id=gt.a%2F199&order=team_id.asc&limit=200",
    );
  });
});

describe("run configurations", () => {
  it("saving upserts the set and deletes the agents left out", async () => {
    const { db, sent } = setUp(() => []);
    await db.teams.saveConfigs("v1", [{ agent_id: "claude", engine: "x" }, { agent_id: "a b" }]);
    const [post, of] = sent();
    expect(post).toMatchObject({ method: "POST", table: "savrun_agent_run_configs", query: "on_conflict=version_id,agent_id" });
    expect(post!.body).toEqual([
      { agent_id: "claude", engine: "x", version_id: "v1" },
      { agent_id: "a b", version_id: "v1" },
    ]);
    expect(of).toMatchObject({ method: "DELETE", query: "version_id=eq.v1&agent_id=not.in.(claude,a%20b)" });
  });

  it("saving an empty set deletes every configuration and posts nothing", async () => {
    const { db, sent } = setUp(() => []);
    await db.teams.saveConfigs("v1", []);
    expect(sent().map((r) => [r.method, r.query])).toEqual([["DELETE", "version_id=eq.v1"]]);
  });

  it("adding skips an existing configuration and stops at any other failure", async () => {
    const { db, sent } = setUp((req) => {
      const agent = (req.body as { agent_id: string }).agent_id;
      if (agent === "codex") throw '[BACKEND_REST_FAILED] 409: {"code":"23505","message":"duplicate key value violates unique constraint"}';
      if (agent === "bad") throw "[BACKEND_REST_FAILED] 400: nope";
      return [req.body];
    });
    await db.teams.addConfigs("v1", [{ agent_id: "claude" }, { agent_id: "codex" }, { agent_id: "qwen" }]);
    expect(sent().map((r) => (r.body as { agent_id: string }).agent_id)).toEqual(["claude", "codex", "qwen"]);
    await expect(db.teams.addConfigs("v1", [{ agent_id: "bad" }, { agent_id: "ollama" }])).rejects.toBe("[BACKEND_REST_FAILED] 400: nope");
    expect(sent()).toHaveLength(4);
  });
});

describe("functions of newer schemas", () => {
  it.each([
    ['[BACKEND_REST_FAILED] 404: {"code":"PGRST202"}', DUPLICATE_NEEDS_SCHEMA],
    ["Could not find the function public.savrun_duplicate_team_version(source, team)", DUPLICATE_NEEDS_SCHEMA],
    ["permission denied", "permission denied"],
  ])("duplicating failing with %s", async (failure, shown) => {
    const { db, sent } = setUp(() => {
      throw failure;
    });
    await expect(db.teams.duplicate("t", { id: "v" })).rejects.toSatisfy((e: unknown) => (e instanceof Error ? e.message : e) === shown);
    expect(sent()[0]).toMatchObject({ method: "POST", table: "rpc/savrun_duplicate_team_version", body: { team: "t", source: "v" } });
  });

  it("adding with configurations names its own schema script", async () => {
    const { db } = setUp(() => {
      throw "PGRST202";
    });
    await expect(db.teams.addVersionWithConfigs("t", {}, "d", [])).rejects.toThrow(ADD_WITH_CONFIGS_NEEDS_SCHEMA);
  });
});
