// MCP servers over savrun-bridge's HTTP calls, signed in to an account made
// on the backend stand-in: the server test against the reference
// "everything" server over stdio, and the OAuth connection of a remote
// server against the SDK's authorization server (tests/fakes/mcp_peers),
// the user's browser being a desktop entry of the test's HOME that the
// desktop's opener starts: it follows the authorization page's redirect
// back to the bridge's receiver.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { existsSync, mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { signUpAndConfirm, skipWithoutBackend, startBackendAndBridge } from "./backend.js";
import { freePort } from "./ports.js";

const PEERS = join(import.meta.dirname, "..", "..", "fakes", "mcp_peers");
const EVERYTHING = join(PEERS, "node_modules", "@modelcontextprotocol", "server-everything", "dist", "index.js");
const skip = skipWithoutBackend || (!existsSync(EVERYTHING) && !process.env.CI ? "npm ci in tests/fakes/mcp_peers has not run" : false);

let backend;
let status;
let authServer;
let authPort;

async function waitForPort(port) {
  for (let i = 0; i < 200; i += 1) {
    try {
      await fetch(`http://127.0.0.1:${port}/stats`);
      return;
    } catch {
      await new Promise((r) => setTimeout(r, 50));
    }
  }
  throw new Error("the authorization server did not start");
}

// The desktop's default handler of http addresses in the bridge's HOME: a
// browser that loads the page and follows its redirects.
function installBrowser(home) {
  const browser = join(home, "navegador.mjs");
  writeFileSync(
    browser,
    `#!/usr/bin/env node\nawait fetch(process.argv[2]).then((r) => r.text()).catch(() => {});\n`,
    { mode: 0o755 },
  );
  const applications = join(home, ".local", "share", "applications");
  mkdirSync(applications, { recursive: true });
  writeFileSync(
    join(applications, "savrun-e2e-navegador.desktop"),
    `[Desktop Entry]\nType=Application\nName=Navegador de prueba\nExec=${browser} %u\nMimeType=x-scheme-handler/http;\nNoDisplay=true\n`,
  );
  writeFileSync(
    join(home, ".config", "mimeapps.list"),
    "[Default Applications]\nx-scheme-handler/http=savrun-e2e-navegador.desktop\n",
  );
}

before(async () => {
  if (skip) return;
  authPort = await freePort();
  authServer = spawn("node", [join(PEERS, "auth_server.js")], {
    env: { ...process.env, PORT: String(authPort), TOKEN_LIFE: "600" },
    stdio: "ignore",
  });
  await waitForPort(authPort);
  backend = await startBackendAndBridge("mcp");
  installBrowser(backend.home);
  status = await signUpAndConfirm(backend);
});

after(() => {
  backend?.stop();
  authServer?.kill();
});

test("mcp_test lists the tools of a server over stdio with their kinds", { skip }, async () => {
  const identity = status.identity;
  const server = { name: "everything", transport: "stdio", command: `node "${EVERYTHING}" stdio`, envKeys: [] };
  const answer = await backend.call("mcp_test", { server, secrets: {}, identity });
  assert.equal(answer.ok, true, JSON.stringify(answer));
  const echo = answer.value.find((tool) => tool.name === "echo");
  assert.ok(echo, JSON.stringify(answer.value));
  assert.deepEqual(Object.keys(echo), ["name", "description", "kind"]);
  for (const tool of answer.value) assert.ok(["lectura", "escritura", ""].includes(tool.kind), tool.kind);

  assert.deepEqual(await backend.call("mcp_test", { server: { ...server, transport: "STDIO" }, secrets: {}, identity }), {
    ok: false,
    error: "[MCP_UNKNOWN_TRANSPORT] Transporte desconocido: STDIO",
  });
  const numeric = await backend.call("mcp_test", { server, secrets: { API_KEY: 1 }, identity });
  assert.equal(numeric.ok, false);
  assert.match(numeric.error, /^invalid args `secrets` for command `mcp_test`/);
  assert.deepEqual(await backend.call("mcp_test", { server, secrets: { OTRA: "x" }, identity }), {
    ok: false,
    error: "Variable MCP reservada o no declarada",
  });
});

test("mcp_oauth_connect connects a remote server through the browser, and the test then uses its token", { skip }, async () => {
  const identity = status.identity;
  const url = `http://127.0.0.1:${authPort}/mcp`;
  const remote = { name: "sdk", transport: "http", url, hasAuth: true };
  const before = await backend.call("mcp_test", { server: remote, secrets: {}, identity });
  assert.equal(before.ok, false, "the server refuses a request without a token");

  assert.deepEqual(await backend.call("mcp_oauth_connect", { server: "a.b", url, scopes: [], identity }), {
    ok: false,
    error: "[MCP_INVALID_SERVER_NAME] Nombre de servidor no válido",
  });
  const connected = await backend.call("mcp_oauth_connect", { server: "sdk", url, scopes: ["read", "admin"], identity });
  assert.equal(connected.ok, true, JSON.stringify(connected));
  assert.equal(connected.value.connected, true);
  assert.equal(connected.value.renewable, true);
  assert.equal(connected.value.scope, "read");
  assert.equal(typeof connected.value.expiresAt, "number");

  const after = await backend.call("mcp_test", { server: remote, secrets: {}, identity });
  assert.deepEqual(after, { ok: true, value: [] });
  assert.deepEqual(await backend.call("mcp_oauth_cancel", {}), { ok: true, value: null });
});
