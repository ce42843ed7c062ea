// A backend stand-in over its own database and a savrun-bridge whose data
// folder chooses it, for the tests that need an account. The sessions go to
// a Secret Service as on a desktop: a private D-Bus session with a throw-away
// keyring (unlocked with a non-empty password).
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { randomBytes } from "node:crypto";
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, readlinkSync, realpathSync, symlinkSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";

/** Starts the session's keyring unlocked and waits until it answers, then runs the bridge. */
const UNLOCKED_KEYRING = fileURLToPath(new URL("../../unlocked-keyring.sh", import.meta.url));

export const haveBackend = Boolean(process.env.SAVRUN_TEST_SPAWN_BACKEND && process.env.SAVRUN_TEST_PG);
/** Without the stand-in the tests skip, except under CI where they must run. */
export const skipWithoutBackend =
  haveBackend || process.env.CI ? false : "needs the backend stand-in (tests/fakes/supabase/with-backend.sh)";

// Starts a program in a process group of its own and resolves with the
// first line it prints.
function start(children, program, args, options) {
  const child = spawn(program, args, { stdio: ["ignore", "pipe", "inherit"], detached: true, ...options });
  children.push(child);
  return new Promise((resolve, reject) => {
    const lines = createInterface({ input: child.stdout });
    lines.once("line", (line) => resolve(line));
    child.once("exit", (code) => reject(new Error(`${program} ended early (${code})`)));
  });
}

// `programs` maps a program name to the script placed in <HOME>/.local/bin,
// where the application looks for the agents' programs; `links` maps a
// program name to a file that a link of that name there points to (the
// fakes answer from files beside the link). With links, that folder comes
// first on the bridge's PATH, so no program of the machine is taken instead.
// `bridgeArgs` are passed to savrun-bridge after its program path.
export async function startBackendAndBridge(name, { programs = {}, links = {}, bridgeArgs = [] } = {}) {
  assert.ok(haveBackend, "the backend stand-in is required under CI");
  const children = [];
  const database = `e2e_${name}_${randomBytes(4).toString("hex")}`;
  const standIn = JSON.parse(await start(children, process.env.SAVRUN_TEST_SPAWN_BACKEND, ["--database", database]));

  // A data folder whose backend.json chooses the stand-in as the local backend.
  const home = mkdtempSync(join(process.env.SAVRUN_E2E_WORK ?? "/tmp", `${name}-home-`));
  mkdirSync(join(home, ".config", "Savrun"), { recursive: true });
  writeFileSync(
    join(home, ".config", "Savrun", "backend.json"),
    JSON.stringify({ mode: "local", url: standIn.url, publishableKey: standIn.publishableKey }, null, 2),
  );
  if (Object.keys(programs).length > 0) {
    const bin = join(home, ".local", "bin");
    mkdirSync(bin, { recursive: true });
    for (const [program, script] of Object.entries(programs)) writeFileSync(join(bin, program), script, { mode: 0o755 });
  }
  const env = { ...process.env, HOME: home, SAVRUN_BRIDGE_BIN: process.env.SAVRUN_BRIDGE_BIN };
  if (Object.keys(links).length > 0) {
    const bin = join(home, ".local", "bin");
    mkdirSync(bin, { recursive: true });
    for (const [program, target] of Object.entries(links)) symlinkSync(target, join(bin, program));
    env.PATH = `${bin}:${process.env.PATH ?? "/usr/bin:/bin"}`;
  }
  delete env.APPDATA;
  // The bridge runs in a D-Bus session of its own whose keyring lives in the
  // test HOME, so a restarted bridge finds the same keyring and data folder.
  const bridge = {};
  let bridgeChild;
  async function startBridge() {
    const before = children.length;
    const line = await start(
      children,
      "dbus-run-session",
      ["--", UNLOCKED_KEYRING, "savrun-e2e", process.env.SAVRUN_BRIDGE_BIN, ...bridgeArgs],
      { env },
    );
    bridgeChild = children[before];
    const address = line.replace(/^savrun-bridge listening on /, "");
    const url = new URL(address);
    // sessionPid: the D-Bus session the bridge runs under (the bridge is its descendant).
    Object.assign(bridge, { address, origin: url.origin, token: url.hash.replace(/^#token=/, ""), sessionPid: bridgeChild.pid });
  }
  await startBridge();

  /** Stops the bridge and its D-Bus session, then starts them again over the same HOME. */
  async function restartBridge() {
    const ended = new Promise((resolve) => bridgeChild.once("exit", resolve));
    process.kill(-bridgeChild.pid, "SIGTERM");
    await ended;
    children.splice(children.indexOf(bridgeChild), 1);
    await startBridge();
  }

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

  function stop() {
    for (const child of children) {
      try {
        process.kill(-child.pid, "SIGTERM");
      } catch {
        // already gone
      }
      child.stdout.destroy();
    }
  }

  return { standIn, database, bridge, call, standInCall, stop, restartBridge, home };
}

/**
 * The process id of the bridge a backend of startBackendAndBridge started:
 * the descendant of its D-Bus session that runs the bridge's program (never
 * another bridge of the machine).
 */
export function bridgePid({ bridge }) {
  const program = realpathSync(process.env.SAVRUN_BRIDGE_BIN);
  const queue = [bridge.sessionPid];
  while (queue.length) {
    const pid = queue.shift();
    try {
      if (readlinkSync(`/proc/${pid}/exe`) === program) return pid;
    } catch {
      // gone, or not ours to read
    }
    for (const task of readdirSync(`/proc/${pid}/task`, { withFileTypes: true })) {
      try {
        const children = readFileSync(`/proc/${pid}/task/${task.name}/children`, "utf8").trim();
        if (children) queue.push(...children.split(/\s+/).map(Number));
      } catch {
        // the task ended
      }
    }
  }
  throw new Error("the started bridge was not found under its session");
}

/** A process's resident memory (VmRSS) or its peak so far (VmHWM), in MiB. */
export function residentMib(pid, field = "VmRSS") {
  const found = new RegExp(`${field}:\\s+(\\d+) kB`).exec(readFileSync(`/proc/${pid}/status`, "utf8"));
  return found ? Number(found[1]) / 1024 : 0;
}

/** A row through the bridge's table access, as the page writes them. */
export async function insertRow({ call }, status, table, body) {
  const answer = await call("db_request", { req: { identity: status.identity, method: "POST", table, body } });
  assert.equal(answer.ok, true, JSON.stringify(answer));
  return Array.isArray(answer.value) ? answer.value[0] : answer.value;
}

/** A thread of `count` messages, a request and an answer in turn ("Mensaje <n>: …"), the newest last. */
export async function insertLongThread(backend, status, projectId, title, count = 30) {
  const thread = await insertRow(backend, status, "savrun_threads", { project_id: projectId, title });
  for (let i = 1; i <= count; i++) {
    await insertRow(backend, status, "savrun_messages", {
      thread_id: thread.id,
      kind: i % 2 ? "user" : "agent",
      agent: i % 2 ? null : "codex",
      content: `Mensaje ${i}: ${"el saludo queda en su archivo y el README lo menciona. ".repeat(4)}`,
    });
  }
  return thread;
}

/** Rows through the bridge's table access, as the page reads them. */
export async function selectRows({ call }, status, table, query) {
  const answer = await call("db_request", { req: { identity: status.identity, method: "GET", table, query } });
  assert.equal(answer.ok, true, JSON.stringify(answer));
  return answer.value;
}

/** Signs up through the bridge and confirms with the e-mailed code; answers the account status. */
export async function signUpAndConfirm({ call, standInCall }, name = "Prueba E2E") {
  await standInCall("POST", "/__test/settings", { autoconfirm: false });
  const email = `e2e-${randomBytes(4).toString("hex")}@example.test`;
  const signedUp = await call("account_sign_up", { email, password: "clave-de-prueba-1", name });
  assert.equal(signedUp.ok, true, JSON.stringify(signedUp));
  const mail = await standInCall("GET", `/__test/mailbox?email=${encodeURIComponent(email)}`);
  const code = mail.body[0].code;
  const verified = await call("account_verify_code", { email, code, registration: signedUp.value.registration });
  assert.equal(verified.ok, true, JSON.stringify(verified));
  const status = await call("account_status");
  assert.equal(status.value.user.email, email);
  return status.value;
}

/**
 * A bridge whose agents and tools are the fakes built beside savrun-bridge
 * (`fake(name)` names one), Claude's answers `claude`, and an account signed
 * up on it that has not met the set-up yet.
 */
export async function startBridgeWithAgentFakes(name, fake, claude) {
  const backend = await startBackendAndBridge(name, {
    links: { claude: fake("claude"), npm: fake("npm"), codex: fake("codex"), graphify: fake("graphify"), "graphify-mcp": fake("graphify") },
  });
  writeFileSync(join(backend.home, ".local", "bin", "claude.json"), JSON.stringify(claude));
  return { backend, status: await signUpAndConfirm(backend) };
}
