// The Dornell contract check in the bridge's page in Chromium: the page's
// own SHA-256 service and time zones validate the test bundle to the digest
// that Node computes, under the page's content security policy.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { bridgeUrl, openBrowser } from "./browser.js";
import { dornellModule } from "./dornellPage.js";

let context;
before(async () => {
  context = await openBrowser();
});
after(async () => {
  await context?.close();
});

test("a page imports the test bundle and gets its digest", async () => {
  const page = await context.newPage();
  const problems = [];
  page.on("pageerror", (err) => problems.push(`page error: ${err.message}`));
  page.on("console", (msg) => {
    if (msg.type() === "error" && /Content Security Policy/.test(msg.text())) problems.push(msg.text());
  });
  const code = await dornellModule();
  // Served from the page's own origin, as the application's own scripts are.
  await page.route("**/__dornell-check.js", (route) =>
    route.fulfill({ status: 200, contentType: "text/javascript", body: code }),
  );
  await page.goto(bridgeUrl());
  await page.locator("[data-savrun-ready]").waitFor({ state: "attached", timeout: 20000 });
  const answer = await page.evaluate(async () => (await import("/__dornell-check.js")).revisarEnPagina());
  assert.deepEqual(answer, { ok: true, digest: answer.esperado, esperado: answer.esperado, mensaje: null, secure: true });
  assert.match(answer.digest, /^[0-9a-f]{64}$/);
  assert.deepEqual(problems, []);
  await page.close();
});
