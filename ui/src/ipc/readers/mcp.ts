/** The answers of the MCP commands: a server test's tool list, an OAuth connection's state. */
import { isPlainObject } from "../../base/values";

/** One tool as the server test reports it. */
export interface McpTool {
  name: string;
  description: string;
  /** "lectura", "escritura", or "" when the server does not say. */
  kind: string;
}

export interface OAuthStatus {
  connected: boolean;
  expiresAt: number | null;
  renewable: boolean;
  scope: string | null;
}

export const NOT_CONNECTED: OAuthStatus = { connected: false, expiresAt: null, renewable: false, scope: null };

export function readOAuthStatus(answer: unknown): OAuthStatus {
  if (!isPlainObject(answer)) return NOT_CONNECTED;
  return {
    connected: answer.connected === true,
    expiresAt: typeof answer.expiresAt === "number" && Number.isFinite(answer.expiresAt) ? answer.expiresAt : null,
    renewable: answer.renewable === true,
    scope: typeof answer.scope === "string" ? answer.scope.slice(0, 2000) : null,
  };
}

const TOOLS_MAX = 2000;
const TEXT_MAX = 4000;

/** The tool list of a `mcp_test` answer (or a saved `toolList`); rows without a name are dropped. */
export function readTools(answer: unknown): McpTool[] {
  if (!Array.isArray(answer)) return [];
  const out: McpTool[] = [];
  for (const t of answer.slice(0, TOOLS_MAX)) {
    if (!isPlainObject(t) || typeof t.name !== "string" || !t.name) continue;
    const kind = t.kind === "lectura" || t.kind === "escritura" ? t.kind : "";
    out.push({ name: t.name.slice(0, 200), description: typeof t.description === "string" ? t.description.slice(0, TEXT_MAX) : "", kind });
  }
  return out;
}
