// An authorization server and a bearer-guarded MCP route, built from the
// SDK's own server-side OAuth router: metadata, /authorize (approved at
// once, straight back to the redirect URI), /token and /register with PKCE
// S256, and an in-memory provider whose access tokens live TOKEN_LIFE
// seconds and whose refresh tokens rotate and work once.
//
//   PORT=<port> TOKEN_LIFE=<seconds> node auth_server.js
import { randomUUID } from "node:crypto";
import express from "express";
import { mcpAuthRouter, getOAuthProtectedResourceMetadataUrl } from "@modelcontextprotocol/sdk/server/auth/router.js";
import { requireBearerAuth } from "@modelcontextprotocol/sdk/server/auth/middleware/bearerAuth.js";
import { InvalidGrantError, InvalidTokenError, InvalidRequestError } from "@modelcontextprotocol/sdk/server/auth/errors.js";

const port = Number(process.env.PORT);
const life = Number(process.env.TOKEN_LIFE ?? "60");
const origin = `http://127.0.0.1:${port}`;
const mcpUrl = new URL(`${origin}/mcp`);

class Clients {
  constructor() { this.clients = new Map(); }
  async getClient(id) { return this.clients.get(id); }
  async registerClient(client) { this.clients.set(client.client_id, client); return client; }
}

class Provider {
  constructor() {
    this.clientsStore = new Clients();
    this.codes = new Map();
    this.access = new Map();
    this.refresh = new Map();
    this.refreshes = 0;
  }
  async authorize(client, params, res) {
    if (!client.redirect_uris.includes(params.redirectUri)) throw new InvalidRequestError("Unregistered redirect_uri");
    const code = randomUUID();
    this.codes.set(code, { client, params });
    const target = new URL(params.redirectUri);
    target.searchParams.set("code", code);
    if (params.state !== undefined) target.searchParams.set("state", params.state);
    res.redirect(target.toString());
  }
  async challengeForAuthorizationCode(_client, code) {
    const entry = this.codes.get(code);
    if (!entry) throw new InvalidGrantError("Invalid authorization code");
    return entry.params.codeChallenge;
  }
  issue(clientId, scopes, resource) {
    const accessToken = `at-${randomUUID()}`;
    const refreshToken = `rt-${randomUUID()}`;
    this.access.set(accessToken, { clientId, scopes, expiresAt: Math.floor(Date.now() / 1000) + life, resource });
    this.refresh.set(refreshToken, { clientId, scopes, resource });
    return { access_token: accessToken, token_type: "bearer", expires_in: life, refresh_token: refreshToken, scope: scopes.join(" ") };
  }
  async exchangeAuthorizationCode(client, code, _verifier, _redirectUri, resource) {
    const entry = this.codes.get(code);
    if (!entry || entry.client.client_id !== client.client_id) throw new InvalidGrantError("Invalid authorization code");
    this.codes.delete(code);
    return this.issue(client.client_id, entry.params.scopes ?? [], resource?.href);
  }
  async exchangeRefreshToken(client, refreshToken, _scopes, resource) {
    const entry = this.refresh.get(refreshToken);
    if (!entry || entry.clientId !== client.client_id) throw new InvalidGrantError("Invalid refresh token");
    this.refresh.delete(refreshToken);
    this.refreshes += 1;
    return this.issue(client.client_id, entry.scopes, resource?.href ?? entry.resource);
  }
  async verifyAccessToken(token) {
    const entry = this.access.get(token);
    if (!entry) throw new InvalidTokenError("Invalid or expired token");
    return { token, clientId: entry.clientId, scopes: entry.scopes, expiresAt: entry.expiresAt };
  }
}

const provider = new Provider();
const app = express();
app.set("trust proxy", false);
const noLimit = { rateLimit: false };
app.use(mcpAuthRouter({
  provider,
  issuerUrl: new URL(origin),
  resourceServerUrl: mcpUrl,
  scopesSupported: ["read", "write"],
  authorizationOptions: noLimit,
  clientRegistrationOptions: noLimit,
  tokenOptions: noLimit,
  revocationOptions: noLimit,
}));
app.post("/mcp", express.json(), requireBearerAuth({
  verifier: provider,
  resourceMetadataUrl: getOAuthProtectedResourceMetadataUrl(mcpUrl),
}), (req, res) => {
  res.json({ jsonrpc: "2.0", id: req.body?.id ?? null, result: { client: req.auth.clientId } });
});
// How many refresh grants were honoured, for the tests.
app.get("/stats", (_req, res) => res.json({ refreshes: provider.refreshes }));
app.listen(port, "127.0.0.1");
