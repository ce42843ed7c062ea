// The Atlassian MCP endpoint as the Jira connector meets it: the SDK's MCP
// server over its streamable HTTP transport at "/v1/mcp/authv2", on
// 127.0.0.1 behind a test certificate, with the seven Jira tools and their
// input schemas over issues kept in memory, and the endpoint's
// authorization: a request without a valid bearer gets 401 with a
// WWW-Authenticate header naming the protected-resource document
// (/.well-known/oauth-protected-resource/v1/mcp/authv2), which names an
// authorization server of its own on plain HTTP at AUTH_PORT (the SDK's
// OAuth router over auth_provider.js, behaving as a certified OpenID
// provider). The bearer accepted is TOKEN, when given, or any token that
// authorization server issued. "tools/list" comes in pages of three tools
// ("nextCursor").
//
//   PORT=<port> [AUTH_PORT=<port>] [TOKEN=<access token>] CERT=<pem> KEY=<pem>
//   [PUBLIC_URL=<the endpoint's address as clients name it>] node jira_server.js
//
// GET /__seen (no bearer) lists the JSON-RPC messages received, each with
// its "mcp-protocol-version" and "mcp-session-id" headers and, for tool
// calls, the arguments; GET /__auth the authorization server's record;
// TOKEN_LIFE the life of its access tokens in seconds (3600).
import { randomUUID } from "node:crypto";
import { readFileSync } from "node:fs";
import { createServer } from "node:https";
import express from "express";
import { mcpAuthRouter } from "@modelcontextprotocol/sdk/server/auth/router.js";
import { Server } from "@modelcontextprotocol/sdk/server/index.js";
import { StreamableHTTPServerTransport } from "@modelcontextprotocol/sdk/server/streamableHttp.js";
import { CallToolRequestSchema, ListToolsRequestSchema } from "@modelcontextprotocol/sdk/types.js";
import { Provider } from "./auth_provider.js";

const port = Number(process.env.PORT);
const token = process.env.TOKEN;
const PATH = "/v1/mcp/authv2";
const publicUrl = new URL(process.env.PUBLIC_URL ?? `https://127.0.0.1:${port}${PATH}`);
const metadataUrl = `${publicUrl.origin}/.well-known/oauth-protected-resource${PATH}`;
const authPort = process.env.AUTH_PORT ? Number(process.env.AUTH_PORT) : null;
const authOrigin = authPort ? `http://127.0.0.1:${authPort}` : null;
// The scopes the Jira connector asks for, as the real authorization server
// lists them.
const SCOPES = ["read:jira-work", "write:jira-work", "read:me", "read:account", "offline_access"];
const TOOLS_PAGE = 3;

const text = (type, description) => ({ type, description });
const TOOLS = [
  {
    name: "getAccessibleAtlassianResources",
    description: "Sites the user can reach",
    inputSchema: { type: "object", properties: {} },
  },
  {
    name: "getVisibleJiraProjects",
    description: "Projects of a site",
    inputSchema: {
      type: "object",
      properties: {
        cloudId: text("string", "Site"),
        searchString: text("string", "Filter"),
        action: { type: "string", enum: ["view", "browse", "edit", "create"] },
        maxResults: text("number", "Page size"),
      },
      required: ["cloudId"],
    },
  },
  {
    name: "getJiraProjectIssueTypesMetadata",
    description: "Issue types of a project",
    inputSchema: {
      type: "object",
      properties: { cloudId: text("string", "Site"), projectIdOrKey: text("string", "Project") },
      required: ["cloudId", "projectIdOrKey"],
    },
  },
  {
    name: "searchJiraIssuesUsingJql",
    description: "Issues matching a JQL query",
    inputSchema: {
      type: "object",
      properties: {
        cloudId: text("string", "Site"),
        jql: text("string", "Query"),
        fields: { type: "array", items: { type: "string" } },
        maxResults: text("number", "Page size"),
        nextPageToken: text("string", "Page"),
      },
      required: ["cloudId", "jql"],
    },
  },
  {
    name: "getJiraIssue",
    description: "One issue",
    inputSchema: {
      type: "object",
      properties: {
        cloudId: text("string", "Site"),
        issueIdOrKey: text("string", "Issue"),
        fields: { type: "array", items: { type: "string" } },
      },
      required: ["cloudId", "issueIdOrKey"],
    },
  },
  {
    name: "createJiraIssue",
    description: "Creates an issue",
    inputSchema: {
      type: "object",
      properties: {
        cloudId: text("string", "Site"),
        projectKey: text("string", "Project"),
        issueTypeName: text("string", "Type"),
        summary: text("string", "Summary"),
        description: text("string", "Description"),
        contentFormat: { type: "string", enum: ["markdown", "adf"] },
      },
      required: ["cloudId", "projectKey", "issueTypeName", "summary"],
    },
  },
  {
    name: "editJiraIssue",
    description: "Changes an issue",
    inputSchema: {
      type: "object",
      properties: {
        cloudId: text("string", "Site"),
        issueIdOrKey: text("string", "Issue"),
        fields: { type: "object" },
        contentFormat: { type: "string", enum: ["markdown", "adf"] },
      },
      required: ["cloudId", "issueIdOrKey", "fields"],
    },
  },
];

const issues = new Map();
const seen = [];

const json = (value) => ({ content: [{ type: "text", text: JSON.stringify(value) }] });
const failure = (message) => ({ isError: true, content: [{ type: "text", text: message }] });

// The marker of a query "project = KEY AND text ~ "\"marker\"""; null for any other query.
function markerQuery(jql) {
  const match = /^project = ([A-Z0-9_]+) AND text ~ "\\"(savrun-[0-9a-fA-F-]{36})\\""$/.exec(jql);
  return match ? { project: match[1], marker: match[2] } : null;
}

function callTool(name, args) {
  switch (name) {
    case "getAccessibleAtlassianResources":
      return json([{ id: "cloud-1", name: "Savrun Pruebas", url: "https://savrun-pruebas.atlassian.net", scopes: ["read:jira-work"] }]);
    case "getVisibleJiraProjects":
      return json({ values: [{ id: "10000", key: "PROJ", name: "Proyecto" }], total: 1 });
    case "getJiraProjectIssueTypesMetadata":
      return json({ issueTypes: [{ id: "1", name: "Tarea", subtask: false }, { id: "2", name: "Subtarea", subtask: true }] });
    case "searchJiraIssuesUsingJql": {
      const query = markerQuery(args.jql);
      if (!query) return failure(`JQL no válida: ${args.jql}`);
      const found = [...issues.values()].filter((i) => i.project === query.project && i.fields.description.includes(query.marker));
      return json({ issues: found.map(({ key, fields }) => ({ key, fields })) });
    }
    case "getJiraIssue": {
      const issue = issues.get(args.issueIdOrKey);
      return issue ? json({ key: issue.key, fields: issue.fields }) : failure(`No existe ${args.issueIdOrKey}`);
    }
    case "createJiraIssue": {
      const key = `${args.projectKey}-${issues.size + 1}`;
      issues.set(key, {
        key,
        project: args.projectKey,
        fields: { summary: args.summary, description: args.description ?? "", project: { key: args.projectKey }, status: { name: "Por hacer" } },
      });
      // As the endpoint often does: the JSON inside a fenced block.
      return { content: [{ type: "text", text: "```json\n" + JSON.stringify({ id: String(10000 + issues.size), key }) + "\n```" }] };
    }
    case "editJiraIssue": {
      const issue = issues.get(args.issueIdOrKey);
      if (!issue) return failure(`No existe ${args.issueIdOrKey}`);
      Object.assign(issue.fields, args.fields);
      return { content: [{ type: "text", text: `Se actualizó ${issue.key}.` }] };
    }
    default:
      return failure(`Herramienta desconocida: ${name}`);
  }
}

function mcpServer() {
  const server = new Server({ name: "atlassian-prueba", version: "1.0.0" }, { capabilities: { tools: {} } });
  server.setRequestHandler(ListToolsRequestSchema, async (request) => {
    const from = Number(request.params?.cursor ?? "0");
    const next = from + TOOLS_PAGE;
    return { tools: TOOLS.slice(from, next), ...(next < TOOLS.length ? { nextCursor: String(next) } : {}) };
  });
  server.setRequestHandler(CallToolRequestSchema, async (request) =>
    callTool(request.params.name, request.params.arguments ?? {}),
  );
  return server;
}

const provider = new Provider({ life: Number(process.env.TOKEN_LIFE ?? "3600"), openId: true });

async function authorized(req) {
  const header = req.get("authorization") ?? "";
  if (!header.startsWith("Bearer ")) return false;
  const bearer = header.slice("Bearer ".length);
  if (token && bearer === token) return true;
  try {
    await provider.verifyAccessToken(bearer);
    return true;
  } catch {
    return false;
  }
}

const transports = new Map();
const app = express();
app.get("/__seen", (_req, res) => res.json(seen));
app.get("/__auth", (_req, res) => res.json(provider.stats()));
// POST /__forget-refresh: every refresh token issued so far dies, as when the
// user revokes the app at the vendor; the next refresh answers invalid_grant.
app.post("/__forget-refresh", (_req, res) => {
  provider.refresh.clear();
  res.json({ ok: true });
});
// RFC 9728: what the endpoint is and who issues its tokens.
app.get(`/.well-known/oauth-protected-resource${PATH}`, (_req, res) =>
  res.json({
    resource: publicUrl.href,
    authorization_servers: authOrigin ? [authOrigin] : [],
    scopes_supported: SCOPES,
    bearer_methods_supported: ["header"],
  }),
);
app.post(PATH, express.json({ limit: "4mb" }), async (req, res) => {
  const messages = Array.isArray(req.body) ? req.body : [req.body];
  for (const message of messages)
    seen.push({
      method: message?.method ?? null,
      id: message?.id ?? null,
      arguments: message?.method === "tools/call" ? message.params?.arguments ?? null : undefined,
      protocolVersion: req.get("mcp-protocol-version") ?? null,
      sessionId: req.get("mcp-session-id") ?? null,
    });
  if (!(await authorized(req))) {
    res.set("WWW-Authenticate", `Bearer error="invalid_token", error_description="Missing or invalid access token", resource_metadata="${metadataUrl}"`);
    res.status(401).json({ error: "invalid_token", error_description: "Missing or invalid access token" });
    return;
  }
  const sessionId = req.get("mcp-session-id");
  let transport = sessionId ? transports.get(sessionId) : undefined;
  if (!transport) {
    if (sessionId) {
      res.status(404).json({ jsonrpc: "2.0", error: { code: -32001, message: "Session not found" }, id: null });
      return;
    }
    transport = new StreamableHTTPServerTransport({
      sessionIdGenerator: () => randomUUID(),
      onsessioninitialized: (id) => transports.set(id, transport),
    });
    await mcpServer().connect(transport);
  }
  await transport.handleRequest(req, res, req.body);
});

createServer({ cert: readFileSync(process.env.CERT), key: readFileSync(process.env.KEY) }, app).listen(port, "127.0.0.1");

if (authPort) {
  const auth = express();
  auth.set("trust proxy", false);
  const noLimit = { rateLimit: false };
  auth.use(provider.registrationGuard());
  auth.use(mcpAuthRouter({
    provider,
    issuerUrl: new URL(authOrigin),
    resourceServerUrl: publicUrl,
    scopesSupported: SCOPES,
    authorizationOptions: noLimit,
    clientRegistrationOptions: noLimit,
    tokenOptions: noLimit,
    revocationOptions: noLimit,
  }));
  auth.listen(authPort, "127.0.0.1");
}
