// An authorization server and a bearer-guarded MCP route, built from the
// SDK's own server-side OAuth router: metadata, /authorize (approved at
// once, straight back to the redirect URI), /token and /register with PKCE
// S256, over the in-memory provider of auth_provider.js, whose access
// tokens live TOKEN_LIFE seconds and whose refresh tokens rotate and work
// once. OPENID=1 makes it behave as a certified OpenID provider
// (offline_access only with prompt=consent, an empty registration scope
// refused with 400).
//
//   PORT=<port> TOKEN_LIFE=<seconds> [OPENID=1] node auth_server.js
import express from "express";
import { mcpAuthRouter, getOAuthProtectedResourceMetadataUrl } from "@modelcontextprotocol/sdk/server/auth/router.js";
import { requireBearerAuth } from "@modelcontextprotocol/sdk/server/auth/middleware/bearerAuth.js";
import { Provider } from "./auth_provider.js";

const port = Number(process.env.PORT);
const openId = process.env.OPENID === "1";
const origin = `http://127.0.0.1:${port}`;
const mcpUrl = new URL(`${origin}/mcp`);

const provider = new Provider({ life: Number(process.env.TOKEN_LIFE ?? "60"), openId });
const app = express();
app.set("trust proxy", false);
const noLimit = { rateLimit: false };
app.use(provider.registrationGuard());
app.use(mcpAuthRouter({
  provider,
  issuerUrl: new URL(origin),
  resourceServerUrl: mcpUrl,
  scopesSupported: openId ? ["openid", "offline_access", "read", "write"] : ["read", "write"],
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
// How many refresh grants were honoured, and what the authorization and
// registration requests asked for, for the tests.
app.get("/stats", (_req, res) => res.json(provider.stats()));
app.listen(port, "127.0.0.1");
