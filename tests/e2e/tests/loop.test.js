// The request loop as a user meets it, in Chromium through savrun-bridge
// with the fake Claude and Codex first on PATH: a signed-out Claude is
// refused before anything runs; signed in, a request typed in a thread is
// planned by Claude and done by Codex, whose output shows in the thread and
// whose change lands as a commit on a branch of its own; a request of a
// second thread of the same project waits in its queue while the first one
// runs. The thread is photographed at three window sizes
// (test-results/artifacts), and no control of it overlaps another or is cut.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { after, before, test } from "node:test";
import { insertRow, signUpAndConfirm, skipWithoutBackend, startBackendAndBridge } from "./backend.js";
import { openMainScreens, steadyBox } from "./browser.js";

const FAKES = join(dirname(process.env.SAVRUN_BRIDGE_BIN ?? "."), "tests");
const fake = (name) => join(FAKES, `fake_${name}`);
const skip = skipWithoutBackend || (!existsSync(fake("claude")) && "needs the fakes fake_claude and fake_codex built beside savrun-bridge");
const ARTIFACTS = join(dirname(fileURLToPath(import.meta.url)), "..", "test-results", "artifacts");

const PLAN = {
  resumen: "Agregar un saludo",
  rama: "feat/saludo",
  subtareas: [
    {
      id: "t1",
      titulo: "Crear saludo.txt",
      tipo: "backend",
      agente: "codex",
      motivo: "cambio pequeño",
      esfuerzo: "low",
      depende_de: [],
      editar: true,
      instrucciones: "Crea saludo.txt con un saludo.",
    },
  ],
};
const claudeResult = (text) => JSON.stringify({ type: "result", is_error: false, result: text, session_id: "ses-plan" });
const SIGNED_OUT = { version: "2.0.0 (Claude Code)", status: { out: JSON.stringify({ loggedIn: false }) } };
const PLANNER = { version: "2.0.0 (Claude Code)", runs: [{ out: [claudeResult(`Plan listo.\n\`\`\`json\n${JSON.stringify(PLAN)}\n\`\`\``)] }] };
const CODEX = {
  version: "codex-cli 0.50.0",
  runs: [
    {
      files: { "saludo.txt": "hola\n" },
      out: [
        JSON.stringify({ type: "thread.started", thread_id: "ses-codex" }),
        JSON.stringify({ type: "item.completed", item: { id: "i1", type: "agent_message", text: "Listo: agregué saludo.txt con un saludo." } }),
        JSON.stringify({ type: "turn.completed", usage: { input_tokens: 10, cached_input_tokens: 0, output_tokens: 5 } }),
      ],
    },
  ],
};

let backend;
let context;
let page;
let problems = [];
let repo;
let bin;
let status;
let project;
const calls = [];
const answered = [];

const git = (...args) =>
  execFileSync("git", ["-c", "user.name=Prueba", "-c", "user.email=prueba@example.test", ...args], { cwd: repo, stdio: "pipe" }).toString();
const script = (name, value) => writeFileSync(join(bin, `${name}.json`), JSON.stringify(value));

before(async () => {
  if (skip) return;
  repo = mkdtempSync(join(process.env.SAVRUN_E2E_WORK ?? "/tmp", "bucle-"));
  git("init", "-q", "-b", "main");
  // The application commits as the repository's own author.
  git("config", "user.name", "Prueba");
  git("config", "user.email", "prueba@example.test");
  writeFileSync(join(repo, "LEEME.md"), "# Bucle\n");
  git("add", "LEEME.md");
  git("commit", "-q", "-m", "inicio");

  backend = await startBackendAndBridge("loop", { links: { claude: fake("claude"), codex: fake("codex") } });
  bin = join(backend.home, ".local", "bin");
  script("claude", SIGNED_OUT);
  script("codex", CODEX);
  status = await signUpAndConfirm(backend);
  project = await insertRow(backend, status, "savrun_projects", { name: "Bucle", path: repo, device_id: status.device.id, brief: "" });
  await insertRow(backend, status, "savrun_threads", { project_id: project.id, title: "Nuevo hilo" });
  ({ context, page, problems } = await openMainScreens(backend.bridge.address, status.user.id, { calls, answered }));
});

after(async () => {
  await context?.close();
  backend?.stop();
});

async function openThread() {
  await page.getByRole("button", { name: "Bucle", exact: true }).click({ timeout: 30000 });
  await page.locator("button.thread-open").first().click({ timeout: 10000 });
}

async function send(text) {
  const box = page.getByRole("textbox", { name: "Mensaje" });
  await box.waitFor({ timeout: 20000 });
  await box.fill(text);
  await box.press("Enter");
}

test("a signed-out Claude named in a request is refused before anything runs", { skip }, async () => {
  await openThread();
  // The held sign-in state says signed out.
  const count = (list) => list.filter((c) => c === "agent_auth").length;
  const read = () => count(calls) > 0 && count(answered) >= count(calls);
  for (let i = 0; i < 300 && !read(); i++) await page.waitForTimeout(100);
  assert.equal(read(), true, "the sign-in states were read");
  await page.waitForTimeout(200);
  await send("@claude revisa el saludo");
  await page.getByText("Claude no se lanzó: su CLI no tiene sesión. Conéctalo con tu suscripción en Agentes.").waitFor({ timeout: 20000 });
  assert.equal(calls.includes("run_agent"), false);
  assert.deepEqual(problems, []);
});

test("a request is planned by Claude, done by Codex and committed on its branch", { skip }, async () => {
  script("claude", PLANNER);
  // The application reads the sign-in state afresh; the page then starts over.
  const fresh = await backend.call("agent_auth", { agent: "claude", force: true, identity: status.identity });
  assert.equal(fresh.ok, true, JSON.stringify(fresh));
  await page.reload();
  await page.getByRole("button", { name: "Buscar" }).waitFor({ timeout: 30000 });
  await openThread();
  // Edits go ahead without asking in this thread. The thread's header, its
  // team choice and its messages arrive after it opens and move the composer
  // down: the mode is chosen once its button holds still.
  const mode = page.getByRole("button", { name: "Pedir permiso", exact: true });
  await steadyBox(mode);
  await mode.click({ timeout: 20000 });
  await page.getByRole("dialog", { name: "Permisos de los agentes" }).getByRole("button", { name: /^Aceptar ediciones/ }).click({ timeout: 20000 });
  await page.getByRole("button", { name: "Aceptar ediciones", exact: true }).waitFor({ timeout: 20000 });
  await send("crea una rama y agrega un saludo");

  await page.getByText("Listo: agregué saludo.txt con un saludo.").first().waitFor({ timeout: 60000 });
  // The branch opens first, the commit lands on it afterwards.
  const committed = () => {
    try {
      return git("log", "--format=", "--name-only", "main..feat/saludo");
    } catch {
      return "";
    }
  };
  for (let i = 0; i < 150 && !/^saludo\.txt$/m.test(committed()); i++) await page.waitForTimeout(200);
  assert.match(committed(), /^saludo\.txt$/m);
  // The header, the window's title and the sidebar take the request's title.
  await page.locator(".titlebar-text", { hasText: "crea una rama y agrega un saludo" }).waitFor({ timeout: 20000 });
  await page.locator("button.thread-open", { hasText: "crea una rama y agrega un saludo" }).waitFor({ timeout: 20000 });
  await page.locator(".thread-head h2", { hasText: "crea una rama y agrega un saludo" }).waitFor({ timeout: 20000 });
  await page.getByRole("list", { name: "Cambios de este hilo" }).getByText("saludo.txt").first().waitFor({ timeout: 30000 });
  assert.equal(calls.filter((c) => c === "run_agent").length >= 2, true, "the planner and the subtask ran");
  assert.deepEqual(problems, []);
});

test("in a project without a team, a second thread's request waits in its queue while the first one runs", { skip }, async () => {
  const codexAnswer = (text) => [
    JSON.stringify({ type: "thread.started", thread_id: "ses-espera" }),
    JSON.stringify({ type: "item.completed", item: { id: "i1", type: "agent_message", text } }),
    JSON.stringify({ type: "turn.completed", usage: { input_tokens: 10, cached_input_tokens: 0, output_tokens: 5 } }),
  ];
  // Every run from here on takes a while, so that the first one is still working when the second is sent.
  script("codex", { version: CODEX.version, runs: [{ sleep_ms: 6000, out: codexAnswer("Revisado sin prisa.") }] });
  await insertRow(backend, status, "savrun_threads", { project_id: project.id, title: "Segundo hilo" });
  await page.reload();
  await page.getByRole("button", { name: "Buscar" }).waitFor({ timeout: 30000 });
  await page.getByRole("button", { name: "Bucle", exact: true }).click({ timeout: 30000 });
  await page.locator("button.thread-open", { hasText: "crea una rama y agrega un saludo" }).click({ timeout: 10000 });
  await send("@codex revisa el saludo");
  await page.getByRole("button", { name: "Detener (Esc)" }).waitFor({ timeout: 20000 });

  await page.locator("button.thread-open", { hasText: "Segundo hilo" }).click({ timeout: 10000 });
  await send("@codex revisa también el LEEME");
  await page.getByText("En cola en este hilo · 1").waitFor({ timeout: 20000 });
  await page.getByText("revisa también el LEEME").first().waitFor({ timeout: 5000 });
  await page.getByText(/Trabajando en «crea una rama y agrega un saludo»/).waitFor({ timeout: 10000 });
  // Once the first run ends, the waiting request takes its turn and is answered here.
  await page.getByText("En cola en este hilo").waitFor({ state: "detached", timeout: 60000 });
  await page.getByText("Revisado sin prisa.").first().waitFor({ timeout: 60000 });
  assert.deepEqual(problems, []);
});

test("the thread fits the window at three sizes, no control overlapping another or cut", { skip }, async () => {
  mkdirSync(ARTIFACTS, { recursive: true });
  for (const [width, height] of [
    [1024, 700],
    [1280, 800],
    [2560, 1440],
  ]) {
    await page.setViewportSize({ width, height });
    await page.waitForTimeout(300);
    await page.screenshot({ path: join(ARTIFACTS, `hilo-${width}x${height}.png`) });
    const faults = await page.evaluate(() => {
      const visible = (el) => {
        const r = el.getBoundingClientRect();
        return r.width > 0 && r.height > 0 && getComputedStyle(el).visibility !== "hidden";
      };
      const controls = [...document.querySelectorAll(".frame-content button, .frame-content select, .frame-content textarea")].filter(visible);
      const out = [];
      const name = (el) => el.getAttribute("aria-label") || el.textContent.trim().slice(0, 40) || el.tagName;
      for (const el of controls) {
        if (el.tagName === "BUTTON" && el.scrollWidth > el.clientWidth + 1) out.push(`cut: ${name(el)}`);
        const r = el.getBoundingClientRect();
        if (r.right > window.innerWidth + 1) out.push(`outside: ${name(el)}`);
      }
      for (let i = 0; i < controls.length; i++) {
        for (let j = i + 1; j < controls.length; j++) {
          const a = controls[i];
          const b = controls[j];
          if (a.contains(b) || b.contains(a)) continue;
          const p = a.getBoundingClientRect();
          const q = b.getBoundingClientRect();
          const overlapX = Math.min(p.right, q.right) - Math.max(p.left, q.left);
          const overlapY = Math.min(p.bottom, q.bottom) - Math.max(p.top, q.top);
          if (overlapX > 1 && overlapY > 1) out.push(`overlap: ${name(a)} / ${name(b)}`);
        }
      }
      return out;
    });
    assert.deepEqual(faults, [], `${width}×${height}`);
  }
  assert.deepEqual(problems, []);
});
