// A saved meeting's pending items in Chromium through savrun-bridge, with
// the fake Claude first on PATH and the Jira connector reaching the MCP
// SDK's stand-in of the Atlassian endpoint (tests/fakes/mcp_peers/
// jira_server.js) behind a throw-away certificate: "Obtener pendientes"
// turns the agent's "savrun-pendientes" block into cards, one card is
// edited, "Enviar a Jira" creates its ticket with the card's marker, and the
// meetings list counts it "1 en Jira". The list is one system message of the
// meeting's thread in the backend.
import assert from "node:assert/strict";
import { existsSync, mkdtempSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { after, before, test } from "node:test";
import { selectRows, signUpAndConfirm, skipWithoutBackend, startBackendAndBridge } from "./backend.js";
import { openMainScreens } from "./browser.js";
import { lineaDeAna, plantSavedMeeting } from "./savedMeeting.js";
import { jiraPeerInstalled, startJiraPeer } from "./jiraPeer.js";

const FAKES = join(dirname(process.env.SAVRUN_BRIDGE_BIN ?? "."), "tests");
const fake = (name) => join(FAKES, `fake_${name}`);
const skip =
  skipWithoutBackend ||
  (!existsSync(fake("claude")) && "needs the fake fake_claude built beside savrun-bridge") ||
  (!jiraPeerInstalled && !process.env.CI ? "npm ci in tests/fakes/mcp_peers has not run" : false);

const claudeResult = (text) => JSON.stringify({ type: "result", is_error: false, result: text, session_id: "ses-pend" });
const BLOQUE = {
  pendientes: [
    { title: "Mandar el presupuesto", summary: "Ana manda el presupuesto al cliente.", responsible: "Ana", due: "viernes", times: [5] },
    { title: "Revisar el login", summary: "Luis revisa el <b>login</b>.", responsible: "", due: "", times: [70] },
  ],
};
const CLAUDE = {
  version: "2.0.0 (Claude Code)",
  runs: [{ out: [claudeResult("Encontré dos pendientes.\n```savrun-pendientes\n" + JSON.stringify(BLOQUE) + "\n```")] }],
};
const TRANSCRIPT = [
  lineaDeAna(0, 5, 8, "Ana manda el presupuesto el viernes"),
  lineaDeAna(1, 70, 74, "Luis revisa el login"),
];
const SITIO = "https://savrun-pruebas.atlassian.net";

let backend;
let status;
let jira;
let context;
let page;
let problems = [];
const runs = [];

before(async () => {
  if (skip) return;
  const dir = mkdtempSync(join(process.env.SAVRUN_E2E_WORK ?? "/tmp", "pendientes-"));
  jira = await startJiraPeer("token-e2e");
  backend = await startBackendAndBridge("pendientes", { links: { claude: fake("claude") }, bridgeArgs: jira.bridgeArgs });
  writeFileSync(join(backend.home, ".local", "bin", "claude.json"), JSON.stringify(CLAUDE));
  status = await signUpAndConfirm(backend);
  const stored = await backend.call("mcp_secret_set", { server: "atlassian", key: "Authorization", value: "Bearer token-e2e", identity: status.identity });
  assert.equal(stored.ok, true, JSON.stringify(stored));

  const project = await plantSavedMeeting(backend, status, { folder: dir, transcript: TRANSCRIPT, chatKey: "1767607200-abcdef02" });
  const settings = {
    defaultAgent: "claude",
    mcpServers: [{ name: "atlassian", transport: "http", command: "", url: jira.url.href, envKeys: [], hasAuth: true, tools: [], agents: [], enabled: true }],
    juntaBoards: {
      [project.id]: {
        cloudId: "cloud-1",
        siteUrl: SITIO,
        projectKey: "PROJ",
        issueType: "Tarea",
        boardUrl: `${SITIO}/jira/software/projects/PROJ/boards/1`,
      },
    },
  };
  ({ context, page, problems } = await openMainScreens(backend.bridge.address, status.user.id, {
    marks: { [`savrun.settings.v2:${status.user.id}`]: JSON.stringify(settings) },
  }));
  page.on("request", (r) => {
    if (new URL(r.url()).pathname === "/ipc/run_agent") runs.push(JSON.parse(r.postData() ?? "{}").req);
  });
  await page.getByRole("button", { name: "Tienda", exact: true }).click({ timeout: 30000 });
  await page.getByRole("tab", { name: "Juntas" }).click();
});

after(async () => {
  await context?.close();
  backend?.stop();
  jira?.stop();
});

test("an agent's pending items become cards, one is edited and sent to Jira, and the list counts it", { skip }, async () => {
  await page.getByRole("button", { name: /Revisión semanal/ }).click({ timeout: 20000 });
  await page.getByRole("tab", { name: "Pendientes" }).click();
  const panel = page.getByRole("region", { name: "Pendientes" });
  await panel.getByText("Todavía no se han obtenido los pendientes.").waitFor({ timeout: 20000 });
  await panel.getByRole("button", { name: "Obtener pendientes" }).click();

  const presupuesto = panel.getByRole("article", { name: "Mandar el presupuesto" });
  await presupuesto.waitFor({ timeout: 60000 });
  await panel.getByRole("heading", { name: "2 pendientes" }).waitFor();
  // Markup in an agent's text stays text.
  await panel.getByText("Luis revisa el <b>login</b>.").waitFor();
  assert.equal(await panel.locator("b").count(), 0);
  assert.equal(runs.length, 1);
  assert.equal(runs[0].agent, "claude");
  assert.equal(runs[0].allowEdits, false);
  assert.equal(runs[0].terminal, "none");
  assert.match(runs[0].prompt, /Intervenciones de la junta \(JSON\):\n\[/);

  await presupuesto.getByRole("button", { name: /Mandar el presupuesto/ }).click();
  await panel.getByLabel("Título").fill("Mandar el presupuesto final");
  await panel.getByRole("button", { name: "Guardar cambios" }).click();
  const editada = panel.getByRole("article", { name: "Mandar el presupuesto final" });
  await editada.waitFor({ timeout: 20000 });

  await editada.getByRole("button", { name: "Enviar a Jira" }).click();
  await editada.getByText("PROJ-1 · Jira").waitFor({ timeout: 60000 });
  await editada.getByRole("button", { name: "Actualizar en Jira" }).waitFor();

  // The ticket carries the card's marker; the stored list links the card to it.
  const messages = await selectRows(backend, status, "savrun_messages", "select=kind,content,meta&kind=eq.system");
  assert.equal(messages.length, 1);
  assert.equal(messages[0].content, "Pendientes de la junta");
  const lista = messages[0].meta.juntaPendientes;
  assert.equal(lista.key, "1767607200-abcdef02");
  assert.equal(lista.obtained, true);
  const card = lista.tasks.find((t) => t.title === "Mandar el presupuesto final");
  assert.equal(card.ticket.key, "PROJ-1");
  assert.equal(card.delivery, undefined);
  assert.equal(lista.tasks.find((t) => t.title === "Revisar el login").responsible, "No especificado");
  const found = await backend.call("jira_call", {
    request: { operation: "find", cloudId: "cloud-1", projectKey: "PROJ", marker: `savrun-${card.id}` },
    identity: status.identity,
  });
  assert.deepEqual(found.value.issues.map((i) => [i.key, i.fields.summary]), [["PROJ-1", "Mandar el presupuesto final"]]);

  await page.getByRole("button", { name: "← Juntas" }).click();
  const fila = page.locator(".juntas-fila").filter({ hasText: "Revisión semanal" });
  await fila.getByText("2 pendientes").waitFor({ timeout: 20000 });
  await fila.getByText("1 en Jira").waitFor();
  assert.deepEqual(problems, []);
});
