/**
 * The tools settings' own records: the saved server entries of the
 * settings' `mcpServers`, the built-in connector, their OAuth status, and
 * the list the section draws from them (its order, statuses and filters).
 * Saved settings and native answers are outside input: read here, checked
 * field by field, bounded.
 */
import type { McpServerRecord, SharedMcpServer } from "../ipc/commands";
import { isPlainObject } from "../base/values";
import { readTools, type McpTool, type OAuthStatus } from "../ipc/readers/mcp";
import { TOOL_ADDRESSES, onGatewayDomain } from "./addresses";

export { NOT_CONNECTED, type McpTool, type OAuthStatus } from "../ipc/readers/mcp";

/** A saved server: an MCP server record plus what the settings keep beside it. */
export interface ServerEntry extends SharedMcpServer {
  /** Only when an authorization value exists and its header is not "Authorization". */
  authHeader?: string;
  /** `tools` holds the active tools; empty means every tool of `toolList`. */
  toolList: McpTool[];
  agents: string[];
  enabled: boolean;
  addedAt: number;
  /** The organization it was added from. */
  org?: string;
}

/** The agents that can receive MCP servers, in their order. */
export const MCP_AGENTS = ["claude", "codex", "antigravity", "qwen", "deepagents", "vibe", "opencode"] as const;

export interface Connector {
  id: string;
  name: string;
  vendor: string;
  description: string;
  url: string;
  scopes: string[];
  agents: string[];
}

export const CONNECTORS: readonly Connector[] = [
  {
    id: "atlassian",
    name: "Jira",
    vendor: "Atlassian",
    description: "Buscar, leer, crear y actualizar incidencias de Jira desde las tareas de los agentes.",
    url: TOOL_ADDRESSES.jira,
    scopes: ["read:jira-work", "write:jira-work", "read:me", "read:account", "offline_access"],
    agents: ["claude", "codex"],
  },
];

export const CONNECTOR_IDS = CONNECTORS.map((c) => c.id);

const TOOLS_MAX = 2000;
const TEXT_MAX = 4000;
const cut = (v: unknown, max = TEXT_MAX) => (typeof v === "string" ? v.slice(0, max) : "");
const names = (v: unknown, max = TOOLS_MAX) =>
  Array.isArray(v) ? v.filter((x): x is string => typeof x === "string" && x.length > 0 && x.length <= 200).slice(0, max) : [];

/** The saved entries of the settings' `mcpServers`, skipping what is not one; names stay unique (the first wins). */
export function readEntries(list: unknown): ServerEntry[] {
  if (!Array.isArray(list)) return [];
  const seen = new Set<string>();
  const out: ServerEntry[] = [];
  for (const s of list) {
    if (!isPlainObject(s) || typeof s.name !== "string" || !s.name || seen.has(s.name)) continue;
    seen.add(s.name);
    out.push({
      name: s.name.slice(0, 200),
      transport: typeof s.transport === "string" ? s.transport : "stdio",
      command: cut(s.command),
      url: cut(s.url),
      envKeys: names(s.envKeys, 200),
      hasAuth: s.hasAuth === true,
      ...(typeof s.authHeader === "string" && s.authHeader ? { authHeader: s.authHeader.slice(0, 100) } : {}),
      tools: names(s.tools),
      toolList: readTools(s.toolList),
      agents: names(s.agents, 50),
      enabled: s.enabled !== false,
      addedAt: typeof s.addedAt === "number" && Number.isFinite(s.addedAt) ? s.addedAt : 0,
      ...(typeof s.org === "string" && s.org ? { org: s.org.slice(0, 200) } : {}),
    });
  }
  return out;
}

/** The entry's active tools: its choice, else every tool it has. */
export const activeTools = (e: Pick<ServerEntry, "tools" | "toolList">): string[] =>
  e.tools.length > 0 ? e.tools : e.toolList.map((t) => t.name);

/** The active set after switching one tool, in the list's order; every tool on is the empty list. */
export function toggleTool(e: Pick<ServerEntry, "tools" | "toolList">, name: string): string[] {
  const active = new Set(activeTools(e));
  if (active.has(name)) active.delete(name);
  else active.add(name);
  const next = e.toolList.map((t) => t.name).filter((n) => active.has(n));
  return next.length === e.toolList.length ? [] : next;
}

/** The read-only choice: the "lectura" tools; null when there is none, the empty list when all are. */
export function readOnlySelection(toolList: readonly McpTool[]): string[] | null {
  const read = toolList.filter((t) => t.kind === "lectura").map((t) => t.name);
  if (read.length === 0) return null;
  return read.length === toolList.length ? [] : read;
}

/** After a new test: the choice keeps only the tools that still exist. */
export function keepExistingTools(tools: readonly string[], found: readonly McpTool[]): string[] {
  const present = new Set(found.map((t) => t.name));
  return tools.filter((t) => present.has(t));
}

/** What `mcp_test` is given for a saved entry: its stored secrets only, every tool. */
export const testRecordOf = (e: ServerEntry): McpServerRecord => ({
  name: e.name,
  transport: e.transport,
  command: e.command,
  url: e.url,
  envKeys: e.envKeys,
  hasAuth: e.hasAuth,
  ...(e.authHeader ? { authHeader: e.authHeader } : {}),
  tools: [],
});

/** The names of the entry's secrets in the keyring. */
export const secretKeysOf = (e: Pick<ServerEntry, "envKeys" | "hasAuth">): string[] =>
  e.hasAuth ? [...e.envKeys, "Authorization"] : [...e.envKeys];

/** The address carries a user name or a password. */
function carriesCredentials(url: string): boolean {
  if (!url) return false;
  try {
    const u = new URL(url);
    return u.username !== "" || u.password !== "";
  } catch {
    return /^[a-z][a-z0-9+.-]*:\/\/[^/?#]*@/i.test(url.trim());
  }
}

/** The server holds a key of the user's own in its header or its address: it is never shared. */
export const carriesPersonalKey = (e: Pick<ServerEntry, "authHeader" | "url">): boolean =>
  (e.authHeader !== undefined && e.authHeader.toLowerCase() !== "authorization") || carriesCredentials(e.url);

export const onGateway = (e: Pick<ServerEntry, "url">) => e.url !== "" && onGatewayDomain(e.url);

// ---- the list ----------------------------------------------------------------

export type Tone = "ok" | "off" | "error";
export type Origin = "mine" | "org" | "builtin";
export type Filter = "all" | "mine" | "org";

export interface ListEntry {
  key: string;
  group: "connector" | "mcp";
  name: string;
  origin: Origin;
  status: string;
  tone: Tone;
  count: number | null;
  /** The saved entry, for connectors and servers. */
  entry: ServerEntry | null;
  connector: Connector | null;
  /** The organization's name, for its servers. */
  orgName: string | null;
}

export const GRAPH_KEY = "b:graphify";

export function listEntries(input: {
  entries: readonly ServerEntry[];
  statuses: Record<string, OAuthStatus | undefined>;
  graphFirst: boolean;
  orgName: (id: string) => string | null;
}): ListEntry[] {
  const saved = (name: string) => input.entries.find((e) => e.name === name) ?? null;
  const out: ListEntry[] = CONNECTORS.map((c) => {
    const entry = saved(c.id);
    const status = input.statuses[c.id];
    const [text, tone]: [string, Tone] = !status
      ? ["Revisando…", "off"]
      : status.connected
        ? ["Conectado", "ok"]
        : entry
          ? ["Sesión vencida", "error"]
          : ["Sin conectar", "off"];
    return {
      key: `c:${c.id}`,
      group: "connector",
      name: c.name,
      origin: "mine",
      status: text,
      tone,
      count: entry && entry.toolList.length > 0 ? entry.toolList.length : null,
      entry,
      connector: c,
      orgName: null,
    };
  });
  out.push({
    key: GRAPH_KEY,
    group: "mcp",
    name: "graphify",
    origin: "builtin",
    status: "Integrado",
    tone: input.graphFirst ? "ok" : "off",
    count: null,
    entry: null,
    connector: null,
    orgName: null,
  });
  for (const e of input.entries) {
    if (CONNECTOR_IDS.includes(e.name)) continue;
    out.push({
      key: `m:${e.name}`,
      group: "mcp",
      name: e.name,
      origin: e.org ? "org" : "mine",
      status: e.enabled ? "Activo" : "Apagado",
      tone: e.enabled ? "ok" : "off",
      count: e.toolList.length > 0 ? e.toolList.length : null,
      entry: e,
      connector: null,
      orgName: e.org ? input.orgName(e.org) : null,
    });
  }
  return out;
}

/** "Todos" keeps everything, "Míos" and "Organización" their origin (never the built-in code map). */
export const filterEntries = (list: readonly ListEntry[], filter: Filter): ListEntry[] =>
  filter === "all" ? [...list] : list.filter((l) => l.origin === filter);
