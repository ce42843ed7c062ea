// "Conectar Jira" end to end in Chromium through savrun-bridge: the Jira
// stand-in (tests/fakes/mcp_peers/jira_server.js) answers for the build's
// Atlassian address with the real endpoint's authorization (a 401 naming
// its protected-resource document, an authorization server of its own that
// behaves as a certified OpenID provider). The desktop's browser for http
// and https addresses is a desktop entry of the test's HOME that hands the
// address to the test, which opens it in Chromium as the user's browser
// would; the authorization server sends it back to the loopback receiver.
// The stored connection then carries a meeting's pending item to Jira.
import assert from "node:assert/strict";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { after, before, test } from "node:test";
import { signUpAndConfirm, skipWithoutBackend, startBackendAndBridge } from "./backend.js";
import { openMainScreens } from "./browser.js";
import { lineaDeAna, plantSavedMeeting } from "./savedMeeting.js";
import { jiraPeerInstalled, startJiraPeer } from "./jiraPeer.js";

const FAKES = join(dirname(process.env.SAVRUN_BRIDGE_BIN ?? "."), "tests");
const fake = (name) => join(FAKES, `fake_${name}`);
const skip =
  skipWithoutBackend ||
  (!existsSync(fake("claude")) && "needs the fake fake_claude built beside savrun-bridge") ||
  (!jiraPeerInstalled && !process.env.CI ? "npm ci in tests/fakes/mcp_peers has not run" : false);

const claudeResult = (text) => JSON.stringify({ type: "result", is_error: false, result: text, session_id: "ses-conectar" });
const BLOQUE = {
  pendientes: [{ title: "Mandar el presupuesto", summary: "Ana manda el presupuesto al cliente.", responsible: "Ana", due: "viernes", times: [5] }],
};
const CLAUDE = {
  version: "2.0.0 (Claude Code)",
  runs: [{ out: [claudeResult("Encontré un pendiente.\n```savrun-pendientes\n" + JSON.stringify(BLOQUE) + "\n```")] }],
};
const SITIO = "https://savrun-pruebas.atlassian.net";

let backend;
let status;
let jira;
let context;
let page;
let problems = [];
let opened;

// The desktop's default browser for http and https, as a desktop would
// choose it (a desktop entry and mimeapps.list in the HOME): a script that
// writes down each address it is given.
function installBrowser(home, folder) {
  opened = join(folder, "abiertas.txt");
  const script = join(folder, "navegador.sh");
  writeFileSync(script, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${opened}'\n`, { mode: 0o755 });
  const applications = join(home, ".local", "share", "applications");
  mkdirSync(applications, { recursive: true });
  writeFileSync(
    join(applications, "savrun-e2e-navegador.desktop"),
    `[Desktop Entry]\nType=Application\nName=Navegador de prueba\nExec=${script} %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\nNoDisplay=true\n`,
  );
  mkdirSync(join(home, ".config"), { recursive: true });
  writeFileSync(
    join(home, ".config", "mimeapps.list"),
    "[Default Applications]\nx-scheme-handler/http=savrun-e2e-navegador.desktop\nx-scheme-handler/https=savrun-e2e-navegador.desktop\n",
  );
}

async function nextOpenedAddress() {
  for (let i = 0; i < 300; i++) {
    if (existsSync(opened)) {
      const lines = readFileSync(opened, "utf8").split("\n").filter(Boolean);
      if (lines.length > 0) return lines[0];
    }
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  throw new Error("the browser was never asked to open the authorization page");
}

before(async () => {
  if (skip) return;
  const dir = mkdtempSync(join(process.env.SAVRUN_E2E_WORK ?? "/tmp", "conectar-jira-"));
  // Access tokens of 200 s are due at once (renewed 300 s ahead): every use refreshes.
  jira = await startJiraPeer(undefined, { tokenLife: 200 });
  backend = await startBackendAndBridge("jira_connect", { links: { claude: fake("claude") }, bridgeArgs: jira.bridgeArgs });
  installBrowser(backend.home, dir);
  writeFileSync(join(backend.home, ".local", "bin", "claude.json"), JSON.stringify(CLAUDE));
  status = await signUpAndConfirm(backend);
  const project = await plantSavedMeeting(backend, status, {
    folder: dir,
    transcript: [lineaDeAna(0, 5, 8, "Ana manda el presupuesto el viernes")],
    chatKey: "1767607200-abcdef03",
  });
  const settings = {
    defaultAgent: "claude",
    mcpServers: [],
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
});

after(async () => {
  await context?.close();
  backend?.stop();
  jira?.stop();
});

test("Conectar Jira signs in through the browser and the connection sends a meeting's pending item", { skip }, async () => {
  // Nothing is stored yet: the connector says so without reaching Jira.
  const before = await backend.call("jira_call", { request: { operation: "sites" }, identity: status.identity });
  assert.match(before.error, /^\[JIRA_NOT_CONNECTED\]/);

  await page.keyboard.press("Control+,");
  await page.getByRole("button", { name: "Herramientas", exact: true }).click({ timeout: 10000 });
  await page.getByRole("button", { name: "Conectar Jira" }).click({ timeout: 20000 });
  await page.getByText(/Se abrió tu navegador: entra con tu cuenta de Atlassian/).waitFor({ timeout: 30000 });

  // The user's browser: the authorization page approves at once and sends
  // it back to the loopback receiver, which shows its page.
  const address = new URL(await nextOpenedAddress());
  assert.equal(address.searchParams.get("prompt"), "consent");
  assert.equal(address.searchParams.get("resource"), jira.url.href);
  assert.equal(address.searchParams.get("scope"), "read:jira-work write:jira-work read:me read:account offline_access");
  const browser = await context.newPage();
  await browser.goto(address.href);
  await browser.getByRole("heading", { name: "Conectado" }).waitFor({ timeout: 30000 });
  assert.match(browser.url(), /^http:\/\/127\.0\.0\.1:4122[789]\/callback\?/);
  await browser.close();

  // The section shows the connection, renewable, and the tested tools.
  await page.getByText(/se renueva solo/).waitFor({ timeout: 60000 });
  await page.getByText(/^\d+ herramientas disponibles/).waitFor({ timeout: 60000 });
  const oauth = await backend.call("mcp_oauth_status", { server: "atlassian", identity: status.identity });
  assert.equal(oauth.value.connected, true);
  assert.equal(oauth.value.renewable, true);
  const auth = await jira.auth();
  assert.equal(auth.registrations.length, 1);
  assert.equal(auth.authorizations[0].prompt, "consent");
  await page.getByRole("button", { name: "Cerrar ajustes" }).click();

  // The stored connection carries the pending item to Jira.
  await page.getByRole("button", { name: "Tienda", exact: true }).click({ timeout: 30000 });
  await page.getByRole("tab", { name: "Juntas" }).click();
  await page.getByRole("button", { name: /Revisión semanal/ }).click({ timeout: 20000 });
  await page.getByRole("tab", { name: "Pendientes" }).click();
  const panel = page.getByRole("region", { name: "Pendientes" });
  await panel.getByRole("button", { name: "Obtener pendientes" }).click({ timeout: 20000 });
  const card = panel.getByRole("article", { name: "Mandar el presupuesto" });
  await card.waitFor({ timeout: 60000 });
  await card.getByRole("button", { name: "Enviar a Jira" }).click();
  await card.getByText("PROJ-1 · Jira").waitFor({ timeout: 60000 });
  const issue = await backend.call("jira_call", {
    request: { operation: "issue", cloudId: "cloud-1", issueKey: "PROJ-1" },
    identity: status.identity,
  });
  assert.equal(issue.ok, true, JSON.stringify(issue));
  assert.equal(issue.value.fields.summary, "Mandar el presupuesto");
  assert.deepEqual(problems, []);
});

test("a connection whose refresh token died says so and offers Reconectar", { skip }, async () => {
  // The vendor forgets every refresh token (the user revoked the app there).
  await jira.forgetRefresh();
  await page.keyboard.press("Control+,");
  await page.getByRole("button", { name: "Herramientas", exact: true }).click({ timeout: 10000 });
  await page.getByText(/se renueva solo/).waitFor({ timeout: 20000 });
  await page.getByRole("button", { name: "Probar", exact: true }).click({ timeout: 20000 });
  const alert = page.getByRole("alert").filter({ hasText: "venció; vuelve a conectarla" });
  await alert.waitFor({ timeout: 60000 });
  await alert.getByRole("button", { name: "Reconectar" }).waitFor({ timeout: 5000 });
  // The card no longer says it renews itself.
  await page.getByText(/se renueva solo/).waitFor({ state: "detached", timeout: 20000 });
  const oauth = await backend.call("mcp_oauth_status", { server: "atlassian", identity: status.identity });
  assert.equal(oauth.value.renewable, false);
  assert.deepEqual(problems, []);
});
