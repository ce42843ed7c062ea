import { describe, expect, it } from "vitest";
import type { DbRequest } from "../ipc/commands";
import { FakeIpc, signedInCalls } from "../test/fakeIpc";
import { describeFailure } from "../base/errors";
import { createOrgCalls, isValidInviteEmail, orgColor, SKILL_GONE } from "./orgData";

function setUp(backend: (req: DbRequest) => unknown) {
  const ipc = new FakeIpc();
  ipc.on("db_request", ({ req }) => backend(req));
  const org = createOrgCalls(signedInCalls(ipc));
  const sent = () => ipc.callsOf("db_request").map((a) => a.req);
  return { org, sent };
}

describe("failure texts", () => {
  it.each([
    ["Error: Debe quedar al menos un administrador", { action: "cambiar este rol" }, "Debe quedar al menos un administrador: nombra a otro antes de cambiar este rol."],
    ['[BACKEND_REST_FAILED] 400: {"message":"Debe quedar al menos un administrador"}', {}, "Debe quedar al menos un administrador: nombra a otro antes de salir."],
    ["Esa persona ya es miembro", { org: "Pelmora" }, "Esa persona ya es miembro de Pelmora."],
    ["ESA PERSONA YA ES MIEMBRO", {}, "Esa persona ya es miembro."],
    ["Sin permiso", {}, "Solo los administradores pueden hacer esto."],
    ["Invitación no encontrada", {}, "Esa invitación ya no está disponible."],
    ['Supabase respondió 400: [23514] new row for relation "savrun_org_invites" violates check constraint "savrun_org_invites_email_check"', {}, "Revisa el correo: parece incompleto."],
    ['Supabase respondió 400: [23514] new row for relation "savrun_orgs" violates check constraint "savrun_orgs_name_check"', {}, "El nombre debe tener entre 1 y 80 caracteres."],
    ["Supabase respondió 409: [23505] duplicate key value violates unique constraint", {}, "Ya está compartido con esa organización."],
    ["Supabase respondió 404: [PGRST202] Could not find the function public.savrun_org_people(org) in the schema cache", {}, "Falta actualizar la base: vuelve a correr db/schema.sql en Supabase."],
    ["Error:   algo raro pasó", {}, "algo raro pasó"],
  ])("%s", (raw, opts, shown) => {
    expect(describeFailure(raw, opts)).toBe(shown);
    expect(describeFailure(new Error(raw), opts)).toBe(shown);
  });
});

describe("invitation addresses", () => {
  it.each([
    ["ana@ejemplo.com", true],
    ["  Ana@Ejemplo.COM ", true],
    ["a@b.c", false],
    ["a b@c.com", false],
    ["@c.com", false],
    ["ana@ejemplo", false],
  ])("%s valid: %s", (email, ok) => expect(isValidInviteEmail(email)).toBe(ok));

  it("is sent trimmed and in lower case", async () => {
    const { org, sent } = setUp(() => null);
    await org.inviteToOrg("o1", "  Ana@Ejemplo.COM ", "member");
    expect(sent()[0]).toMatchObject({ method: "POST", table: "rpc/savrun_org_invite", body: { org: "o1", invite_email: "ana@ejemplo.com", invite_role: "member" } });
  });
});

it("organization colours follow the id", () => {
  expect(orgColor("")).toBe("#8a6fd1");
  expect(orgColor("a")).toBe(["#8a6fd1", "#d6673f", "#2c965d", "#347ec4", "#dfa635"][97 % 5]);
  // Large ids wrap as unsigned 32-bit values.
  const id = "f".repeat(64);
  let h = 0;
  for (const c of id) h = (h * 31 + c.charCodeAt(0)) % 2 ** 32;
  expect(orgColor(id)).toBe(["#8a6fd1", "#d6673f", "#2c965d", "#347ec4", "#dfa635"][h % 5]);
});

describe("loading", () => {
  const ME = "u1";
  it("keeps only the user's organizations, counts members and reads what they share", async () => {
    const { org, sent } = setUp((req) => {
      switch (req.table) {
        case "savrun_orgs":
          return [{ id: "o1", name: " pelmora " }, { id: "o2", name: "Otra" }, { id: "o3", name: "" }];
        case "savrun_org_members":
          return [
            { org_id: "o1", user_id: ME, role: "admin" },
            { org_id: "o1", user_id: "u2", role: "member" },
            { org_id: "o2", user_id: "u2", role: "admin" },
            { org_id: "o3", user_id: ME, role: "member" },
          ];
        case "savrun_org_skills":
          return [{ id: "s1", org_id: "o1", slug: "rev", name: "Revisión", description: "d", agents: ["claude"], updated_by: "u2", created_at: "t", updated_at: "v1" }];
        case "savrun_org_mcp":
          return [
            { id: "m1", org_id: "o1", name: "fs", transport: "stdio", command: "npx fs", url: "", env_keys: ["K"], has_auth: false, tools: [], agents: [], updated_by: "u2", created_at: "t" },
            { id: "m2", org_id: "o1", name: "web", transport: "http", command: "", url: "https://x", env_keys: [], has_auth: true, tools: ["a"], agents: [], updated_by: ME, created_at: "t" },
          ];
      }
      return [];
    });
    const data = await org.loadOrganizations(ME);
    expect(data.orgs).toEqual([
      { id: "o1", name: " pelmora ", color: orgColor("o1"), initial: "P", role: "admin", isAdmin: true, members: 2 },
      { id: "o3", name: "", color: orgColor("o3"), initial: "?", role: "member", isAdmin: false, members: 1 },
    ]);
    expect(data.shared.map((i) => [i.kind, i.name, i.desc, i.version])).toEqual([
      ["skill", "Revisión", "d", "v1"],
      ["mcp", "fs", "npx fs", undefined],
      ["mcp", "web", "https://x", undefined],
    ]);
    expect(data.shared[1]!.mcp).toEqual({ name: "fs", transport: "stdio", command: "npx fs", url: "", envKeys: ["K"], hasAuth: false, tools: [] });
    expect(sent().map((r) => `${r.table}?${r.query}`)).toEqual([
      "savrun_orgs?select=id,name,created_at&order=created_at.asc",
      "savrun_org_members?select=org_id,user_id,role",
      "savrun_org_skills?select=id,org_id,slug,name,description,agents,updated_by,created_at,updated_at&order=created_at.asc",
      "savrun_org_mcp?select=*&order=created_at.asc",
    ]);
  });

  it("a user without organizations makes only the two first requests; any failing request fails the load", async () => {
    const { org, sent } = setUp((req) => (req.table === "savrun_orgs" ? [{ id: "o2", name: "x" }] : []));
    expect(await org.loadOrganizations(ME)).toEqual({ orgs: [], shared: [] });
    expect(sent()).toHaveLength(2);
    const failing = setUp((req) => {
      if (req.table === "savrun_org_mcp") throw "[BACKEND_REST_FAILED] 500: caído";
      return req.table === "savrun_org_members" ? [{ org_id: "o1", user_id: ME, role: "member" }] : [{ id: "o1", name: "x" }];
    });
    await expect(failing.org.loadOrganizations(ME)).rejects.toBe("[BACKEND_REST_FAILED] 500: caído");
  });
});

describe("calls", () => {
  it("people, invitations and changes use their functions and queries", async () => {
    const { org, sent } = setUp((req) =>
      req.table === "rpc/savrun_org_people"
        ? [{ user_id: "u1", email: "ana@x.mx", name: "", role: "admin" }, { user_id: "u2", email: "b@x.mx", name: "Beto", role: "member" }]
        : [],
    );
    expect(await org.listPeople("o 1", "u1")).toEqual([
      { userId: "u1", email: "ana@x.mx", name: "ana", role: "admin", isMe: true },
      { userId: "u2", email: "b@x.mx", name: "Beto", role: "member", isMe: false },
    ]);
    await org.listSentInvites("o 1");
    await org.renameOrg("o1", "  Nuevo ");
    await org.setMemberRole("o1", "u2", "admin");
    await org.removeMember("o1", "u2");
    await org.unshare("connector", "c1");
    await org.shareMcpServer("o1", { name: "fs", transport: "stdio", command: "npx", envKeys: ["K"], hasAuth: false, tools: [], agents: ["claude"] });
    const [people, invites, rename, setRole, remove, unshare, share] = sent();
    expect(people).toMatchObject({ method: "POST", table: "rpc/savrun_org_people", body: { org: "o 1" } });
    expect(invites).toMatchObject({ method: "GET", table: "savrun_org_invites", query: "select=id,email,role,created_at&org_id=eq.o%201&order=created_at.desc" });
    expect(rename).toMatchObject({ method: "PATCH", table: "savrun_orgs", query: "id=eq.o1", body: { name: "Nuevo" } });
    expect(setRole).toMatchObject({ table: "rpc/savrun_org_set_role", body: { org: "o1", member: "u2", new_role: "admin" } });
    expect(remove).toMatchObject({ table: "rpc/savrun_org_remove", body: { org: "o1", member: "u2" } });
    expect(unshare).toMatchObject({ method: "DELETE", table: "savrun_org_connectors", query: "id=eq.c1" });
    expect(share).toMatchObject({
      method: "POST",
      table: "savrun_org_mcp",
      body: { org_id: "o1", name: "fs", transport: "stdio", command: "npx", url: "", env_keys: ["K"], has_auth: false, tools: [], agents: ["claude"] },
    });
  });

  it("copying a shared skill reads it first and refuses a vanished one", async () => {
    const skill = { slug: "rev", name: "Rev", description: "", agents: ["codex"], files: [{ path: "SKILL.md" }] };
    let rows: unknown[] = [skill];
    const { org, sent } = setUp((req) => (req.method === "GET" ? rows : [req.body]));
    await org.copySharedSkill("s1", "o2");
    expect(sent()[0]!.query).toBe("select=slug,name,description,agents,files&id=eq.s1");
    expect(sent()[1]).toMatchObject({ method: "POST", table: "savrun_org_skills", body: { org_id: "o2", ...skill } });
    rows = [];
    await expect(org.copySharedSkill("s1", "o2")).rejects.toThrow(SKILL_GONE);
    expect(sent()).toHaveLength(3);
  });
});
