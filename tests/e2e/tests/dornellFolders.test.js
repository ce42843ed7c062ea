// Dornell project folders from the page through savrun-bridge: the bridge
// answers every folder choice with the folder it was started with
// ("--choose"), so the page picks a project, exports into it and reads it
// back; the shared bridge, started without one, stands for a cancelled
// chooser.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { mkdirSync, mkdtempSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { after, before, test } from "node:test";
import { bridgeUrl, callFromPage, openBrowser } from "./browser.js";

const work = mkdtempSync(join(process.env.SAVRUN_E2E_WORK ?? "/tmp", "dornell-"));
const repo = join(work, "repo");
let context;
let chooser;

function put(path, text) {
  mkdirSync(join(path, ".."), { recursive: true });
  writeFileSync(path, text);
}

async function startChoosingBridge(folder) {
  const home = join(work, "home");
  mkdirSync(home, { recursive: true });
  const env = { ...process.env, HOME: home };
  delete env.APPDATA;
  const child = spawn(process.env.SAVRUN_BRIDGE_BIN, ["--choose", folder], {
    stdio: ["ignore", "pipe", "inherit"],
    detached: true,
    env,
  });
  const line = await new Promise((resolve, reject) => {
    createInterface({ input: child.stdout }).once("line", resolve);
    child.once("exit", (code) => reject(new Error(`savrun-bridge ended early (${code})`)));
  });
  return { child, url: line.replace(/^savrun-bridge listening on /, "") };
}

/** A page of the bridge at `url`, ready; `call` invokes a command the way the page's transport does. */
async function openPage(url) {
  const page = await context.newPage();
  await page.goto(url);
  await page.locator("[data-savrun-ready]").waitFor({ state: "attached", timeout: 20000 });
  const call = (command, args = {}) => callFromPage(page, command, args);
  return { page, call };
}

before(async () => {
  put(join(repo, "dornell", "project.json"), '{"name":"demo"}');
  put(join(repo, "dornell", "agents", "a", "prompt.md"), "Hola");
  put(join(repo, "README.md"), "not part of the project");
  chooser = await startChoosingBridge(repo);
  context = await openBrowser();
});

after(async () => {
  await context?.close();
  if (chooser) process.kill(-chooser.child.pid, "SIGTERM");
});

test("the page picks a Dornell project, exports into it and reads it back", async () => {
  const { page, call } = await openPage(chooser.url);

  const picked = await call("dornell_pick_folder");
  assert.deepEqual(picked, {
    ok: true,
    value: { name: "repo", files: [["agents/a/prompt.md", "Hola"], ["project.json", '{"name":"demo"}']] },
  });

  const paths = ["agents/a/prompt.md", "agents/b/prompt.md"];
  const checked = await call("dornell_export_pick", { paths });
  assert.equal(checked.ok, true);
  assert.equal(checked.value.kind, "ready");
  assert.match(checked.value.token, /^[0-9a-f]{32}$/);
  assert.equal(checked.value.destino, "repo/dornell/");
  assert.deepEqual(checked.value.existing, ["agents/a/prompt.md"]);
  const { token } = checked.value;

  const again = await call("dornell_export_check", { token, paths: ["Agents/c.md"] });
  assert.deepEqual(again.value, {
    kind: "failed",
    problem: { kind: "case", a: "dornell/Agents", b: "dornell/agents" },
    token,
  });
  assert.equal((await call("dornell_export_check", { token, paths })).value.kind, "ready");

  const files = [
    { path: "agents/b/prompt.md", text: "Nuevo" },
    ["agents/a/prompt.md", "Cambiado"],
  ];
  const written = await call("dornell_export_write", { token, files, replace: ["agents/a/prompt.md"] });
  assert.deepEqual(written.value, {
    kind: "done",
    created: 1,
    replaced: 1,
    readBack: {
      files: [
        ["agents/a/prompt.md", "Cambiado"],
        ["agents/b/prompt.md", "Nuevo"],
        ["project.json", '{"name":"demo"}'],
      ],
    },
  });
  assert.equal(readFileSync(join(repo, "dornell", "agents", "b", "prompt.md"), "utf8"), "Nuevo");

  // The session ended with the write; forgetting it again still answers null.
  const gone = await call("dornell_export_write", { token, files, replace: [] });
  assert.deepEqual(gone.value, { kind: "failed", problem: { kind: "gone" }, written: 0 });
  assert.deepEqual(await call("dornell_export_forget", { token }), { ok: true, value: null });
  await page.close();
});

test("a cancelled chooser answers null and an ill-formed file is refused by the shell", async () => {
  const { page, call } = await openPage(bridgeUrl());
  assert.deepEqual(await call("dornell_pick_folder"), { ok: true, value: null });
  assert.deepEqual(await call("dornell_export_pick", { paths: ["a.md"] }), { ok: true, value: null });
  const refused = await call("dornell_export_write", { token: "0".repeat(32), files: [{ path: "a.md" }], replace: [] });
  assert.equal(refused.ok, false);
  assert.match(String(refused.error), /invalid args `files` for command `dornell_export_write`/);
  await page.close();
});
