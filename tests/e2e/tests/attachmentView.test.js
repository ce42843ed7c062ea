// An HTML design attached to a project and opened from its chip in the
// thread: the limited static view shows its text in a frame that runs no
// script and fetches nothing, even when the frame's document is swapped for
// one that tries both.
import assert from "node:assert/strict";
import { mkdtempSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { insertRow, signUpAndConfirm, skipWithoutBackend as skip, startBackendAndBridge } from "./backend.js";
import { openBrowser } from "./browser.js";

let backend;
let context;
let page;
let server;
let origin;
const hits = [];
const problems = [];

before(async () => {
  if (skip) return;
  // Anything the design manages to load or call lands here.
  server = createServer((req, res) => {
    hits.push(req.url);
    res.end("");
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  origin = `http://127.0.0.1:${server.address().port}`;

  const folder = mkdtempSync(join(process.env.SAVRUN_E2E_WORK ?? "/tmp", "design-"));
  const source = join(mkdtempSync(join(process.env.SAVRUN_E2E_WORK ?? "/tmp", "source-")), "Diseño.html");
  writeFileSync(
    source,
    [
      "<!doctype html><html><head><title>Diseño</title>",
      `<link rel="stylesheet" href="${origin}/hoja.css">`,
      `<script>top.postMessage("script-corrió", "*"); fetch("${origin}/script");</script>`,
      "</head><body>",
      `<div class="tarjeta" onclick="fetch('${origin}/clic')">Hola diseño</div>`,
      `<img src="${origin}/imagen.png" onerror="top.postMessage('img-corrió', '*')">`,
      `<p style="background:url(${origin}/fondo.png)">Texto <a href="${origin}/enlace">con enlace</a></p>`,
      "</body></html>",
    ].join("\n"),
  );

  backend = await startBackendAndBridge("attachment_view");
  const status = await signUpAndConfirm(backend);
  const attached = await backend.call("attach_file", { dir: folder, source, identity: status.identity });
  assert.equal(attached.ok, true, JSON.stringify(attached));
  assert.equal(attached.value.kind, "file");

  const project = await insertRow(backend, status, "savrun_projects", { name: "Diseños", path: folder, device_id: status.device.id });
  const thread = await insertRow(backend, status, "savrun_threads", { project_id: project.id, title: "Revisar el diseño" });
  await insertRow(backend, status, "savrun_messages", { thread_id: thread.id, kind: "user", content: "Mira el diseño", meta: { files: [attached.value.path] } });

  context = await openBrowser();
  await context.addInitScript((mark) => {
    // Init scripts reach every frame; the sandboxed one has no storage.
    if (window !== window.top) return;
    window.localStorage.setItem(mark, "1");
    window.__framed = [];
    window.addEventListener("message", (e) => window.__framed.push(String(e.data)));
  }, `savrun.arranque.v1:${status.user.id}`);
  page = await context.newPage();
  page.on("pageerror", (err) => problems.push(`page error: ${err.message}`));
  await page.goto(backend.bridge.address);
  await page.getByRole("button", { name: "Diseños", exact: true }).click({ timeout: 30000 });
  await page.getByRole("button", { name: /^Revisar el diseño/ }).click({ timeout: 10000 });
});

after(async () => {
  await context?.close();
  backend?.stop();
  server?.close();
});

const settle = () => new Promise((resolve) => setTimeout(resolve, 1500));

test("the static view shows the design's text in a sandboxed frame that runs and fetches nothing", { skip }, async () => {
  await page.getByTitle("Abrir Diseño.html").click({ timeout: 20000 });
  const dialog = page.getByRole("dialog", { name: "Diseño.html" });
  await dialog.getByText("Hola diseño").waitFor({ timeout: 20000 }); // the code view, first
  await dialog.getByRole("button", { name: "Vista estática limitada" }).click();

  const frameElement = dialog.locator('iframe[title="Vista estática de Diseño.html"]');
  await frameElement.waitFor({ timeout: 10000 });
  assert.equal(await frameElement.getAttribute("sandbox"), "");
  assert.equal(await frameElement.getAttribute("referrerpolicy"), "no-referrer");
  await dialog.getByText(/^Omitido en este archivo: /).waitFor();
  assert.match(await dialog.getByText(/^Omitido en este archivo: /).textContent(), /scripts/);

  const inside = page.frameLocator('iframe[title="Vista estática de Diseño.html"]');
  await inside.getByText("Hola diseño").waitFor({ timeout: 10000 });
  assert.equal(await inside.getByText("con enlace").count(), 1);
  assert.equal(await inside.locator("script, img, link, a, [class], [style], [onclick]").count(), 0);
  assert.match(
    await inside.locator('meta[http-equiv="Content-Security-Policy"]').getAttribute("content"),
    /^default-src 'none'; script-src 'none';/,
  );

  await settle();
  assert.deepEqual(hits, []);
  assert.deepEqual(await page.evaluate(() => window.__framed), []);
  assert.deepEqual(problems, []);
});

test("the frame's own policy stops loads the page itself would allow", { skip }, async () => {
  // Past the filter: the same frame, its policy kept, handed what the
  // page's own policy lets through (images and a style sheet from the
  // page's origin, an inline image) and what it does not (a script, a
  // loopback image), each of them calling out.
  const PIXEL = "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAQAAAC1HAwCAAAAC0lEQVR42mNkYAAAAAYAAjCB0C8AAAAASUVORK5CYII=";
  const seen = [];
  // Blocked loads still show as requests; only answered ones count.
  page.on("response", (r) => r.url().includes("sonda") && seen.push(r.url()));
  await page.locator('iframe[title="Vista estática de Diseño.html"]').evaluate(
    (frame, { at, pixel }) => {
      const hostile = [
        `<img id="propia" src="${location.origin}/sonda.png">`,
        `<img id="dato" src="${pixel}">`,
        `<link rel="stylesheet" href="${location.origin}/sonda.css">`,
        `<script>top.postMessage("script-corrió", "*"); fetch("${at}/script")</script>`,
        `<img src="${at}/imagen.png" onerror="top.postMessage('img-corrió', '*')">`,
        "<div>Documento cambiado</div>",
      ].join("");
      frame.srcdoc = frame.srcdoc.replace("<body>", `<body>${hostile}`);
    },
    { at: origin, pixel: PIXEL },
  );
  const inside = page.frameLocator('iframe[title="Vista estática de Diseño.html"]');
  await inside.getByText("Documento cambiado").waitFor({ timeout: 10000 });
  await settle();
  assert.equal(await inside.locator("#dato").evaluate((img) => img.complete && img.naturalWidth), 0);
  assert.deepEqual(seen, []);
  assert.deepEqual(hits, []);
  assert.deepEqual(await page.evaluate(() => window.__framed), []);
  assert.deepEqual(problems, []);
});
