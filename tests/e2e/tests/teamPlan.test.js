// A thread bound to an agent team, in Chromium through savrun-bridge with the
// fake Claude first on PATH: a request is planned by the team's director,
// whose plan shows as a card; «Ejecutar plan» runs the two workers one after
// another and the thread ends with the plan's closing line. The steps and
// the runs are checked in the backend's tables.
import assert from "node:assert/strict";
import { existsSync, mkdtempSync } from "node:fs";
import { dirname, join } from "node:path";
import { writeFileSync } from "node:fs";
import { after, before, test } from "node:test";
import { insertRow, selectRows, signUpAndConfirm, skipWithoutBackend, startBackendAndBridge } from "./backend.js";
import { openMainScreens } from "./browser.js";
import { uiModule } from "./uiModule.js";

const FAKES = join(dirname(process.env.SAVRUN_BRIDGE_BIN ?? "."), "tests");
const fake = (name) => join(FAKES, `fake_${name}`);
const skip = skipWithoutBackend || (!existsSync(fake("claude")) && "needs the fake fake_claude built beside savrun-bridge");

/** The team's stored contract and digest, made by the front end's own import of the test bundle. */
const teamContract = async () => (await uiModule("teams/testing/teamContract.ts")).storedContract();

const claudeResult = (text) => JSON.stringify({ type: "result", is_error: false, result: text, session_id: "ses-equipo" });
const PLAN = {
  tasks: [
    { id: "revisar", worker: "codigo", input: { tarea: "Revisa el login" }, depends_on: ["leer"] },
    { id: "leer", worker: "codigo", input: { tarea: "Lee el login" } },
  ],
};
const CLAUDE = {
  version: "2.0.0 (Claude Code)",
  runs: [
    { out: [claudeResult(`Este es el plan.\n\`\`\`json\n${JSON.stringify(PLAN)}\n\`\`\``)] },
    { out: [claudeResult('Leí el login.\n```json\n{"resumen": "login leído"}\n```')] },
    { out: [claudeResult('Revisé el login.\n```json\n{"resumen": "login revisado"}\n```')] },
  ],
};

let backend;
let context;
let page;
let problems = [];
let status;
let thread;
const calls = [];

const rows = (table, query) => selectRows(backend, status, table, query);

before(async () => {
  if (skip) return;
  const folder = mkdtempSync(join(process.env.SAVRUN_E2E_WORK ?? "/tmp", "equipo-"));
  backend = await startBackendAndBridge("teamplan", { links: { claude: fake("claude") } });
  writeFileSync(join(backend.home, ".local", "bin", "claude.json"), JSON.stringify(CLAUDE));
  status = await signUpAndConfirm(backend);
  const project = await insertRow(backend, status, "savrun_projects", { name: "Equipo", path: folder, device_id: status.device.id, brief: "" });
  const { contract, digest } = await teamContract();
  const team = await insertRow(backend, status, "savrun_agent_teams", { dornell_id: "equipo-web", name: "Equipo web" });
  const version = await insertRow(backend, status, "savrun_agent_team_versions", { team_id: team.id, contract, digest });
  const activated = await backend.call("db_request", {
    req: { identity: status.identity, method: "POST", table: "rpc/savrun_activate_team_version", body: { team: team.id, version: version.id } },
  });
  assert.equal(activated.ok, true, JSON.stringify(activated));
  thread = await insertRow(backend, status, "savrun_threads", { project_id: project.id, title: "Nuevo hilo", agent_team_id: team.id });
  ({ context, page, problems } = await openMainScreens(backend.bridge.address, status.user.id, { calls }));
});

after(async () => {
  await context?.close();
  backend?.stop();
});

test("a team thread plans with the director and runs the plan from its card", { skip }, async () => {
  await page.getByRole("button", { name: "Equipo", exact: true }).click({ timeout: 30000 });
  await page.locator("button.thread-open").first().click({ timeout: 10000 });
  // The agents' sign-in state is held before the request is sent.
  for (let i = 0; i < 100 && !calls.includes("agent_auth"); i++) await page.waitForTimeout(100);
  await page.waitForTimeout(500);
  const box = page.getByRole("textbox", { name: "Mensaje" });
  await box.waitFor({ timeout: 20000 });
  await box.fill("Arregla el login");
  await box.press("Enter");

  const card = page.locator('.director-card[data-tipo="plan"]');
  await card.getByText("Plan del director · Validado · 2 tareas en orden de ejecución").waitFor({ timeout: 60000 });
  assert.deepEqual(await card.locator(".director-task-id").allTextContents(), ["leer", "revisar"]);
  assert.equal((await rows("savrun_subtasks", `select=id&thread_id=eq.${thread.id}`)).length, 0);

  await card.getByRole("button", { name: "Ejecutar plan" }).click();
  await page
    .getByText("Plan terminado · «Equipo web» v1 · 2 de 2 tareas hechas. Revisa los cambios del hilo antes de seguir.")
    .waitFor({ timeout: 60000 })
    .catch(async (e) => {
      console.log(JSON.stringify(await rows("savrun_messages", `select=kind,agent,content,meta&thread_id=eq.${thread.id}&order=created_at.asc`), null, 1));
      console.log(JSON.stringify(problems), calls.slice(-30));
      throw e;
    });
  await card.getByText("Plan terminado · 2 de 2 hechas").waitFor({ timeout: 20000 });

  const [message] = await rows("savrun_messages", `select=id&thread_id=eq.${thread.id}&meta->director->>tipo=eq.plan`);
  const steps = await rows("savrun_subtasks", `select=*&thread_id=eq.${thread.id}&order=position.asc`);
  assert.deepEqual(
    steps.map((s) => [s.local_id, s.position, s.status, s.done_by, s.kind, s.plan_id]),
    [
      ["leer", 0, "done", "claude", "equipo", message.id],
      ["revisar", 1, "done", "claude", "equipo", message.id],
    ],
  );
  assert.equal(steps[1].handoff, "- Hecho: Revisé el login.");
  const runs = await rows("savrun_runs", `select=subtask_id,agent,ok&thread_id=eq.${thread.id}&order=created_at.asc`);
  assert.deepEqual(
    runs.map((r) => [r.subtask_id, r.agent, r.ok]),
    [
      [null, "claude", true],
      [steps[0].id, "claude", true],
      [steps[1].id, "claude", true],
    ],
  );
  assert.deepEqual(problems, []);
});
