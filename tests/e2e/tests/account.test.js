// An account made and used through savrun-bridge against the backend
// stand-in over a real database: sign-up, the e-mailed code, the status and
// the generic table command.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { randomBytes } from "node:crypto";
import { mkdirSync, mkdtempSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { after, before, test } from "node:test";

const haveBackend = Boolean(process.env.SAVRUN_TEST_SPAWN_BACKEND && process.env.SAVRUN_TEST_PG);
const skip = haveBackend || process.env.CI ? false : "needs the backend stand-in (tests/fakes/supabase/with-backend.sh)";

const children = [];

// Starts a program in a process group of its own and resolves with the
// first line it prints.
function start(program, args, options) {
  const child = spawn(program, args, { stdio: ["ignore", "pipe", "inherit"], detached: true, ...options });
  children.push(child);
  return new Promise((resolve, reject) => {
    const lines = createInterface({ input: child.stdout });
    lines.once("line", (line) => resolve(line));
    child.once("exit", (code) => reject(new Error(`${program} ended early (${code})`)));
  });
}

let standIn;
let bridge;

before(async () => {
  if (skip) return;
  assert.ok(haveBackend, "the backend stand-in is required under CI");
  const database = `e2e_account_${randomBytes(4).toString("hex")}`;
  standIn = JSON.parse(await start(process.env.SAVRUN_TEST_SPAWN_BACKEND, ["--database", database]));

  // A data folder whose backend.json chooses the stand-in as the local backend.
  const home = mkdtempSync(join(process.env.SAVRUN_E2E_WORK ?? "/tmp", "account-home-"));
  mkdirSync(join(home, ".config", "Savrun"), { recursive: true });
  writeFileSync(
    join(home, ".config", "Savrun", "backend.json"),
    JSON.stringify({ mode: "local", url: standIn.url, publishableKey: standIn.publishableKey }, null, 2),
  );
  const env = { ...process.env, HOME: home, SAVRUN_BRIDGE_BIN: process.env.SAVRUN_BRIDGE_BIN };
  delete env.APPDATA;
  // The sessions go to a Secret Service as on a desktop: a private D-Bus
  // session with a throw-away keyring (unlocked with a non-empty password).
  const line = await start("dbus-run-session", [
    "--",
    "bash",
    "-c",
    'printf savrun-e2e | gnome-keyring-daemon --unlock --components=secrets >/dev/null; exec "$SAVRUN_BRIDGE_BIN"',
  ], { env });
  const url = new URL(line.replace(/^savrun-bridge listening on /, ""));
  bridge = { origin: url.origin, token: url.hash.replace(/^#token=/, "") };
});

after(() => {
  for (const child of children) {
    try {
      process.kill(-child.pid, "SIGTERM");
    } catch {
      // already gone
    }
    child.stdout.destroy();
  }
});

async function call(command, args = {}) {
  const response = await fetch(`${bridge.origin}/ipc/${command}`, {
    method: "POST",
    headers: { Authorization: `Bearer ${bridge.token}`, "Content-Type": "application/json" },
    body: JSON.stringify(args),
  });
  assert.equal(response.status, 200);
  return response.json();
}

async function standInCall(method, path, body, bearer) {
  const headers = { apikey: standIn.publishableKey, "Content-Type": "application/json" };
  if (bearer) headers.Authorization = `Bearer ${bearer}`;
  const response = await fetch(`${standIn.url}${path}`, { method, headers, body: body && JSON.stringify(body) });
  const text = await response.text();
  return { status: response.status, body: text ? JSON.parse(text) : null };
}

test("sign up, confirm by code, and keep a project of one's own", { skip }, async () => {
  await standInCall("POST", "/__test/settings", { autoconfirm: false });
  const email = `e2e-${randomBytes(4).toString("hex")}@example.test`;

  const before = await call("account_status");
  assert.equal(before.ok, true, JSON.stringify(before));
  assert.equal(before.value.configured, true);
  assert.equal(before.value.user, null);

  const signedUp = await call("account_sign_up", { email, password: "clave-de-prueba-1", name: "Prueba E2E" });
  assert.equal(signedUp.ok, true, JSON.stringify(signedUp));
  assert.equal(signedUp.value.user, null);
  assert.equal(signedUp.value.needsConfirmation, true);
  assert.match(signedUp.value.registration, /^[0-9a-f]{32}$/);

  const mail = await standInCall("GET", `/__test/mailbox?email=${encodeURIComponent(email)}`);
  assert.equal(mail.body.length, 1);
  const code = mail.body[0].code;
  const verified = await call("account_verify_code", {
    email,
    code: `${code.slice(0, 3)} ${code.slice(3)}`,
    registration: signedUp.value.registration,
  });
  assert.equal(verified.ok, true, JSON.stringify(verified));
  assert.equal(verified.value.email, email);

  const status = await call("account_status");
  assert.equal(status.value.user.email, email);
  assert.equal(status.value.user.name, "Prueba E2E");
  const identity = status.value.identity;
  assert.equal(identity.userId, status.value.user.id);

  // Someone else's project on the same backend.
  const other = await standInCall("POST", "/auth/v1/signup", {
    email: `otro-${randomBytes(4).toString("hex")}@example.test`,
    password: "clave-de-otro-1",
  });
  await standInCall("POST", "/__test/settings", { autoconfirm: true });
  const otherSession = await standInCall("POST", "/auth/v1/signup", {
    email: `otra-${randomBytes(4).toString("hex")}@example.test`,
    password: "clave-de-otra-1",
  });
  assert.ok(other.status === 200 && otherSession.body.access_token);
  const foreign = await standInCall(
    "POST",
    "/rest/v1/savrun_projects",
    { name: "Ajeno", path: "/srv/ajeno" },
    otherSession.body.access_token,
  );
  assert.equal(foreign.status, 201, JSON.stringify(foreign.body));

  const inserted = await call("db_request", {
    req: {
      identity,
      method: "POST",
      table: "savrun_projects",
      query: "select=id,name,user_id",
      body: { name: "Mío", path: "/home/prueba/mio" },
    },
  });
  assert.equal(inserted.ok, true, JSON.stringify(inserted));
  assert.equal(inserted.value.length, 1);
  assert.equal(inserted.value[0].user_id, identity.userId);

  const read = await call("db_request", {
    req: { identity, method: "GET", table: "savrun_projects", query: "select=name,user_id&order=name.asc" },
  });
  assert.equal(read.ok, true, JSON.stringify(read));
  assert.deepEqual(read.value, [{ name: "Mío", user_id: identity.userId }]);

  const probe = await call("db_status");
  assert.deepEqual(probe.value, { configured: true, host: new URL(standIn.url).host, error: null });

  // After sign-out the old identity is refused before anything is sent.
  const out = await call("account_sign_out");
  assert.equal(out.ok, true, JSON.stringify(out));
  const stale = await call("db_request", { req: { identity, method: "GET", table: "savrun_projects" } });
  assert.equal(stale.ok, false);
  assert.match(stale.error, /^\[ACCOUNT_REQUIRED\]/);
});
