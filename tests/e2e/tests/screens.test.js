// The screens a new user meets, at a small, a common and a large window size
// (1024×700, 1280×800, 2560×1440), in Chromium through savrun-bridge: the
// set-up screen and its floating card, the "Agregar agente" dialog, a saved
// meeting's view with a long transcript, and a team plan card whose task has
// a long input and whose worker answered one long JSON line. Each is kept as
// a screenshot in test-results/artifacts and checked for a page wider than
// its window, controls outside the window, cut by their container or with a
// cut label, and controls that overlap or are covered.
import assert from "node:assert/strict";
import { existsSync, mkdirSync, mkdtempSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { after, before, test } from "node:test";
import {
  insertLongThread,
  insertRow,
  signUpAndConfirm,
  skipWithoutBackend,
  startBackendAndBridge,
  startBridgeWithAgentFakes,
} from "./backend.js";
import { openBrowser, openMainScreens } from "./browser.js";
import { lineaDeAna, plantSavedMeeting } from "./savedMeeting.js";
import { uiModule } from "./uiModule.js";

const ARTIFACTS = join(dirname(fileURLToPath(import.meta.url)), "..", "test-results", "artifacts");
const FAKES = join(dirname(process.env.SAVRUN_BRIDGE_BIN ?? "."), "tests");
const fake = (name) => join(FAKES, `fake_${name}`);
const skip =
  skipWithoutBackend ||
  (!["claude", "codex", "npm", "graphify"].every((f) => existsSync(fake(f))) &&
    "needs the fakes fake_claude, fake_codex, fake_npm and fake_graphify built beside savrun-bridge");

const SIZES = [
  [1024, 700],
  [1280, 800],
  [2560, 1440],
];

/**
 * What is wrong with the layout of `root` (a selector; the whole page
 * without one): each problem as a sentence naming the control. Judged
 * from the elements' boxes against the window, their clipping containers
 * and each other.
 */
function layoutProblems(page, root) {
  return page.evaluate((selector) => {
    const problems = [];
    const W = window.innerWidth;
    const H = window.innerHeight;
    const page = document.documentElement;
    if (page.scrollWidth > W) problems.push(`la página mide ${page.scrollWidth} px en una ventana de ${W} px`);
    const base = selector ? document.querySelector(selector) : document.body;
    if (!base) return [`no hay ${selector}`];
    const label = (el) =>
      (el.getAttribute("aria-label") || el.textContent || el.getAttribute("placeholder") || el.tagName).replace(/\s+/g, " ").trim().slice(0, 50);
    const shown = (el) => {
      const box = el.getBoundingClientRect();
      if (box.width < 4 || box.height < 4) return false;
      for (let p = el; p; p = p.parentElement) {
        const cs = getComputedStyle(p);
        if (cs.visibility === "hidden" || cs.display === "none" || Number(cs.opacity) === 0) return false;
      }
      return el.closest("[inert]") === null;
    };
    // The part of the window the element's scrolling or clipping containers
    // let through; a fixed box (a dialog's shade) escapes those above it.
    const clip = (el) => {
      const r = { left: 0, top: 0, right: W, bottom: H, x: false };
      for (let n = el; n && n !== document.body; n = n.parentElement) {
        if (getComputedStyle(n).position === "fixed") break;
        const p = n.parentElement;
        if (!p || p === document.body) break;
        const cs = getComputedStyle(p);
        const clipsX = cs.overflowX !== "visible";
        const clipsY = cs.overflowY !== "visible";
        if (!clipsX && !clipsY) continue;
        const b = p.getBoundingClientRect();
        if (clipsX) {
          r.left = Math.max(r.left, b.left);
          r.right = Math.min(r.right, b.right);
          if (p.scrollWidth > p.clientWidth + 1) r.x = true;
        }
        if (clipsY) {
          r.top = Math.max(r.top, b.top);
          r.bottom = Math.min(r.bottom, b.bottom);
        }
      }
      return r;
    };
    const controls = [...base.querySelectorAll('button, input, select, textarea, [role="tab"], a[href], summary')].filter(shown);
    const whole = [];
    for (const el of controls) {
      const b = el.getBoundingClientRect();
      const name = label(el);
      if (b.left < -1 || b.right > W + 1) {
        problems.push(`«${name}» sale de la ventana (${Math.round(b.left)}…${Math.round(b.right)} de ${W} px)`);
        continue;
      }
      const c = clip(el);
      const seenX = b.right > c.left && b.left < c.right;
      const seenY = b.bottom > c.top && b.top < c.bottom;
      if (!seenX || !seenY) continue; // scrolled out of sight in its container
      if (b.left < c.left - 1 || b.right > c.right + 1) {
        problems.push(`«${name}» queda cortado por su contenedor${c.x ? " (que se desplaza de lado)" : ""}`);
        continue;
      }
      if (b.top < c.top - 1 || b.bottom > c.bottom + 1) continue; // partly scrolled: fine
      const tag = el.tagName;
      if ((tag === "BUTTON" || el.getAttribute("role") === "tab") && el.scrollWidth > el.clientWidth + 1 && !el.title)
        problems.push(`la etiqueta de «${name}» no cabe (${el.scrollWidth} de ${el.clientWidth} px)`);
      whole.push([el, b, name]);
    }
    for (const [el, b, name] of whole) {
      const x = Math.min(Math.max(b.left + b.width / 2, 0), W - 1);
      const y = Math.min(Math.max(b.top + b.height / 2, 0), H - 1);
      const hit = document.elementFromPoint(x, y);
      // Content scrolling under a sticky footer or header is scrolled out of sight, not covered.
      let sticky = false;
      for (let p = hit; p && !sticky; p = p.parentElement) sticky = getComputedStyle(p).position === "sticky" && !p.contains(el);
      if (sticky) continue;
      if (hit && hit !== el && !el.contains(hit) && !hit.contains(el) && !(el.labels && [...el.labels].some((l) => l.contains(hit))))
        problems.push(`«${name}» está tapado por «${label(hit)}» (${hit.tagName.toLowerCase()}.${hit.className})`);
    }
    for (let i = 0; i < whole.length; i++)
      for (let j = i + 1; j < whole.length; j++) {
        const [a, ab, an] = whole[i];
        const [b, bb, bn] = whole[j];
        if (a.contains(b) || b.contains(a)) continue;
        const w = Math.min(ab.right, bb.right) - Math.max(ab.left, bb.left);
        const h = Math.min(ab.bottom, bb.bottom) - Math.max(ab.top, bb.top);
        if (w > 2 && h > 2) problems.push(`«${an}» y «${bn}» se enciman (${Math.round(w)}×${Math.round(h)} px)`);
      }
    return problems;
  }, root ?? null);
}

/**
 * Screenshots `page` at every size as `<name>-<w>x<h>.png` and checks `root`
 * at each; `ready` waits for what must show, `check` answers more problems
 * of one size (texts).
 */
async function atEverySize(page, name, root, ready, check = async () => []) {
  mkdirSync(ARTIFACTS, { recursive: true });
  const found = {};
  for (const [width, height] of SIZES) {
    await page.setViewportSize({ width, height });
    await ready();
    await page.waitForTimeout(300);
    await page.screenshot({ path: join(ARTIFACTS, `${name}-${width}x${height}.png`) });
    const problems = [...(await layoutProblems(page, root)), ...(await check({ width, height }))];
    if (problems.length > 0) found[`${width}x${height}`] = problems;
  }
  assert.deepEqual(found, {}, `${name}: ${JSON.stringify(found, null, 1)}`);
}

const claudeResult = (text) => JSON.stringify({ type: "result", is_error: false, result: text, session_id: "ses-pantallas" });
// A task's input of twenty lines, and a worker's answer that is one long JSON line.
const TAREA = Array.from({ length: 20 }, (_, i) => `${i + 1}. Revisa el paso ${i + 1} del inicio de sesión y anota lo que falte.`).join("\n");
const PLAN = { tasks: [{ id: "revisar", worker: "codigo", input: { tarea: TAREA, prioridad: 2, urgente: true } }] };
const RESULTADO = JSON.stringify({
  resumen: "login revisado",
  archivos: Array.from({ length: 12 }, (_, i) => `src/autenticacion/pantallas/inicio-de-sesion/paso-${i + 1}/validaciones.ts`),
});
const CLAUDE = {
  version: "2.0.0 (Claude Code)",
  runs: [{ out: [claudeResult(`Este es el plan.\n\`\`\`json\n${JSON.stringify(PLAN)}\n\`\`\``)] }, { out: [claudeResult(RESULTADO)] }],
};
const TRANSCRIPT = Array.from({ length: 40 }, (_, i) =>
  lineaDeAna(i, i * 9, i * 9 + 8, `Punto ${i + 1}: revisamos cómo queda la entrega de la semana, quién prueba el inicio de sesión en el teléfono y qué falta para publicar la versión nueva sin sorpresas.`),
);

let backend;
let status;
const contexts = [];

before(async () => {
  if (skip) return;
  backend = await startBackendAndBridge("screens", {
    links: { claude: fake("claude"), npm: fake("npm"), codex: fake("codex"), graphify: fake("graphify"), "graphify-mcp": fake("graphify") },
  });
  writeFileSync(join(backend.home, ".local", "bin", "claude.json"), JSON.stringify(CLAUDE));
  status = await signUpAndConfirm(backend);
});

after(async () => {
  for (const context of contexts) await context.close();
  backend?.stop();
});

test("the set-up screen and its floating card: counts and words agree, nothing is cut or covered", { skip }, async () => {
  const context = await openBrowser();
  contexts.push(context);
  const page = await context.newPage();
  const problems = [];
  page.on("pageerror", (err) => problems.push(`page error: ${err.message}`));
  await page.goto(backend.bridge.address);
  await page.getByRole("heading", { name: "Preparando tu entorno" }).waitFor({ timeout: 30000 });
  await page.waitForFunction(() => !document.querySelector(".gate-actions .btn-primary")?.hasAttribute("disabled"), null, { timeout: 60000 });
  // Antigravity is installed by hand here: it is counted apart, so the count agrees with "Todo preparado".
  await page.getByText("Todo preparado").waitFor();
  assert.equal(await page.locator(".setup-summary > span").first().textContent(), "3 de 3 listos");
  await atEverySize(page, "preparacion", ".setup-screen", () => page.getByText("Todo preparado").waitFor());

  await page.getByRole("button", { name: "Seguir en segundo plano" }).click();
  const card = page.getByRole("complementary", { name: "Preparación de agentes" });
  await card.waitFor({ timeout: 20000 });
  assert.equal(await card.getByText("3 de 4 listos").count(), 0);
  await atEverySize(page, "tarjeta-de-preparacion", ".setup-card", () => card.waitFor());
  // The card waits while the settings show, never covering them.
  await page.keyboard.press("Control+,");
  await page.getByRole("navigation", { name: "Secciones de ajustes" }).waitFor({ timeout: 20000 });
  assert.equal(await card.count(), 0);
  assert.deepEqual(problems, []);
});

test("the Agregar agente dialog fits every window, scrolls inside and decodes its rows", { skip }, async () => {
  const { context, page, problems } = await openMainScreens(backend.bridge.address, status.user.id);
  contexts.push(context);
  await page.keyboard.press("Control+,");
  await page.getByRole("button", { name: "Agentes y modelos" }).click({ timeout: 20000 });
  await page.getByRole("button", { name: "Agregar agente" }).click({ timeout: 20000 });
  const dialog = page.getByRole("dialog", { name: "Agregar agente" });
  await dialog.waitFor({ timeout: 10000 });
  const text = await dialog.textContent();
  assert.doesNotMatch(text, /\[[A-Z_]+\]|Windows/);
  for (const name of ["OpenCode", "Mistral Vibe", "Muse Code"]) {
    const row = dialog.locator("label.add-entry").filter({ hasText: name });
    assert.equal(await row.getByRole("radio").isDisabled(), true, name);
    assert.match(await row.textContent(), /no está disponible para este sistema/, name);
  }
  await atEverySize(
    page,
    "agregar-agente",
    '[role="dialog"]',
    () => dialog.waitFor(),
    async ({ height }) => {
      const problems = [];
      const box = await dialog.boundingBox();
      if (box.y < 0 || box.y + box.height > height) problems.push(`el diálogo mide ${Math.round(box.height)} px en ${height} px`);
      // Its buttons are in sight without scrolling the dialog.
      for (const name of ["Cancelar", "Siguiente"]) {
        const b = await dialog.getByRole("button", { name }).boundingBox();
        if (!b || b.y < box.y || b.y + b.height > box.y + box.height + 1) problems.push(`«${name}» fuera del diálogo`);
      }
      return problems;
    },
  );
  await page.keyboard.press("Escape");
  await dialog.waitFor({ state: "detached", timeout: 5000 });
  assert.deepEqual(problems, []);
});

test("a saved meeting's view gives the transcript the main column at every size", { skip }, async () => {
  const folder = mkdtempSync(join(process.env.SAVRUN_E2E_WORK ?? "/tmp", "pantallas-junta-"));
  await plantSavedMeeting(backend, status, { folder, transcript: TRANSCRIPT, chatKey: "1767607200-abcdef02" });
  const { context, page, problems } = await openMainScreens(backend.bridge.address, status.user.id);
  contexts.push(context);
  await page.getByRole("button", { name: "Tienda", exact: true }).click({ timeout: 30000 });
  await page.getByRole("tab", { name: "Juntas" }).click();
  await page.getByRole("button", { name: /Revisión semanal/ }).click({ timeout: 20000 });
  const first = page.locator("[data-linea] .juntas-texto").first();
  await first.waitFor({ timeout: 20000 });
  await atEverySize(
    page,
    "junta",
    ".juntas-vista",
    () => first.waitFor(),
    async () => {
      const { width } = await first.boundingBox();
      return width >= 320 ? [] : [`el texto de la transcripción mide ${Math.round(width)} px`];
    },
  );
  assert.deepEqual(problems, []);
});

/**
 * What is wrong with the shown thread's frame at this size: its header and
 * composer outside the window, the header on more than one row, the title
 * without its full text as a tooltip when cut.
 */
function threadFrameProblems(page) {
  return page.evaluate(() => {
    const problems = [];
    const H = window.innerHeight;
    const W = window.innerWidth;
    const inside = (el, name) => {
      const b = el?.getBoundingClientRect();
      if (!b) return problems.push(`no hay ${name}`);
      if (b.top < -1 || b.bottom > H + 1 || b.left < -1 || b.right > W + 1) problems.push(`${name} queda fuera de la ventana (${Math.round(b.top)}…${Math.round(b.bottom)} de ${H} px)`);
    };
    const head = document.querySelector(".thread-head");
    inside(head, "el encabezado del hilo");
    inside(document.querySelector(".composer-box"), "el cuadro del mensaje");
    if (head) {
      const middles = [...head.children].filter((c) => c.getBoundingClientRect().width > 0).map((c) => { const b = c.getBoundingClientRect(); return (b.top + b.bottom) / 2; });
      if (Math.max(...middles) - Math.min(...middles) > 8) problems.push("el encabezado del hilo ocupa más de un renglón");
      const title = head.querySelector("h2");
      if (title && title.scrollWidth > title.clientWidth + 1 && title.title !== title.textContent) problems.push("el título cortado no lleva su texto completo como ayuda");
    }
    return problems;
  });
}

const LONG_TITLE = "Crea un archivo saludo.txt con un saludo amable y revisa que el README lo mencione también";

/** A project with a thread of thirty messages, opened in a fresh browser (at a text scale when asked). */
async function openLongThread(name, textScale) {
  const folder = mkdtempSync(join(process.env.SAVRUN_E2E_WORK ?? "/tmp", "pantallas-hilo-"));
  const project = await insertRow(backend, status, "savrun_projects", { name, path: folder, device_id: status.device.id, brief: "" });
  await insertLongThread(backend, status, project.id, LONG_TITLE);
  const opened = await openMainScreens(backend.bridge.address, status.user.id, { textScale });
  contexts.push(opened.context);
  await opened.page.locator("button.project-open", { hasText: name }).first().click({ timeout: 30000 });
  await opened.page.locator("button.thread-open").first().click({ timeout: 10000 });
  await opened.page.getByText(/^Mensaje 30:/).waitFor({ timeout: 30000 });
  return opened;
}

test("a thread of thirty messages keeps its one-row header and its composer in the window", { skip }, async () => {
  const { page, problems } = await openLongThread("Pantallas");
  mkdirSync(ARTIFACTS, { recursive: true });
  const found = {};
  for (const [width, height] of [
    [1024, 640],
    [1280, 800],
  ]) {
    await page.setViewportSize({ width, height });
    await page.waitForTimeout(400);
    await page.screenshot({ path: join(ARTIFACTS, `hilo-largo-${width}x${height}.png`) });
    const wrong = [...(await threadFrameProblems(page)), ...(await layoutProblems(page, ".thread-head"))];
    if (wrong.length > 0) found[`${width}x${height}`] = wrong;
  }
  assert.deepEqual(found, {}, JSON.stringify(found, null, 1));
  assert.deepEqual(problems, []);
});

test("at a system text size of 150 % every text grows once: the composer, project names and thread titles too", { skip }, async () => {
  const { page, problems } = await openLongThread("Texto grande", 1.5);
  await page.setViewportSize({ width: 1280, height: 800 });
  await page.waitForTimeout(400);
  await page.screenshot({ path: join(ARTIFACTS, "hilo-largo-texto-150-1280x800.png") });
  const sizes = await page.evaluate(() => {
    const px = (selector) => {
      const el = document.querySelector(selector);
      return el ? parseFloat(getComputedStyle(el).fontSize) : null;
    };
    return { body: px("body"), box: px(".composer-box"), project: px("button.project-open"), thread: px("button.thread-open") };
  });
  // The page's own sizes are pixels: the scale enlarges all of them once, so none may be set larger than the page's text by the system's font.
  for (const [what, size] of Object.entries(sizes)) assert.ok(size !== null && size <= sizes.body + 1, `${what}: ${size} px con el texto del cuerpo a ${sizes.body} px`);
  assert.deepEqual(await threadFrameProblems(page), []);
  assert.deepEqual(problems, []);
});

test("a team plan card with a long input and a worker's JSON line never widens the thread", { skip }, async () => {
  const folder = mkdtempSync(join(process.env.SAVRUN_E2E_WORK ?? "/tmp", "pantallas-equipo-"));
  const project = await insertRow(backend, status, "savrun_projects", { name: "Equipo", path: folder, device_id: status.device.id, brief: "" });
  const { contract, digest } = await (await uiModule("teams/testing/teamContract.ts")).storedContract();
  const team = await insertRow(backend, status, "savrun_agent_teams", { dornell_id: "equipo-web", name: "Equipo web" });
  const version = await insertRow(backend, status, "savrun_agent_team_versions", { team_id: team.id, contract, digest });
  const activated = await backend.call("db_request", {
    req: { identity: status.identity, method: "POST", table: "rpc/savrun_activate_team_version", body: { team: team.id, version: version.id } },
  });
  assert.equal(activated.ok, true, JSON.stringify(activated));
  await insertRow(backend, status, "savrun_threads", { project_id: project.id, title: "Nuevo hilo", agent_team_id: team.id });
  const calls = [];
  const { context, page, problems } = await openMainScreens(backend.bridge.address, status.user.id, { calls });
  contexts.push(context);
  await page.getByRole("button", { name: "Equipo", exact: true }).click({ timeout: 30000 });
  await page.locator("button.thread-open").first().click({ timeout: 10000 });
  for (let i = 0; i < 100 && !calls.includes("agent_auth"); i++) await page.waitForTimeout(100);
  await page.waitForTimeout(500);
  const box = page.getByRole("textbox", { name: "Mensaje" });
  await box.waitFor({ timeout: 20000 });
  await box.fill("Revisa el inicio de sesión");
  await box.press("Enter");
  const card = page.locator('.director-card[data-tipo="plan"]');
  await card.getByRole("button", { name: "Ejecutar plan" }).waitFor({ timeout: 60000 });
  // The input reads as text, folded: its first lines and a way to the rest.
  const input = await card.locator(".director-input").textContent();
  assert.match(input, /prioridad: 2/);
  assert.doesNotMatch(input, /20\. Revisa el paso 20/);
  await card.getByRole("button", { name: "Ver entrada completa · 22 líneas" }).waitFor();
  await card.getByRole("button", { name: "Ejecutar plan" }).click();
  await page.getByText(/Plan terminado · «Equipo web» v1/).waitFor({ timeout: 60000 });
  const answer = page.locator(".msg-agent .director-input").filter({ hasText: "resumen: login revisado" });
  await answer.waitFor({ timeout: 20000 });
  await atEverySize(
    page,
    "plan-de-equipo",
    ".thread-main",
    () => answer.waitFor(),
    async () => {
      const [scroll, client] = await page.locator(".thread-main").evaluate((el) => [el.scrollWidth, el.clientWidth]);
      return scroll <= client + 1 ? [] : [`el hilo mide ${scroll} px en ${client} px`];
    },
  );
  await card.scrollIntoViewIfNeeded();
  await page.setViewportSize({ width: 1280, height: 800 });
  await page.screenshot({ path: join(ARTIFACTS, "plan-de-equipo-tarjeta-1280x800.png") });
  assert.deepEqual(problems, []);
});

// Toasts and dialogs at the two common window sizes: a toast (the set-up
// card, a screen's notice) covers no control, and no dialog scrolls sideways.
const COMMON_SIZES = [
  [1024, 640],
  [1280, 800],
];
const TOASTS = '.setup-card, [class*="toast"]';

/** Each control (or line of text) of the page whose centre a toast covers, named with the toast. */
function controlsUnderToasts(page) {
  return page.evaluate((toastSelector) => {
    const toasts = [...document.querySelectorAll(toastSelector)];
    const label = (el) => (el.getAttribute("aria-label") || el.textContent || el.tagName).replace(/\s+/g, " ").trim().slice(0, 50);
    const found = [];
    const texts = [...document.querySelectorAll("p, li, dt, dd, h1, h2, h3, h4, label")].filter((el) =>
      [...el.childNodes].some((n) => n.nodeType === Node.TEXT_NODE && n.textContent.trim() !== ""),
    );
    for (const el of [...document.querySelectorAll('button, input, select, textarea, [role="tab"], a[href], summary'), ...texts]) {
      if (toasts.some((t) => t.contains(el)) || el.closest("[inert]")) continue;
      const b = el.getBoundingClientRect();
      if (b.width < 4 || b.height < 4 || b.bottom < 0 || b.top > innerHeight || b.right < 0 || b.left > innerWidth) continue;
      // Where the element and a toast overlap, the toast must not be what shows.
      for (const toast of toasts) {
        const t = toast.getBoundingClientRect();
        const left = Math.max(b.left, t.left, 0);
        const right = Math.min(b.right, t.right, innerWidth);
        const top = Math.max(b.top, t.top, 0);
        const bottom = Math.min(b.bottom, t.bottom, innerHeight);
        if (right - left < 2 || bottom - top < 2) continue;
        const hit = document.elementFromPoint((left + right) / 2, (top + bottom) / 2);
        if (hit && toast.contains(hit)) found.push(`«${label(el)}» queda bajo «${label(toast).slice(0, 30)}»`);
      }
    }
    return found;
  }, TOASTS);
}

/** Each open dialog, or a part of one, that scrolls sideways or reaches past the window. */
function dialogsScrollingSideways(page) {
  return page.evaluate(() => {
    const found = [];
    for (const dialog of document.querySelectorAll('[role="dialog"], [role="alertdialog"], dialog[open]')) {
      const name = (dialog.getAttribute("aria-label") || dialog.className).slice(0, 40);
      const box = dialog.getBoundingClientRect();
      if (box.width === 0) continue;
      if (box.left < -1 || box.right > innerWidth + 1) found.push(`el diálogo «${name}» sale de la ventana`);
      for (const el of [dialog, ...dialog.querySelectorAll("*")]) {
        const overflow = getComputedStyle(el).overflowX;
        if ((overflow === "auto" || overflow === "scroll") && el.scrollWidth > el.clientWidth + 1)
          found.push(`«${name}» se desplaza de lado en ${el.tagName.toLowerCase()}.${el.className} (${el.scrollWidth} de ${el.clientWidth} px)`);
      }
    }
    if (document.documentElement.scrollWidth > innerWidth) found.push(`la página mide ${document.documentElement.scrollWidth} px`);
    return found;
  });
}

/** Runs `check` at both common sizes after `ready`; the problems of each size, keyed by it. */
async function atCommonSizes(page, name, ready, check) {
  mkdirSync(ARTIFACTS, { recursive: true });
  const found = {};
  for (const [width, height] of COMMON_SIZES) {
    await page.setViewportSize({ width, height });
    await ready();
    await page.waitForTimeout(300);
    await page.screenshot({ path: join(ARTIFACTS, `${name}-${width}x${height}.png`) });
    const problems = await check();
    if (problems.length > 0) found[`${width}x${height}`] = problems;
  }
  assert.deepEqual(found, {}, `${name}: ${JSON.stringify(found, null, 1)}`);
}

test("at 1024×640 and 1280×800 the set-up card covers no control or text of the screens under it", { skip }, async () => {
  // A bridge of its own, whose account meets the set-up for the first time.
  const { backend: fresh, status: account } = await startBridgeWithAgentFakes("screens_toasts", fake, CLAUDE);
  try {
    // A thread to work in: its composer and side panel reach the window's lower corner.
    const folder = mkdtempSync(join(process.env.SAVRUN_E2E_WORK ?? "/tmp", "pantallas-tarjeta-"));
    const project = await insertRow(fresh, account, "savrun_projects", { name: "Tarjeta", path: folder, device_id: account.device.id, brief: "" });
    await insertRow(fresh, account, "savrun_threads", { project_id: project.id, title: "Hilo bajo la tarjeta" });
    await setUpCardCoversNothing(fresh.bridge.address);
  } finally {
    fresh.stop();
  }
});

async function setUpCardCoversNothing(address) {
  const context = await openBrowser();
  contexts.push(context);
  const page = await context.newPage();
  const problems = [];
  page.on("pageerror", (err) => problems.push(`page error: ${err.message}`));
  await page.goto(address);
  await page.getByRole("heading", { name: "Preparando tu entorno" }).waitFor({ timeout: 30000 });
  await page.getByRole("button", { name: "Seguir en segundo plano" }).click({ timeout: 60000 });
  const card = page.getByRole("complementary", { name: "Preparación de agentes" });
  await card.waitFor({ timeout: 20000 });
  await page.getByRole("button", { name: "Tarjeta", exact: true }).click({ timeout: 30000 });
  await page.locator("button.thread-open").first().click({ timeout: 10000 });
  await page.getByRole("textbox", { name: "Mensaje" }).waitFor({ timeout: 20000 });
  await atCommonSizes(page, "tarjeta-sobre-hilo", () => card.waitFor(), () => controlsUnderToasts(page));
  // The agent teams' screen, whose templates fill the window down to its corner.
  await page.getByRole("button", { name: "Equipos de agentes" }).click({ timeout: 20000 });
  await page.waitForTimeout(1000);
  await atCommonSizes(page, "tarjeta-sobre-equipos", () => card.waitFor(), () => controlsUnderToasts(page));
  assert.deepEqual(problems, []);
}

test("at 1024×640 and 1280×800 no dialog scrolls sideways", { skip }, async () => {
  const { context, page, problems } = await openMainScreens(backend.bridge.address, status.user.id);
  contexts.push(context);
  // The palette.
  await page.keyboard.press("Control+k");
  const palette = page.getByRole("dialog", { name: "Paleta de comandos" });
  await palette.waitFor({ timeout: 20000 });
  await page.keyboard.type("propuestas proyectos hilos ajustes agentes");
  await atCommonSizes(page, "paleta", () => palette.waitFor(), () => dialogsScrollingSideways(page));
  await page.keyboard.press("Escape");
  await palette.waitFor({ state: "detached", timeout: 5000 });
  // "Agregar agente", and the local backend's panel in the data settings.
  await page.keyboard.press("Control+,");
  await page.getByRole("button", { name: "Agentes y modelos" }).click({ timeout: 20000 });
  await page.getByRole("button", { name: "Agregar agente" }).click({ timeout: 20000 });
  const add = page.getByRole("dialog", { name: "Agregar agente" });
  await add.waitFor({ timeout: 10000 });
  await atCommonSizes(page, "agregar-agente-ancho", () => add.waitFor(), () => dialogsScrollingSideways(page));
  await page.keyboard.press("Escape");
  await add.waitFor({ state: "detached", timeout: 5000 });
  await page.getByRole("button", { name: "Datos", exact: true }).click({ timeout: 20000 });
  await page.getByRole("combobox", { name: "Dónde viven tus datos" }).selectOption("local");
  const panel = page.getByRole("region", { name: "Supabase local en este equipo" });
  await panel.waitFor({ timeout: 20000 });
  await page.waitForFunction(() => !document.body.textContent.includes("Revisando Docker…"), null, { timeout: 30000 });
  await atCommonSizes(page, "supabase-local-ancho", () => panel.waitFor(), () => dialogsScrollingSideways(page));
  assert.deepEqual(problems, []);
});
