// The page loads from savrun-bridge, calls a command through its ipc module
// and renders the answer. The page marks the moment it has drawn with the
// attribute data-savrun-ready on an element.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { bridgeUrl, openBrowser } from "./browser.js";

let context;
before(async () => {
  context = await openBrowser();
});
after(async () => {
  await context?.close();
});

test("the page calls a command through ipc and shows its answer", async () => {
  const page = await context.newPage();
  const problems = [];
  page.on("pageerror", (err) => problems.push(`page error: ${err.message}`));
  page.on("console", (msg) => {
    if (msg.type() === "error") problems.push(`console: ${msg.text()}`);
  });

  const firstCall = page.waitForResponse(
    (r) => r.request().method() === "POST" && new URL(r.url()).pathname.startsWith("/ipc/"),
    { timeout: 20000 },
  );
  const loaded = await page.goto(bridgeUrl());
  assert.equal(loaded.status(), 200);
  // Scripts of the page's own origin, and inline only the page's own scripts, by their hashes.
  assert.match(
    loaded.headers()["content-security-policy"] ?? "",
    /^default-src 'self'; script-src 'self'( 'sha256-[A-Za-z0-9+/]+={0,2}')*;/,
  );

  const response = await firstCall;
  assert.equal(response.status(), 200, "the call carried the token from the address");
  const answer = await response.json();
  assert.equal(typeof answer.ok, "boolean");

  const ready = page.locator("[data-savrun-ready]");
  await ready.waitFor({ state: "attached", timeout: 20000 });
  if ((await ready.getAttribute("id")) === "savrun-answer") {
    // The stand-in page shows the answer it got, as the window would resolve it.
    const command = new URL(response.url()).pathname.slice("/ipc/".length);
    assert.equal(await ready.getAttribute("data-command"), command);
    assert.equal(await ready.getAttribute("data-ok"), String(answer.ok));
    assert.equal(await ready.textContent(), JSON.stringify(answer.ok ? answer.value : answer.error));
  }

  assert.notEqual((await page.locator("#root").innerText()).trim(), "", "the page drew something");
  assert.equal(await page.evaluate(() => window.isSecureContext && typeof crypto.subtle === "object"), true);
  assert.deepEqual(problems.filter((p) => /Content Security Policy|page error/.test(p)), []);
  await page.close();
});

test("a path the front end does not know still loads the page", async () => {
  const page = await context.newPage();
  const url = new URL(bridgeUrl());
  url.pathname = "/ajustes";
  const loaded = await page.goto(url.toString());
  assert.equal(loaded.status(), 200);
  assert.match(loaded.headers()["content-type"] ?? "", /^text\/html/);
  await page.locator("[data-savrun-ready]").waitFor({ state: "attached", timeout: 20000 });
  await page.close();
});
