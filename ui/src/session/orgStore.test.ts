import { beforeEach, describe, expect, it } from "vitest";
import type { DbRequest } from "../ipc/commands";
import { deferred, FakeIpc, signedInCalls } from "../test/fakeIpc";
import type { SharedItem } from "./orgData";
import { freshItems, markSeen, OLD_SEEN_KEY, OrgStore, SEEN_KEY, SIGNED_OUT } from "./orgStore";

const ME = "u1";
const item = (id: string, over: Partial<SharedItem> = {}): SharedItem => ({
  id,
  orgId: "o1",
  kind: "skill",
  name: id,
  desc: "",
  agents: [],
  by: "u2",
  createdAt: "t",
  ...over,
});

beforeEach(() => localStorage.clear());

describe("fresh items", () => {
  it("the first look sees everything as known; later items, new versions and other people's servers are fresh once", () => {
    const skill = item("s1", { version: "v1" });
    const server = item("m1", { kind: "mcp" });
    expect(freshItems(ME, [skill, server])).toEqual([]);
    expect(JSON.parse(localStorage.getItem(SEEN_KEY + ME)!)).toEqual({ s1: "v1", m1: null });

    const later = item("m2", { kind: "mcp" });
    const newVersion = item("s1", { version: "v2" });
    const mine = item("s3", { by: ME, version: "v1" });
    expect(freshItems(ME, [newVersion, server, later, mine]).map((i) => i.id + (i.version ?? ""))).toEqual(["s1v2", "m2"]);
    markSeen(ME, [newVersion, server, later, mine], "mcp");
    expect(freshItems(ME, [newVersion, server, later, mine]).map((i) => i.id)).toEqual(["s1"]);
    markSeen(ME, [newVersion, server, later, mine]);
    expect(freshItems(ME, [newVersion, server, later, mine])).toEqual([]);
  });

  it("an older array of ids is upgraded to the current versions without reporting them", () => {
    localStorage.setItem(OLD_SEEN_KEY + ME, JSON.stringify(["s1", "m1"]));
    const shared = [item("s1", { version: "v7" }), item("m1", { kind: "mcp" }), item("s2", { version: "v1" })];
    expect(freshItems(ME, shared).map((i) => i.id)).toEqual(["s2"]);
    expect(JSON.parse(localStorage.getItem(SEEN_KEY + ME)!)).toEqual({ s1: "v7", m1: null });
  });

  it("unreadable or array-shaped v2 values count as none", () => {
    localStorage.setItem(SEEN_KEY + ME, "[1,2]");
    expect(freshItems(ME, [item("s1")])).toEqual([]);
    localStorage.setItem(SEEN_KEY + ME, "{no json");
    expect(freshItems(ME, [item("s1")])).toEqual([]);
    expect(JSON.parse(localStorage.getItem(SEEN_KEY + ME)!)).toEqual({ s1: null });
  });
});

/** A backend where the user belongs to `orgs` organizations, each sharing one skill. */
function setUp(opts: { orgs?: number; fail?: string; invitesFail?: string } = {}) {
  const ipc = new FakeIpc();
  const state = { orgs: opts.orgs ?? 1, fail: opts.fail, invitesFail: opts.invitesFail };
  ipc.on("db_request", ({ req }: { req: DbRequest }) => {
    if (state.fail && req.table === state.fail) throw `[BACKEND_REST_FAILED] 500: ${state.fail} caído`;
    const ids = Array.from({ length: state.orgs }, (_, i) => `o${i + 1}`);
    switch (req.table) {
      case "savrun_orgs":
        return ids.map((id) => ({ id, name: id }));
      case "savrun_org_members":
        return ids.map((id) => ({ org_id: id, user_id: ME, role: "admin" }));
      case "savrun_org_skills":
        return ids.map((id) => ({ id: `s-${id}`, org_id: id, name: "sk", updated_by: "u2", updated_at: "v1" }));
      case "rpc/savrun_my_invites":
        if (state.invitesFail) throw state.invitesFail;
        return [{ id: "i1", org_id: "o9", org_name: "Nueve", role: "member", invited_by: "", members: 3 }];
    }
    return [];
  });
  const store = new OrgStore(() => localStorage);
  store.connect(signedInCalls(ipc));
  const tables = () => ipc.callsOf("db_request").map((a) => a.req.table);
  const syncs = () => ipc.callsOf("org_skills_sync").length;
  return { ipc, store, state, tables, syncs };
}

describe("refreshing the store", () => {
  it("without organizations: two reads and the invitations, no skills sync", async () => {
    const { store, tables, syncs } = setUp({ orgs: 0 });
    await store.refresh(ME);
    expect(tables().sort()).toEqual(["rpc/savrun_my_invites", "savrun_org_members", "savrun_orgs"]);
    expect(syncs()).toBe(0);
    expect(store.getSnapshot()).toMatchObject({ userId: ME, data: { orgs: [], shared: [] }, error: null, fresh: [] });
    expect(store.getSnapshot().invites[0]).toMatchObject({ orgName: "Nueve", members: 3 });
  });

  it("syncs skills while organizations exist or just went away, and ignores the sync's failure", async () => {
    const { store, state, syncs } = setUp({ orgs: 2 });
    await store.refresh(ME);
    // The page's stand-in answers the sync with a failure, which is ignored.
    expect(syncs()).toBe(1);
    expect(store.getSnapshot().error).toBeNull();
    expect(store.getSnapshot().data!.orgs).toHaveLength(2);
    state.orgs = 0;
    await store.refresh(ME);
    expect(syncs()).toBe(2);
    await store.refresh(ME);
    expect(syncs()).toBe(2);
  });

  it("a failing refresh keeps the last organizations with the error text", async () => {
    const { store, state } = setUp({ orgs: 1 });
    await store.refresh(ME);
    const before = store.getSnapshot().data;
    state.fail = "savrun_org_skills";
    await store.refresh(ME);
    expect(store.getSnapshot().data).toBe(before);
    expect(store.getSnapshot().error).toBe("[BACKEND_REST_FAILED] 500: savrun_org_skills caído");
  });

  it("failing invitations give none with their error; the organizations still load", async () => {
    const { store } = setUp({ orgs: 1, invitesFail: "Supabase respondió 404: [PGRST202] Could not find the function public.savrun_my_invites" });
    await store.refresh(ME);
    expect(store.getSnapshot()).toMatchObject({ invites: [], error: "Falta actualizar la base: vuelve a correr db/schema.sql en Supabase." });
    expect(store.getSnapshot().data!.orgs).toHaveLength(1);
  });

  it("a running refresh is shared; signing out drops its late answer", async () => {
    const { ipc, store, tables } = setUp({ orgs: 0 });
    const gate = deferred<unknown>();
    ipc.on("db_request", async ({ req }) => {
      await gate.promise;
      return req.table === "savrun_orgs" ? [] : [];
    });
    const first = store.refresh(ME);
    expect(store.refresh(ME)).toBe(first);
    await store.refresh(null);
    expect(store.getSnapshot()).toBe(SIGNED_OUT);
    gate.resolve(null);
    await first;
    expect(store.getSnapshot()).toBe(SIGNED_OUT);
    expect(tables()).toHaveLength(3);
  });

  it("marking a kind seen takes its items out of fresh", async () => {
    const { store } = setUp({ orgs: 1 });
    localStorage.setItem(SEEN_KEY + ME, "{}");
    await store.refresh(ME);
    expect(store.getSnapshot().fresh.map((i) => i.id)).toEqual(["s-o1"]);
    store.markFreshSeen("mcp");
    expect(store.getSnapshot().fresh).toHaveLength(1);
    store.markFreshSeen("skill");
    expect(store.getSnapshot().fresh).toEqual([]);
    await store.refresh(ME);
    expect(store.getSnapshot().fresh).toEqual([]);
  });
});
