// The Jira connector over savrun-bridge's HTTP calls, signed in on the
// backend stand-in: the Atlassian MCP endpoint is the MCP SDK's server
// (tests/fakes/mcp_peers/jira_server.js) behind a throw-away certificate on
// loopback, reached at the build's own address through the bridge's test
// settings. The page stores the token as the tools screen does and calls
// the connector through its own transport.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { signUpAndConfirm, skipWithoutBackend, startBackendAndBridge } from "./backend.js";
import { callFromPage, openBrowser } from "./browser.js";
import { jiraPeerInstalled, startJiraPeer } from "./jiraPeer.js";

const skip = skipWithoutBackend || (!jiraPeerInstalled && !process.env.CI ? "npm ci in tests/fakes/mcp_peers has not run" : false);
const MARKER = "savrun-3f2504e0-4f89-41d3-9a0c-0305e82c3301";

let backend;
let status;
let jira;
let context;
let page;

before(async () => {
  if (skip) return;
  jira = await startJiraPeer("token-e2e");
  backend = await startBackendAndBridge("jira", { bridgeArgs: jira.bridgeArgs });
  status = await signUpAndConfirm(backend);
  context = await openBrowser();
  page = await context.newPage();
  await page.goto(backend.bridge.address);
  await page.locator("[data-savrun-ready]").waitFor({ state: "attached", timeout: 20000 });
});

after(async () => {
  await context?.close();
  backend?.stop();
  jira?.stop();
});

test("the page lists, creates, finds, updates and reads back a Jira issue", { skip }, async () => {
  const identity = status.identity;
  const jiraCall = (request) => callFromPage(page, "jira_call", { request, identity });

  assert.deepEqual(await jiraCall({ operation: "sites" }), {
    ok: false,
    error: "[JIRA_NOT_CONNECTED] Conecta Jira en Ajustes → Conectores\n\u001fparams={\"no_enviado\":\"1\"}",
  });
  const stored = await callFromPage(page, "mcp_secret_set", { server: "atlassian", key: "Authorization", value: "Bearer token-e2e", identity });
  assert.deepEqual(stored, { ok: true, value: null });

  const sites = await jiraCall({ operation: "sites" });
  assert.equal(sites.ok, true, JSON.stringify(sites));
  assert.equal(sites.value[0].id, "cloud-1");
  const site = { cloudId: "cloud-1", projectKey: "PROJ" };
  const content = { title: "Acuerdo", description: `Hacer el presupuesto.\n\n${MARKER}`, marker: MARKER };

  const created = await jiraCall({ operation: "create", ...site, issueType: "Tarea", ...content });
  assert.equal(created.ok, true, JSON.stringify(created));
  assert.match(created.value.key, /^PROJ-[0-9]+$/);
  const found = await jiraCall({ operation: "find", ...site, marker: MARKER });
  assert.deepEqual(found.value.issues.map((i) => i.key), [created.value.key]);
  const updated = await jiraCall({ operation: "update", cloudId: "cloud-1", issueKey: created.value.key, ...content, title: "Acuerdo final" });
  assert.deepEqual(updated, { ok: true, value: null });
  const issue = await jiraCall({ operation: "issue", cloudId: "cloud-1", issueKey: created.value.key });
  assert.equal(issue.value.fields.summary, "Acuerdo final");
  assert.equal(issue.value.fields.description, content.description);

  // A refused request says that nothing reached Jira.
  assert.deepEqual(await jiraCall({ operation: "create", ...site, issueType: " ", ...content }), {
    ok: false,
    error: "[JIRA_ISSUE_TYPE_REQUIRED] Selecciona el tipo de ticket Jira\n\u001fparams={\"no_enviado\":\"1\"}",
  });
});
