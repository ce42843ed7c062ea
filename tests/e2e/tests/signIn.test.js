// Connecting Claude Code from the settings in Chromium through
// savrun-bridge, signed in to an account on the backend stand-in, with a
// fake `claude` whose sign-in prints a link, waits for the browser's code
// and then reports a subscription session.
import assert from "node:assert/strict";
import { existsSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { signUpAndConfirm, skipWithoutBackend as skip, startBackendAndBridge } from "./backend.js";
import { openMainScreens } from "./browser.js";

const LINK = "https://claude.ai/oauth/authorize?code=true&client_id=savrun-e2e";

// The sign-in program's traces live in a folder of the test's own: the
// program may run with another HOME than the bridge's.
const traces = mkdtempSync(join(process.env.SAVRUN_E2E_WORK ?? "/tmp", "signin-"));
const signedInMark = join(traces, "signed-in");
const received = join(traces, "received");
const pidFile = join(traces, "login.pid");

// Signed out until the marker exists. The login prints its link, reads one
// line as it arrives (no trimming, so what the bridge writes is what is
// recorded) and signs in.
const claude = `#!/bin/sh
case "$1 $2" in
  "--version "*) echo "2.0.0 (Claude Code)" ;;
  "auth status")
    if [ -f '${signedInMark}' ]; then echo '{"loggedIn": true, "authMethod": "claude.ai"}'
    else echo '{"loggedIn": false}'; fi ;;
  "auth login")
    echo $$ > '${pidFile}'
    echo "Opening browser to sign in…"
    echo "If the browser didn't open, visit: ${LINK}"
    printf 'Paste code here if prompted > '
    IFS= read -r line || exit 1
    printf '%s\\n' "$line" >> '${received}'
    : > '${signedInMark}'
    echo "Login successful."
    ;;
esac
exit 0
`;

let backend;
let context;
let page;
let problems = [];
const calls = [];

before(async () => {
  if (skip) return;
  backend = await startBackendAndBridge("sign_in", { programs: { claude } });
  const status = await signUpAndConfirm(backend);
  ({ context, page, problems } = await openMainScreens(backend.bridge.address, status.user.id, { calls }));
  await page.keyboard.press("Control+,");
  await page.getByRole("button", { name: "Agentes y modelos" }).click();
  await page.getByRole("navigation", { name: "Agentes" }).getByRole("button", { name: /^Claude\b/ }).click();
});

after(async () => {
  await context?.close();
  backend?.stop();
});

const dialog = () => page.getByRole("dialog", { name: "Conectar Claude" });

async function until(check, what, ms = 10000) {
  const end = Date.now() + ms;
  while (!check()) {
    if (Date.now() > end) assert.fail(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

const alive = (pid) => {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
};

// Opens the dialog from the agent's detail and waits for the program's link.
async function openSignIn() {
  await page.getByRole("button", { name: /^(Conectar|Reconectar)$/ }).click();
  await dialog().waitFor({ timeout: 10000 });
  await dialog().getByText(LINK, { exact: true }).waitFor({ timeout: 10000 });
  await until(() => existsSync(pidFile), "the sign-in program");
  return Number(readFileSync(pidFile, "utf8").trim());
}

test("the browser's code reaches the sign-in program trimmed and the dialog ends connected", { skip }, async () => {
  await openSignIn();
  const section = dialog().getByRole("heading", { name: "Pega el código del navegador" });
  assert.equal(await section.count(), 1);
  await dialog().getByLabel("Código").fill("  ABCD-1234 ");
  await dialog().getByRole("button", { name: "Conectar", exact: true }).click();

  await until(() => existsSync(received), "the code to reach the program");
  assert.equal(readFileSync(received, "utf8"), "ABCD-1234\n");
  // The program's end is checked through agent_auth, which now sees the session.
  await dialog().getByRole("heading", { name: "Claude conectado" }).waitFor({ timeout: 15000 });
  await dialog().waitFor({ state: "detached", timeout: 10000 });
  assert.ok(calls.includes("login_input"));
  assert.ok(calls.includes("agent_auth"));
  assert.deepEqual(problems, []);
});

test("closing the dialog cancels the sign-in and ends its program", { skip }, async () => {
  rmSync(signedInMark, { force: true });
  rmSync(pidFile, { force: true });
  const cancelsBefore = calls.filter((c) => c === "cancel_login").length;
  const pid = await openSignIn();
  assert.ok(alive(pid), "the sign-in program runs while the dialog is open");

  await dialog().getByRole("button", { name: "Cancelar", exact: true }).click();
  await dialog().waitFor({ state: "detached", timeout: 10000 });
  await until(() => calls.filter((c) => c === "cancel_login").length > cancelsBefore, "cancel_login");
  await until(() => !alive(pid), "the sign-in program to end", 5000);
  // Nothing was typed and nothing signed in.
  assert.equal(readFileSync(received, "utf8"), "ABCD-1234\n");
  assert.equal(existsSync(signedInMark), false);
  assert.deepEqual(problems, []);
});
