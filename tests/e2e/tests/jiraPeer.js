// The Atlassian MCP endpoint's stand-in for the tests that reach Jira: the
// MCP SDK's server (tests/fakes/mcp_peers/jira_server.js) behind a
// throw-away certificate on loopback, reached at the build's own Atlassian
// address through the bridge's test settings.
import { execFileSync, spawn } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, writeFileSync } from "node:fs";
import { get, request } from "node:https";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { freePort, waitForListening } from "./ports.js";

const PEERS = join(dirname(fileURLToPath(import.meta.url)), "..", "..", "fakes", "mcp_peers");
export const jiraPeerInstalled = existsSync(join(PEERS, "node_modules", "@modelcontextprotocol", "sdk"));

/** The Atlassian address the bridge was built with. */
export function jiraUrl() {
  const cache = readFileSync(join(dirname(process.env.SAVRUN_BRIDGE_BIN), "CMakeCache.txt"), "utf8");
  return new URL(/^SAVRUN_JIRA_MCP_URL:STRING=(.*)$/m.exec(cache)[1]);
}

/** A certificate authority and a server certificate for `host`, made with openssl. */
function certificates(dir, host) {
  const run = (...args) => execFileSync("openssl", args, { stdio: "ignore" });
  writeFileSync(join(dir, "server.ext"), `basicConstraints=CA:FALSE\nsubjectAltName=DNS:${host},IP:127.0.0.1\n`);
  const ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes"];
  run("req", "-x509", ...ec, "-days", "2", "-subj", "/CN=Savrun e2e CA", "-keyout", join(dir, "ca.key"), "-out", join(dir, "ca.pem"));
  run("req", "-new", ...ec, "-subj", `/CN=${host}`, "-keyout", join(dir, "server.key"), "-out", join(dir, "server.csr"));
  run("x509", "-req", "-in", join(dir, "server.csr"), "-CA", join(dir, "ca.pem"), "-CAkey", join(dir, "ca.key"),
    "-CAcreateserial", "-days", "2", "-extfile", join(dir, "server.ext"), "-out", join(dir, "server.pem"));
  return { ca: join(dir, "ca.pem"), cert: join(dir, "server.pem"), key: join(dir, "server.key") };
}

/** GET `path` of the stand-in as the host `servername`, trusting only its authority. */
function getJson(port, servername, ca, path) {
  return new Promise((resolve, reject) => {
    get({ host: "127.0.0.1", port, path, servername, ca: readFileSync(ca) }, (res) => {
      let body = "";
      res.setEncoding("utf8");
      res.on("data", (piece) => (body += piece));
      res.on("end", () => resolve(JSON.parse(body)));
    }).on("error", reject);
  });
}

/** POST to `path` of the stand-in as the host `servername`, trusting only its authority. */
function postJson(port, servername, ca, path) {
  return new Promise((resolve, reject) => {
    const req = request({ host: "127.0.0.1", port, path, method: "POST", servername, ca: readFileSync(ca) }, (res) => {
      let body = "";
      res.setEncoding("utf8");
      res.on("data", (piece) => (body += piece));
      res.on("end", () => resolve(JSON.parse(body)));
    });
    req.on("error", reject);
    req.end();
  });
}

/**
 * Starts the stand-in with its authorization server, accepting the bearer
 * `token` (when given) and the tokens that server issues; answers the
 * build's Atlassian address, the bridge arguments that lead it there,
 * `auth()` (what the authorization server was asked) and `stop`.
 */
export async function startJiraPeer(token, { tokenLife } = {}) {
  const url = jiraUrl();
  const dir = mkdtempSync(join(process.env.SAVRUN_E2E_WORK ?? "/tmp", "jira-"));
  const files = certificates(dir, url.hostname);
  const port = await freePort();
  const authPort = await freePort();
  const env = { ...process.env, PORT: String(port), AUTH_PORT: String(authPort), PUBLIC_URL: url.href, CERT: files.cert, KEY: files.key };
  if (token) env.TOKEN = token;
  if (tokenLife) env.TOKEN_LIFE = String(tokenLife);
  const child = spawn("node", [join(PEERS, "jira_server.js")], { env, stdio: "ignore", detached: true });
  await waitForListening(port, "the Jira stand-in");
  await waitForListening(authPort, "the Jira stand-in's authorization server");
  return {
    url,
    bridgeArgs: ["--jira-connect-to", `${url.hostname}:${url.port || 443}:127.0.0.1:${port}`, "--jira-ca", files.ca],
    auth: () => getJson(port, url.hostname, files.ca, "/__auth"),
    forgetRefresh: () => postJson(port, url.hostname, files.ca, "/__forget-refresh"),
    stop: () => process.kill(-child.pid, "SIGTERM"),
  };
}
