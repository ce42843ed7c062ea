// A preference chosen in the settings outlives the bridge: the page keeps it
// in the data folder, and a restarted savrun-bridge with a browser that has
// never seen the page (nothing in its storage) shows it again.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { signUpAndConfirm, skipWithoutBackend as skip, startBackendAndBridge } from "./backend.js";
import { openBrowser } from "./browser.js";

let backend;
let firstRunMark;
const contexts = [];

before(async () => {
  if (skip) return;
  backend = await startBackendAndBridge("restart");
  const status = await signUpAndConfirm(backend);
  firstRunMark = `savrun.arranque.v1:${status.user.id}`;
});

after(async () => {
  for (const context of contexts) await context.close();
  backend?.stop();
});

async function openSignedIn() {
  const context = await openBrowser();
  contexts.push(context);
  await context.addInitScript((mark) => window.localStorage.setItem(mark, "1"), firstRunMark);
  const page = await context.newPage();
  const problems = [];
  page.on("pageerror", (err) => problems.push(`page error: ${err.message}`));
  await page.goto(backend.bridge.address);
  await page.getByRole("button", { name: "Buscar" }).waitFor({ timeout: 30000 });
  return { page, problems };
}

const theme = (page) => page.evaluate(() => document.documentElement.getAttribute("data-theme"));

test("'Tema' 'Oscuro' applies at once and survives a restart of savrun-bridge", { skip }, async () => {
  const first = await openSignedIn();
  await first.page.emulateMedia({ colorScheme: "light" });
  await first.page.keyboard.press("Control+,");
  await first.page.getByRole("button", { name: "Apariencia" }).first().click();
  // The page hands its preferences to the data folder shortly after a change.
  const written = first.page.waitForResponse(
    (r) => new URL(r.url()).pathname === "/ipc/ui_state_write" && (r.request().postData() ?? "").includes("dark"),
    { timeout: 10000 },
  );
  await first.page.getByRole("group", { name: "Tema" }).getByRole("button", { name: "Oscuro" }).click();
  assert.equal(await theme(first.page), "dark");
  assert.equal((await (await written).json()).ok, true);
  assert.deepEqual(first.problems, []);
  await first.page.close();

  await backend.restartBridge();

  // A browser with empty storage, on a light system: only the data folder can say "dark".
  const second = await openSignedIn();
  await second.page.emulateMedia({ colorScheme: "light" });
  await second.page.waitForFunction(() => document.documentElement.getAttribute("data-theme") === "dark", null, {
    timeout: 10000,
  });
  assert.equal(await theme(second.page), "dark");
  assert.deepEqual(second.problems, []);
});
