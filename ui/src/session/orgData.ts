/**
 * Organizations in the backend: the calls every organization screen makes,
 * with their exact queries, the loading of the user's organizations with
 * what they share, and the Spanish sentences for the backend's refusals.
 * Every call goes through `db_request` for the current account.
 */
import { isPlainObject } from "../base/values";
import type { AccountCalls } from "../ipc/accountCalls";
import type { DbRequest, McpServerRecord, SharedMcpServer } from "../ipc/commands";
import { failure } from "../base/errors";

type Row = Record<string, unknown>;
export type OrgRole = "admin" | "member";
export type SharedKind = "skill" | "mcp" | "connector";

export const ROLE_LABELS: Record<OrgRole, string> = { admin: "Administrador", member: "Miembro" };
export const roleLabel = (role: string) => ROLE_LABELS[role as OrgRole] ?? role;

const PALETTE = ["#8a6fd1", "#d6673f", "#2c965d", "#347ec4", "#dfa635"];

/** The organization's colour, the same on every machine. */
export function orgColor(id: string): string {
  let h = 0;
  for (const ch of id) h = (Math.imul(h, 31) + ch.charCodeAt(0)) >>> 0;
  return PALETTE[h % PALETTE.length]!;
}

export interface OrgSummary {
  id: string;
  name: string;
  color: string;
  initial: string;
  role: OrgRole;
  isAdmin: boolean;
  members: number;
}

export type McpDefinition = SharedMcpServer;

export interface SharedItem {
  id: string;
  orgId: string;
  kind: SharedKind;
  name: string;
  desc: string;
  agents: string[];
  by: string | null;
  createdAt: string;
  slug?: string;
  version?: string;
  mcp?: McpDefinition;
}

export interface Person {
  userId: string;
  email: string;
  name: string;
  role: OrgRole;
  isMe: boolean;
}

export interface SentInvite {
  id: string;
  email: string;
  role: OrgRole;
  createdAt: string;
}

export interface MyInvite {
  id: string;
  orgId: string;
  orgName: string;
  role: OrgRole;
  invitedBy: string;
  members: number;
  color: string;
}

export interface OrgData {
  orgs: OrgSummary[];
  shared: SharedItem[];
}

/** What an MCP server definition is shared with: the screen's record, without keys. */
export interface McpServerToShare extends Omit<McpServerRecord, "authHeader"> {
  agents?: string[];
}

export const SKILL_GONE = "Esa skill ya no está en la organización.";

const text = (v: unknown) => (typeof v === "string" ? v : "");
const texts = (v: unknown) => (Array.isArray(v) ? v.filter((x): x is string => typeof x === "string") : []);
const role = (v: unknown): OrgRole => (v === "admin" ? "admin" : "member");
const rows = (answer: unknown): Row[] => (Array.isArray(answer) ? answer.filter(isPlainObject) : []);

export const orgInitial = (name: string) => {
  const first = [...name.trim()][0];
  return first ? first.toUpperCase() : "?";
};

function toSkill(r: Row): SharedItem {
  return {
    id: text(r.id),
    orgId: text(r.org_id),
    kind: "skill",
    name: text(r.name),
    desc: text(r.description),
    agents: texts(r.agents),
    by: typeof r.updated_by === "string" ? r.updated_by : null,
    createdAt: text(r.created_at),
    slug: text(r.slug),
    version: text(r.updated_at) || undefined,
  };
}

function toMcp(r: Row): SharedItem {
  const transport = text(r.transport);
  const mcp: McpDefinition = {
    name: text(r.name),
    transport,
    command: text(r.command),
    url: text(r.url),
    envKeys: texts(r.env_keys),
    hasAuth: r.has_auth === true,
    tools: texts(r.tools),
  };
  return {
    id: text(r.id),
    orgId: text(r.org_id),
    kind: "mcp",
    name: mcp.name,
    desc: transport === "stdio" ? mcp.command : mcp.url,
    agents: texts(r.agents),
    by: typeof r.updated_by === "string" ? r.updated_by : null,
    createdAt: text(r.created_at),
    mcp,
  };
}

export const isValidInviteEmail = (value: string) => /^[^\s@]+@[^\s@]+\.[^\s@]{2,}$/.test(value.trim());

export const normalizeInviteEmail = (value: string) => value.trim().toLowerCase();

const byId = (id: string) => `id=eq.${encodeURIComponent(id)}`;

export function createOrgCalls(calls: AccountCalls) {
  const request = (method: DbRequest["method"], table: string, query: string | null, body?: unknown): Promise<unknown> => {
    const req: DbRequest = { identity: null, method, table, body: body ?? null };
    if (query !== null) req.query = query;
    return calls.call("db_request", { req });
  };
  const get = (table: string, query: string) => request("GET", table, query).then(rows);
  const rpc = (fn: string, body: unknown) => request("POST", `rpc/${fn}`, null, body);

  async function loadOrganizations(userId: string): Promise<OrgData> {
    const [orgRows, memberRows] = await Promise.all([
      get("savrun_orgs", "select=id,name,created_at&order=created_at.asc"),
      get("savrun_org_members", "select=org_id,user_id,role"),
    ]);
    const orgs: OrgSummary[] = [];
    for (const o of orgRows) {
      const id = text(o.id);
      const mine = memberRows.find((m) => m.org_id === id && m.user_id === userId);
      if (!mine) continue;
      const name = text(o.name);
      const r = role(mine.role);
      orgs.push({
        id,
        name,
        color: orgColor(id),
        initial: orgInitial(name),
        role: r,
        isAdmin: r === "admin",
        members: memberRows.filter((m) => m.org_id === id).length,
      });
    }
    if (orgs.length === 0) return { orgs: [], shared: [] };
    const [skills, mcp] = await Promise.all([
      get("savrun_org_skills", "select=id,org_id,slug,name,description,agents,updated_by,created_at,updated_at&order=created_at.asc"),
      get("savrun_org_mcp", "select=*&order=created_at.asc"),
    ]);
    return { orgs, shared: [...skills.map(toSkill), ...mcp.map(toMcp)] };
  }

  return {
    loadOrganizations,
    listPeople: async (orgId: string, myUserId: string): Promise<Person[]> =>
      rows(await rpc("savrun_org_people", { org: orgId })).map((r) => {
        const email = text(r.email);
        const userId = text(r.user_id);
        return { userId, email, name: text(r.name) || email.split("@")[0]!, role: role(r.role), isMe: userId === myUserId };
      }),
    listSentInvites: async (orgId: string): Promise<SentInvite[]> =>
      (await get("savrun_org_invites", `select=id,email,role,created_at&org_id=eq.${encodeURIComponent(orgId)}&order=created_at.desc`)).map((r) => ({
        id: text(r.id),
        email: text(r.email),
        role: role(r.role),
        createdAt: text(r.created_at),
      })),
    listMyInvites: async (): Promise<MyInvite[]> =>
      rows(await rpc("savrun_my_invites", {})).map((r) => ({
        id: text(r.id),
        orgId: text(r.org_id),
        orgName: text(r.org_name),
        role: role(r.role),
        invitedBy: text(r.invited_by),
        members: typeof r.members === "number" ? r.members : 0,
        color: orgColor(text(r.org_id)),
      })),
    createOrg: async (name: string): Promise<string> => {
      const answer = await rpc("savrun_org_create", { org_name: name.trim() });
      return typeof answer === "string" ? answer : text(rows(answer)[0]?.id ?? (isPlainObject(answer) ? answer.id : ""));
    },
    renameOrg: async (orgId: string, name: string): Promise<void> => {
      await request("PATCH", "savrun_orgs", byId(orgId), { name: name.trim() });
    },
    inviteToOrg: async (orgId: string, email: string, inviteRole: OrgRole): Promise<void> => {
      await rpc("savrun_org_invite", { org: orgId, invite_email: normalizeInviteEmail(email), invite_role: inviteRole });
    },
    declineInvite: async (inviteId: string): Promise<void> => {
      await rpc("savrun_org_decline", { invite: inviteId });
    },
    acceptInvite: async (inviteId: string): Promise<void> => {
      await rpc("savrun_org_accept", { invite: inviteId });
    },
    setMemberRole: async (orgId: string, userId: string, newRole: OrgRole): Promise<void> => {
      await rpc("savrun_org_set_role", { org: orgId, member: userId, new_role: newRole });
    },
    removeMember: async (orgId: string, userId: string): Promise<void> => {
      await rpc("savrun_org_remove", { org: orgId, member: userId });
    },
    unshare: async (kind: SharedKind, itemId: string): Promise<void> => {
      const table = kind === "skill" ? "savrun_org_skills" : kind === "mcp" ? "savrun_org_mcp" : "savrun_org_connectors";
      await request("DELETE", table, byId(itemId));
    },
    shareMcpServer: async (orgId: string, s: McpServerToShare): Promise<void> => {
      await request("POST", "savrun_org_mcp", null, {
        org_id: orgId,
        name: s.name,
        transport: s.transport,
        command: s.command ?? "",
        url: s.url ?? "",
        env_keys: s.envKeys ?? [],
        has_auth: s.hasAuth ?? false,
        tools: s.tools ?? [],
        agents: s.agents ?? [],
      });
    },
    copySharedSkill: async (itemId: string, targetOrgId: string): Promise<void> => {
      const found = (await get("savrun_org_skills", `select=slug,name,description,agents,files&${byId(itemId)}`))[0];
      if (!found) throw failure("ORG_SKILL_GONE", SKILL_GONE);
      await request("POST", "savrun_org_skills", null, {
        org_id: targetOrgId,
        slug: found.slug,
        name: found.name,
        description: found.description,
        agents: found.agents,
        files: found.files,
      });
    },
  };
}

export type OrgCalls = ReturnType<typeof createOrgCalls>;
