/**
 * The working copy of the add dialogs: reading a pasted JSON configuration,
 * the checks a draft passes before it is tested, the request the test gets,
 * the entry that is saved, the gateway's draft, and which servers an
 * organization shares that may be offered.
 */
import type { McpServerRecord, SharedMcpServer } from "../ipc/commands";
import { isPlainObject } from "../base/values";
import { isReservedVariable, VARIABLE_NAME } from "../orchestration/envNames";
import { MCP_AGENTS, type McpTool, type ServerEntry } from "./entries";

export type AuthHeader = "Authorization" | "X-API-Key" | "X-Consumer-Api-Key";
export const AUTH_HEADERS: readonly AuthHeader[] = ["Authorization", "X-API-Key", "X-Consumer-Api-Key"];

export interface EnvRow {
  k: string;
  v: string;
}

export interface Draft {
  name: string;
  transport: string;
  command: string;
  url: string;
  env: EnvRow[];
  auth: string;
  authHeader: AuthHeader;
}

export const freshDraft = (): Draft => ({
  name: "",
  transport: "stdio",
  command: "",
  url: "",
  env: [{ k: "", v: "" }],
  auth: "",
  authHeader: "Authorization",
});

/** A pasted configuration longer than this is refused before it is read. */
export const PASTE_MAX = 1024 * 1024;

export const INVALID_JSON = "JSON inválido: revisa comas y llaves.";
export const NO_SERVER = "No se encontró ningún servidor en mcpServers.";
export const PASTE_TOO_LONG = "La configuración es demasiado larga: pega solo el servidor que quieres agregar.";

// Unicode white space as the native command splitter knows it (JavaScript's
// \s lacks U+0085), and the two quotes, which the splitter gives no escape.
const NEEDS_QUOTES = /[\s\u0085"']/;

/**
 * One word of a command line, written so that the native splitter reads it
 * back unchanged: bare when it needs nothing, else in double quotes when it
 * holds none, in single quotes when it holds none of those, and otherwise
 * as double-quoted runs beside single-quoted double quotes.
 */
export function quoteWord(word: string): string {
  if (word !== "" && !NEEDS_QUOTES.test(word)) return word;
  if (!word.includes('"')) return `"${word}"`;
  if (!word.includes("'")) return `'${word}'`;
  return word
    .split(/("+)/)
    .filter((run) => run !== "")
    .map((run) => (run.startsWith('"') ? `'${run}'` : `"${run}"`))
    .join("");
}

const asText = (v: unknown): string => (typeof v === "string" ? v : (JSON.stringify(v) ?? ""));

/** The header of a pasted web server: a key header by its canonical name, else "Authorization". */
function pastedHeader(headers: unknown): { authHeader: AuthHeader; auth: string } {
  const members = isPlainObject(headers) ? Object.entries(headers) : [];
  for (const [k, v] of members) {
    const lower = k.toLowerCase();
    if (lower === "x-api-key") return { authHeader: "X-API-Key", auth: asText(v) };
    if (lower === "x-consumer-api-key") return { authHeader: "X-Consumer-Api-Key", auth: asText(v) };
  }
  const h = isPlainObject(headers) ? headers : {};
  const auth = Object.hasOwn(h, "Authorization") ? h.Authorization : Object.hasOwn(h, "authorization") ? h.authorization : "";
  return { authHeader: "Authorization", auth: asText(auth) };
}

/** Reads the first server of a pasted configuration into a draft, or the message that says why not. */
export function readPastedJson(text: string, typedName: string): { draft: Draft } | { error: string } {
  if (text.length > PASTE_MAX) return { error: PASTE_TOO_LONG };
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return { error: INVALID_JSON };
  }
  if (!isPlainObject(value)) return { error: NO_SERVER };
  const servers = Object.hasOwn(value, "mcpServers") ? value.mcpServers : value;
  if (!isPlainObject(servers)) return { error: NO_SERVER };
  const key = Object.keys(servers)[0];
  const server = key === undefined ? undefined : servers[key];
  if (key === undefined || !isPlainObject(server)) return { error: NO_SERVER };
  const name = typedName.trim() || key;
  if (typeof server.command === "string") {
    const args = Array.isArray(server.args) ? server.args.map(asText) : [];
    const env = isPlainObject(server.env) ? Object.entries(server.env).map(([k, v]) => ({ k, v: asText(v) })) : [];
    return {
      draft: {
        ...freshDraft(),
        name,
        transport: "stdio",
        command: [server.command, ...args].map(quoteWord).join(" "),
        env: env.length > 0 ? env : [{ k: "", v: "" }],
      },
    };
  }
  if (typeof server.url === "string") {
    return {
      draft: {
        ...freshDraft(),
        name,
        transport: server.type === "sse" ? "sse" : "http",
        url: server.url,
        ...pastedHeader(server.headers),
      },
    };
  }
  return { error: `El servidor «${key}» necesita "command" o "url".` };
}

export const SERVER_NAME = /^[A-Za-z0-9_-]{1,40}$/;
/** The code map's server. */
export const GRAPH_SERVER = "graphify";
/** The namespace of the agents' own API keys in the keyring. */
export const AGENT_KEYS_SERVER = "savrun-api";

const same = (a: string, b: string) => a.toLowerCase() === b.toLowerCase();

/** The first thing wrong with a draft before it may be tested, or null. `taken` are the names in use. */
export function checkDraft(d: Draft, taken: readonly string[]): string | null {
  if (!SERVER_NAME.test(d.name)) return "El nombre solo puede tener letras, números, guion y guion bajo.";
  if (same(d.name, GRAPH_SERVER)) return "«graphify» está reservado para el mapa del código.";
  if (same(d.name, AGENT_KEYS_SERVER)) return "«savrun-api» está reservado para las llaves de los agentes.";
  if (taken.some((t) => same(t, d.name))) return "Ya hay un servidor con ese nombre.";
  if (d.transport === "stdio") {
    if (!d.command.trim()) return "Escribe el comando para iniciarlo.";
  } else if (!/^https?:\/\//.test(d.url.trim())) return "La dirección debe empezar con http:// o https://";
  const bad = declared(d).find((r) => !VARIABLE_NAME.test(r.k.trim()));
  return bad ? `«${bad.k}» no es un nombre de variable válido.` : null;
}

/** The variable rows with a name: the ones declared and, with a value, stored. */
export const declared = (d: Pick<Draft, "env">): EnvRow[] => d.env.filter((r) => r.k.trim() !== "");

/** What `mcp_test` gets for a draft: the record and the values typed for this test. */
export function testRequestOf(d: Draft): { server: McpServerRecord; secrets: Record<string, string> } {
  const vars = declared(d);
  const secrets = Object.fromEntries(vars.map((r) => [r.k.trim(), r.v] as const));
  if (d.auth) secrets.Authorization = d.auth;
  return {
    server: {
      name: d.name,
      transport: d.transport,
      command: d.command.trim(),
      url: d.url.trim(),
      envKeys: vars.map((r) => r.k.trim()),
      hasAuth: d.auth !== "",
      authHeader: d.authHeader,
      tools: [],
    },
    secrets,
  };
}

/** The secrets a save stores, in order: each declared variable with a value, then the authorization. */
export function secretsToStore(d: Draft): Array<[string, string]> {
  const out: Array<[string, string]> = declared(d)
    .filter((r) => r.v !== "")
    .map((r) => [r.k.trim(), r.v]);
  if (d.auth) out.push(["Authorization", d.auth]);
  return out;
}

/** The tool choice of a dialog: the tools switched off. */
export type ToolChoice = Record<string, "off">;

export const toolsOn = (tools: readonly McpTool[], off: ToolChoice): string[] =>
  tools.filter((t) => !Object.hasOwn(off, t.name)).map((t) => t.name);

export const NO_TOOL_ON = "Activa al menos una herramienta.";

/** The entry a good test saves, or the message why nothing may be saved. */
export function savedEntryOf(d: Draft, tools: readonly McpTool[], off: ToolChoice, now: number): ServerEntry | string {
  const on = toolsOn(tools, off);
  if (on.length === 0) return NO_TOOL_ON;
  const { server } = testRequestOf(d);
  return {
    name: d.name,
    transport: d.transport,
    command: server.command ?? "",
    url: server.url ?? "",
    envKeys: server.envKeys ?? [],
    hasAuth: d.auth !== "",
    ...(d.auth !== "" && d.authHeader !== "Authorization" ? { authHeader: d.authHeader } : {}),
    tools: on.length === tools.length ? [] : on,
    toolList: [...tools],
    agents: [...MCP_AGENTS],
    enabled: true,
    addedAt: now,
  };
}

// ---- the gateway -------------------------------------------------------------

export const GATEWAY_NAME = "composio";

/** "composio", else "composio-" and the smallest number from 2 that is free. */
export function gatewayName(taken: readonly string[]): string {
  const free = (n: string) => !taken.some((t) => same(t, n));
  if (free(GATEWAY_NAME)) return GATEWAY_NAME;
  for (let i = 2; ; i += 1) if (free(`${GATEWAY_NAME}-${i}`)) return `${GATEWAY_NAME}-${i}`;
}

/** Another gateway address must be an absolute https address with a host. */
export function validGatewayAddress(url: string): boolean {
  try {
    const u = new URL(url.trim());
    return u.protocol === "https:" && u.hostname !== "";
  } catch {
    return false;
  }
}

/** The gateway's draft: its own endpoint with the consumer key header, another address with "X-API-Key". */
export function gatewayDraft(input: { taken: readonly string[]; key: string; other: string | null; endpoint: string }): Draft {
  return {
    ...freshDraft(),
    name: gatewayName(input.taken),
    transport: "http",
    url: input.other === null ? input.endpoint : input.other.trim(),
    env: [],
    auth: input.key.trim(),
    authHeader: input.other === null ? "X-Consumer-Api-Key" : "X-API-Key",
  };
}

/** The gateway refused the key: the failure holds 401 or 403 as a whole number. */
export const gatewayRefusedKey = (text: string): boolean => /(?<![0-9])40[13](?![0-9])/.test(text);

// ---- organization servers ----------------------------------------------------

export type SharedServer = SharedMcpServer;

/** Names a shared row may never take: the code map, the Jira connector, the agents' keys. */
const NOT_SHAREABLE = [GRAPH_SERVER, "atlassian", AGENT_KEYS_SERVER];

/** A shared server may be offered: a valid name nobody else owns, and variables that are not reserved. */
export function sharedServerOffered(s: SharedServer): boolean {
  if (!SERVER_NAME.test(s.name) || NOT_SHAREABLE.some((n) => same(n, s.name))) return false;
  return s.envKeys.every((k) => VARIABLE_NAME.test(k) && !isReservedVariable(k));
}

/** The values the organization dialog asks for: each variable, then the authorization. */
export function neededValues(s: Pick<SharedServer, "envKeys" | "hasAuth">): Array<{ key: string; label: string }> {
  const out = s.envKeys.map((k) => ({ key: k, label: `Tu ${k}` }));
  if (s.hasAuth) out.push({ key: "Authorization", label: "Tu encabezado de autorización (Bearer …)" });
  return out;
}

/** The first value left blank, as the dialog asks for it, or null. */
export function firstBlankValue(needed: ReturnType<typeof neededValues>, values: Record<string, string>): string | null {
  const blank = needed.find((n) => !(values[n.key] ?? "").trim());
  return blank ? `Escribe ${blank.label.replace(/^Tu /, "tu ")} para continuar.` : null;
}

/** The entry an organization's server becomes once tested and its values stored. */
export function orgEntryOf(s: SharedServer, orgId: string, agents: readonly string[], found: readonly McpTool[], now: number): ServerEntry {
  return {
    name: s.name,
    transport: s.transport,
    command: s.command,
    url: s.url,
    envKeys: [...s.envKeys],
    hasAuth: s.hasAuth,
    tools: [...s.tools],
    toolList: [...found],
    agents: [...agents],
    enabled: true,
    addedAt: now,
    org: orgId,
  };
}

