/**
 * Finishing a request once its plan has run: a cross review by an agent
 * that did not work on it, the project's verification with one repair, a
 * visual review of screenshots, and commits grouped by contribution. Each
 * follow-up is a subtask of the same plan; one that ends stopped ends the
 * request before anything is committed.
 */
import type { PreviewRun } from "../ipc/readers";
import { agentName, byCost, type AgentId } from "../base/agentCatalog";
import { describeFailure } from "../base/errors";
import { isPlainObject } from "../base/values";
import {
  commitFailedText,
  commitGroups,
  commitLine,
  commitMessage,
  commitNote,
  commitsMadeText,
  COMMIT_NOTES,
  EARLIER_GROUP,
  earlierFiles,
  earlierToCommit,
  leftOutText,
  type CommitGroup,
  type LeftOut,
} from "./branch";
import { routingRules } from "./plan";
import { projectGit, type RequestContext, type SubtaskRow } from "./requestContext";
import { terminalLevel } from "./settingsRules";
import { runSubtask, type SubtaskOutcome } from "./subtask";

export interface RequestWork {
  edited: boolean;
  touched: Set<string>;
  workers: Set<AgentId>;
  groups: CommitGroup[];
}

const NOT_CODE = /\.(md|txt)$/i;
const UI_FILE = /\.(tsx|jsx|vue|svelte|astro|html|css|scss|sass|less)$/i;
const IMAGE = /\.(png|jpe?g|webp|gif)$/i;

export const PREVIEW_DEFAULTS = {
  enabled: false,
  mode: "web",
  command: "npm run dev",
  url: "http://localhost:5173",
  shots: [{ name: "Inicio", target: "" }],
  rounds: 2,
};

export function wantsCrossReview(setting: string | undefined, level: number, touched: readonly string[]): boolean {
  const s = setting ?? "max";
  if (s === "edits") return touched.some((f) => !NOT_CODE.test(f));
  if (s === "max") return level === 4;
  return false;
}

async function addSubtask(ctx: RequestContext, row: Partial<SubtaskRow> & { local_id: string; title: string; kind: string; agent: AgentId }): Promise<SubtaskRow> {
  ctx.assertIdentity();
  const [stored] = await ctx.db.subtasks.add([
    {
      thread_id: ctx.input.thread.id,
      plan_id: ctx.planId,
      position: ctx.subtasks.length,
      done_by: null,
      depends_on: [],
      edits: ctx.input.settings.allowEdits,
      effort: null,
      status: "pending",
      handoff: "",
      reason: "",
      instructions: "",
      ...row,
    },
  ]);
  const sub = stored as SubtaskRow;
  ctx.subtasks = [...ctx.subtasks, sub];
  ctx.hooks.onSubtasks([...ctx.subtasks]);
  return sub;
}

interface Check {
  command: string;
  ok: boolean;
  blocked: boolean;
  output: string;
}

/** Runs the verification commands; "blocked", "ok" or "failed" with the errors text. */
async function verify(ctx: RequestContext, commands: readonly string[]): Promise<{ state: "blocked" | "ok" | "failed"; errors: string }> {
  const checks: Check[] = [];
  for (const command of commands) {
    let run: { ok: boolean; blocked: boolean; output: string };
    try {
      run = await ctx.commands.call("run_check", { dir: ctx.input.project.path, command });
    } catch (err) {
      ctx.assertIdentity();
      run = { ok: false, blocked: false, output: describeFailure(err) };
    }
    const check = { command, ok: run.ok, blocked: run.blocked, output: run.output.slice(-3000) };
    checks.push(check);
    if (check.blocked) break;
  }
  const last = checks[checks.length - 1];
  const blocked = checks.some((c) => c.blocked);
  if (blocked) {
    await ctx.say("system", null, `Verificación bloqueada; pendiente, sin reparación automática: ${last?.output ?? ""}`, { checks, blocked: true });
    return { state: "blocked", errors: "" };
  }
  if (checks.every((c) => c.ok)) {
    await ctx.say("system", null, "Verificación correcta", { checks, blocked: false, tone: "ok" });
    return { state: "ok", errors: "" };
  }
  await ctx.say("system", null, "La verificación falló", { checks, blocked: false, tone: "error" });
  return {
    state: "failed",
    errors: checks
      .filter((c) => !c.ok)
      .map((c) => `## ${c.command}\n${c.output}`)
      .join("\n\n"),
  };
}

const stringList = (v: unknown) => (Array.isArray(v) ? v.filter((c): c is string => typeof c === "string" && c.trim() !== "") : []);

/** The review, verification, visual review and commits; false when a follow-up stopped the request. */
export async function finishRequest(ctx: RequestContext, work: RequestWork): Promise<boolean> {
  const { input } = ctx;
  const settings = input.settings;
  const open = (a: AgentId) => !ctx.apiBlocked.has(a) && a !== "ollama";

  // Cross review.
  if (work.edited && !ctx.cancelled() && wantsCrossReview(settings.crossReview, input.effort, [...work.touched])) {
    const reviewer = byCost(input.available).find((a) => open(a) && !work.workers.has(a));
    if (reviewer) {
      const touched = [...work.touched];
      const sub = await addSubtask(ctx, {
        local_id: "review",
        title: "Revisión cruzada",
        kind: "revision",
        agent: reviewer,
        reason: `${input.effort === 4 ? "esfuerzo máximo: " : ""}revisa el trabajo de ${[...work.workers].map(agentName).join(" y ")}`,
        effort: input.effort === 4 || touched.length > 3 ? "high" : "low",
        instructions: [
          "Revisa los cambios que hicieron otros agentes en esta petición. Archivos tocados:",
          ...touched.map((f) => `- ${f}`),
          "",
          "Busca errores, casos sin cubrir, problemas de seguridad y desviaciones de las decisiones vigentes. Corrige solo problemas claros, sin cambiar el diseño. Si todo está bien, dilo y explica qué revisaste.",
        ].join("\n"),
      });
      const out = await runSubtask(sub, ctx);
      recordWork(work, sub, out, "Correcciones de la revisión cruzada");
      if (out.status === "stopped") return false;
    }
  }

  // Verification and one repair.
  const verifyCommands = stringList(input.project.verify_commands);
  if (work.edited && verifyCommands.length > 0) {
    const first = await verify(ctx, verifyCommands);
    if (first.state === "failed" && !ctx.cancelled()) {
      const repairer =
        input.available.find((a) => !ctx.apiBlocked.has(a) && terminalLevel(settings, a, input.project.id) !== "none") ?? input.available[0]!;
      const sub = await addSubtask(ctx, {
        local_id: "fix",
        title: "Reparar la verificación",
        kind: "otro",
        agent: repairer,
        reason: "la verificación falló",
        instructions: `La verificación del proyecto falló después de los cambios de otros agentes. Corrige SOLO lo necesario para que pase, sin cambiar el diseño. Errores:\n\n${first.errors}`,
      });
      const out = await runSubtask(sub, ctx);
      recordWork(work, sub, out, "Reparar la verificación");
      if (out.status === "stopped") return false;
      if (out.status === "done") await verify(ctx, verifyCommands);
    }
  }

  // Visual review.
  const previewOwn = settings.projectPreview?.[input.project.id];
  const preview = { ...PREVIEW_DEFAULTS, ...(isPlainObject(previewOwn) ? previewOwn : {}) };
  if (preview.enabled === true && [...work.touched].some((f) => UI_FILE.test(f)) && !ctx.cancelled()) {
    if (!(await visualReview(ctx, work, preview, verifyCommands))) return false;
  }

  await commit(ctx, work);
  return true;
}

async function visualReview(ctx: RequestContext, work: RequestWork, preview: typeof PREVIEW_DEFAULTS & Record<string, unknown>, verifyCommands: string[]): Promise<boolean> {
  const { input } = ctx;
  const candidates = input.available.filter((a) => a !== "ollama" && !ctx.apiBlocked.has(a));
  const rule = routingRules(input.project.routing_rules, input.settings.globalSetup, candidates).find((r) => r.category === "frontend");
  const frontendDoer = ctx.subtasks.find((s) => s.kind === "frontend" && s.status === "done" && candidates.includes((s.done_by as AgentId) ?? s.agent));
  const reviewer = rule?.agent ?? ((frontendDoer?.done_by as AgentId | undefined) ?? frontendDoer?.agent) ?? byCost(candidates)[0];
  if (!reviewer) return true;
  const designs = (input.attachments ?? []).filter((a) => a.kind === "design" || IMAGE.test(a.path));
  const rounds = Number(preview.rounds) || 1;

  const capture = async (label: string): Promise<Array<{ path: string; name: string }> | null> => {
    await ctx.say("system", null, "Comprobando si hay aislamiento disponible para la vista previa…");
    let answer: PreviewRun;
    try {
      answer = await ctx.commands.call("capture_preview", { req: { dir: input.project.path, command: preview.command, mode: preview.mode, url: preview.url, shots: preview.shots } });
    } catch (err) {
      ctx.assertIdentity();
      answer = { ok: false, blocked: true, captures: [], errors: [describeFailure(err)], log: "", durationMs: 0 };
    }
    const errors = stringList(answer.errors);
    if (answer.blocked === true) {
      await ctx.say("system", null, `Vista previa bloqueada; revisión visual pendiente: ${errors.join("; ")}`, { blocked: true });
      return null;
    }
    const captures = answer.captures.map((c) => ({ path: c.path, name: c.name }));
    if (captures.length === 0) {
      const log = answer.log.split("\n").filter((l) => l.trim() !== "").slice(-4).join(" · ");
      await ctx.say("system", null, `No se pudo capturar la interfaz: ${errors.length ? errors.join("; ") : "sin capturas"}${log ? ` · ${log}` : ""}`, { tone: "error" });
      return null;
    }
    await ctx.say("system", null, `${label}${errors.length ? ` · no se pudo: ${errors.join("; ")}` : ""}`, { captures, ...(errors.length ? { tone: "error" } : {}) });
    return captures;
  };

  for (let r = 1; r <= rounds && !ctx.cancelled(); r++) {
    const captures = await capture(r === 1 ? "Así se ve después de los cambios" : "Así se ve después de la corrección");
    if (!captures) return true;
    const instructions = [
      "Revisa cómo se ve la interfaz después de los cambios de esta petición. Savrun ya levantó la app y la capturó.",
      `## Petición original del usuario\n${ctx.text}`,
      `## Capturas (imágenes PNG: ábrelas con tu herramienta para leer archivos)\n${captures.map((c) => `- ${c.path} — ${c.name}`).join("\n")}`,
      ...(designs.length ? [`## Diseño de referencia\n${designs.map((d) => `- ${d.path}`).join("\n")}`] : []),
      `## Archivos que se cambiaron\n${work.touched.size ? [...work.touched].map((f) => `- ${f}`).join("\n") : "(ninguno registrado)"}`,
      `## Qué hacer\n1. Abre cada captura y descríbela en una línea.\n2. Compárala con la petición${designs.length ? " y con el diseño de referencia" : ""}. Busca problemas visuales claros: elementos encimados, cortados o desalineados; texto desbordado o ilegible; espacios raros; colores o tipografía fuera del diseño; partes que faltan; errores o pantallas vacías.\n3. Si hay problemas, corrígelos en el código (solo eso, sin rediseñar ni tocar lo que está bien). Savrun volverá a capturar para comprobarlo.\n4. Si todo se ve bien, no cambies nada y dilo.\nNo levantes servidores ni abras la app para verla: las capturas ya son lo que se ve. Las capturas son de solo lectura; no las edites ni las borres.`,
    ].join("\n\n");
    const sub = await addSubtask(ctx, {
      local_id: `visual${r}`,
      title: r === 1 ? "Revisión visual" : `Revisión visual (${r})`,
      kind: "visual",
      agent: reviewer,
      reason: "revisa las capturas de la interfaz",
      effort: "medium",
      instructions,
    });
    const out = await runSubtask(sub, ctx);
    if (out.status === "stopped") return false;
    if (out.status !== "done" || out.files.length === 0) return true;
    recordWork(work, sub, out, r === 1 ? "Correcciones de la revisión visual" : `Correcciones de la revisión visual (${r})`);
    if (verifyCommands.length > 0 && (await verify(ctx, verifyCommands)).state === "failed") return true;
    if (r === rounds) await capture("Así quedó después de la última corrección");
  }
  return true;
}

async function commit(ctx: RequestContext, work: RequestWork): Promise<void> {
  const { input } = ctx;
  const prefs = projectGit(input.settings, input.project.id);
  const note = commitNote({
    cancelled: ctx.cancelled(),
    edited: work.edited,
    commitOn: prefs.commit,
    repo: input.git?.repo === true,
    branch: input.branch ?? null,
    main: input.git?.main ?? null,
  });
  if (note) {
    await ctx.say("system", null, note);
    return;
  }
  if (!work.edited || !input.git?.repo || !prefs.commit) return;
  const groups = commitGroups(work.groups, [...work.touched]);
  const earlier = await earlierChanges(ctx, work.touched);
  if (earlier.take.length > 0) groups.push({ title: EARLIER_GROUP, agent: null, files: earlier.take });
  const leftNote = earlier.left.length > 0 ? `\n${leftOutText(earlier.left)}` : "";
  if (groups.length === 0) {
    await ctx.say("system", null, COMMIT_NOTES.ignored + leftNote);
    return;
  }
  const summary = ctx.plan?.resumen.trim() ? ctx.plan.resumen : input.thread.title;
  const done: string[] = [];
  for (const g of groups) {
    if (ctx.cancelled()) break;
    try {
      const hash = await ctx.commands.call("git_commit", { dir: input.project.path, message: commitMessage(g.title, summary, g.agent), files: g.files });
      if (typeof hash === "string" && hash !== "") {
        done.push(commitLine(hash, g.title, g.files.length));
      }
    } catch (err) {
      ctx.assertIdentity();
      await ctx.say("system", null, commitFailedText(g.title, describeFailure(err)), { tone: "error" });
    }
  }
  if (done.length > 0) {
    await ctx.say("route", null, commitsMadeText(input.branch ?? null, done) + leftNote);
  } else if (leftNote) {
    await ctx.say("system", null, leftNote.trim());
  }
}

const STATS_PER_CALL = 100;

/**
 * The files the thread's earlier runs changed that are still uncommitted
 * and as those runs left them (the commit takes them), and the listed ones
 * it leaves out, each with why. A failure to read git or the folder leaves
 * every earlier file out, named with the failure.
 */
async function earlierChanges(ctx: RequestContext, touched: ReadonlySet<string>): Promise<{ take: string[]; left: LeftOut[] }> {
  const { input } = ctx;
  const candidates = earlierFiles(input.earlierChanges ?? []).filter((f) => !touched.has(f.path));
  if (candidates.length === 0) return { take: [], left: [] };
  try {
    const pending = new Map<string, string>();
    for (let i = 0; i < candidates.length; i += STATS_PER_CALL) {
      const answer = await ctx.commands.call("git_diff_stats", { dir: input.project.path, paths: candidates.slice(i, i + STATS_PER_CALL).map((f) => f.path) });
      for (const s of answer.values()) pending.set(s.path, s.state);
    }
    const tree = await ctx.commands.call("git_snapshot", { dir: input.project.path });
    const parsed: unknown = tree !== null ? JSON.parse(tree) : null;
    const photo: Record<string, string> = {};
    if (isPlainObject(parsed)) for (const [k, v] of Object.entries(parsed)) if (typeof v === "string") photo[k] = v;
    return earlierToCommit(candidates, touched, pending, photo);
  } catch (err) {
    ctx.assertIdentity();
    const reason = `no se pudo comprobar: ${describeFailure(err)}`;
    return { take: [], left: candidates.map((f) => ({ path: f.path, reason })) };
  }
}

/** What a finished subtask adds to the request: the edited flag, touched files, who worked, its commit group. */
export function recordWork(work: RequestWork, sub: { title: string }, outcome: SubtaskOutcome, groupTitle = sub.title): void {
  if (outcome.edited) {
    work.edited = true;
    outcome.files.forEach((f) => work.touched.add(f));
  }
  if (outcome.status === "split") return;
  if (outcome.agent) work.workers.add(outcome.agent);
  if (outcome.files.length > 0) work.groups.push({ title: groupTitle, agent: outcome.agent ? agentName(outcome.agent) : null, files: outcome.files });
}
