// The in-memory OAuth provider behind the SDK's server-side OAuth router
// (auth_server.js, and the Jira stand-in's authorization server): clients
// registered as they come, codes that work once, access tokens that live
// `life` seconds, refresh tokens that rotate and work once.
//
// With `openId`, it behaves as a certified OpenID provider does:
// "offline_access" (and with it the refresh token) is granted only when the
// authorization request carries prompt=consent (OpenID Connect Core 1.0,
// section 11), and a registration whose "scope" is an empty string is
// refused with 400.
import { randomUUID } from "node:crypto";
import express from "express";
import { InvalidGrantError, InvalidTokenError, InvalidRequestError } from "@modelcontextprotocol/sdk/server/auth/errors.js";

class Clients {
  constructor() { this.clients = new Map(); }
  async getClient(id) { return this.clients.get(id); }
  async registerClient(client) { this.clients.set(client.client_id, client); return client; }
}

export class Provider {
  constructor({ life = 60, openId = false } = {}) {
    this.life = life;
    this.openId = openId;
    this.clientsStore = new Clients();
    this.codes = new Map();
    this.access = new Map();
    this.refresh = new Map();
    this.refreshes = 0;
    // What the tests read back: each authorization request's prompt and
    // scopes, each registration's scope member (null when left out).
    this.authorizations = [];
    this.registrations = [];
  }
  async authorize(client, params, res) {
    if (!client.redirect_uris.includes(params.redirectUri)) throw new InvalidRequestError("Unregistered redirect_uri");
    const query = res.req.method === "POST" ? res.req.body ?? {} : res.req.query;
    const prompt = typeof query.prompt === "string" ? query.prompt : null;
    let scopes = params.scopes ?? [];
    if (this.openId && !(prompt ?? "").split(" ").includes("consent")) scopes = scopes.filter((s) => s !== "offline_access");
    this.authorizations.push({ prompt, scopes: params.scopes ?? [] });
    const code = randomUUID();
    this.codes.set(code, { client, params: { ...params, scopes } });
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
    this.access.set(accessToken, { clientId, scopes, expiresAt: Math.floor(Date.now() / 1000) + this.life, resource });
    const answer = { access_token: accessToken, token_type: "bearer", expires_in: this.life, scope: scopes.join(" ") };
    if (!this.openId || scopes.includes("offline_access")) {
      const refreshToken = `rt-${randomUUID()}`;
      this.refresh.set(refreshToken, { clientId, scopes, resource });
      answer.refresh_token = refreshToken;
    }
    return answer;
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
    if (!entry || entry.expiresAt <= Math.floor(Date.now() / 1000)) throw new InvalidTokenError("Invalid or expired token");
    return { token, clientId: entry.clientId, scopes: entry.scopes, expiresAt: entry.expiresAt };
  }

  /** Goes before the SDK's router: records each registration and, as an OpenID provider, refuses an empty scope. */
  registrationGuard() {
    const router = express.Router();
    router.post("/register", express.json(), (req, res, next) => {
      const scope = req.body?.scope;
      this.registrations.push({ scope: scope === undefined ? null : scope });
      if (this.openId && scope === "") {
        res.status(400).json({ error: "invalid_client_metadata", error_description: "scope must be a non-empty string if provided" });
        return;
      }
      next();
    });
    return router;
  }

  stats() {
    return { refreshes: this.refreshes, authorizations: this.authorizations, registrations: this.registrations };
  }
}
