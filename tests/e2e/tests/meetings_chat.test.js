// A saved meeting's chat and summary in Chromium through savrun-bridge, with
// the fake Claude first on PATH: a transcript line cited in the chat goes
// with the question, the agent's answer shows under it, and the summary
// button writes a summary that the "Resumen" tab shows. Both runs reach
// run_agent without edits and without terminal, and their messages are kept
// in the meeting's thread in the backend.
import assert from "node:assert/strict";
import { existsSync, mkdtempSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { after, before, test } from "node:test";
import { selectRows, signUpAndConfirm, skipWithoutBackend, startBackendAndBridge } from "./backend.js";
import { openMainScreens } from "./browser.js";
import { lineaDeAna, plantSavedMeeting } from "./savedMeeting.js";

const FAKES = join(dirname(process.env.SAVRUN_BRIDGE_BIN ?? "."), "tests");
const fake = (name) => join(FAKES, `fake_${name}`);
const skip = skipWithoutBackend || (!existsSync(fake("claude")) && "needs the fake fake_claude built beside savrun-bridge");

const claudeResult = (text) => JSON.stringify({ type: "result", is_error: false, result: text, session_id: "ses-junta" });
const RESPUESTA = "Luis revisa el login antes del lunes.";
const RESUMEN = "## Resumen ejecutivo\n- Lanzamiento el lunes [00:05]";
const CLAUDE = {
  version: "2.0.0 (Claude Code)",
  runs: [{ out: [claudeResult(RESPUESTA)] }, { out: [claudeResult(RESUMEN)] }],
};
const TRANSCRIPT = [
  lineaDeAna(0, 5, 8, "Lanzamos el lunes"),
  lineaDeAna(1, 70, 74, "Luis revisa el login"),
];

let backend;
let context;
let page;
let problems = [];
let status;
const runs = [];

before(async () => {
  if (skip) return;
  const folder = mkdtempSync(join(process.env.SAVRUN_E2E_WORK ?? "/tmp", "junta-chat-"));
  backend = await startBackendAndBridge("juntaschat", { links: { claude: fake("claude") } });
  writeFileSync(join(backend.home, ".local", "bin", "claude.json"), JSON.stringify(CLAUDE));
  status = await signUpAndConfirm(backend);
  await plantSavedMeeting(backend, status, { folder, transcript: TRANSCRIPT, chatKey: "1767607200-abcdef01" });
  ({ context, page, problems } = await openMainScreens(backend.bridge.address, status.user.id));
  page.on("request", (r) => {
    if (new URL(r.url()).pathname === "/ipc/run_agent") runs.push(JSON.parse(r.postData() ?? "{}").req);
  });
  await page.getByRole("button", { name: "Tienda", exact: true }).click({ timeout: 30000 });
  await page.getByRole("tab", { name: "Juntas" }).click();
});

after(async () => {
  await context?.close();
  backend?.stop();
});

test("a cited line goes to the chat's agent and a summary shows in its tab", { skip }, async () => {
  await page.getByRole("button", { name: /Revisión semanal/ }).click({ timeout: 20000 });
  const linea = page.locator("[data-linea]").filter({ hasText: "Luis revisa el login" });
  await linea.hover();
  await linea.getByRole("button", { name: "Citar en el chat" }).click();
  await page.getByText("Conversa sobre esta junta").waitFor({ timeout: 20000 });

  // The settings' default agent (Codex) is not here: Claude is chosen, for the summary too.
  await page.getByRole("combobox", { name: "Hablar con" }).selectOption("claude");
  const caja = page.getByPlaceholder("Pregunta sobre la junta…");
  await caja.fill("¿Quién revisa el login?");
  await caja.press("Enter");
  await page
    .locator(".juntas-mensaje.agent")
    .filter({ hasText: RESPUESTA })
    .waitFor({ timeout: 60000 })
    .catch(async (e) => {
      console.log(await page.locator(".juntas-lateral").innerText(), JSON.stringify(runs), JSON.stringify(problems));
      throw e;
    });

  await page.getByRole("button", { name: "Generar resumen" }).click();
  const resumen = page.getByRole("region", { name: "Resumen" });
  await resumen.getByRole("heading", { name: "Resumen ejecutivo" }).waitFor({ timeout: 60000 });
  await page.getByRole("button", { name: "Ver resumen" }).waitFor();

  assert.equal(runs.length, 2);
  for (const req of runs) {
    assert.equal(req.agent, "claude");
    assert.equal(req.allowEdits, false);
    assert.equal(req.terminal, "none");
    assert.deepEqual(req.mcpServers, []);
  }
  assert.match(runs[0].prompt, /"texto":"Luis revisa el login"/);

  const threads = await selectRows(backend, status, "savrun_threads", "select=id,title");
  assert.deepEqual(threads.map((t) => t.title), ["Junta · Revisión semanal"]);
  const messages = await selectRows(backend, status, "savrun_messages", `select=kind,agent,content,meta&thread_id=eq.${threads[0].id}&order=created_at.asc`);
  assert.deepEqual(
    messages.map((m) => [m.kind, m.agent, m.content]),
    [
      ["user", null, "> [01:10] Ana: Luis revisa el login\n\n¿Quién revisa el login?"],
      ["agent", "claude", RESPUESTA],
      ["user", null, "Genera un resumen de la transcripción completa de esta junta."],
      ["agent", "claude", RESUMEN],
    ],
  );
  assert.equal(messages[3].meta.juntaResumen.key, "1767607200-abcdef01");
  assert.deepEqual(problems, []);
});
