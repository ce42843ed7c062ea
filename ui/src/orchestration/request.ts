/**
 * The orchestrator's entry: one message a user wrote in a project's thread,
 * carried to its end. It records the message, keeps agents near their quota
 * in reserve, gathers what the runs share, compresses memory, routes the
 * request (named agent, default agent or the planner), prepares the branch,
 * runs the plan in dependency order and finishes it. Everything it writes
 * goes through the data layer; everything it shows goes through the
 * caller's hooks, each bound to the account the request runs for.
 */
import type { ListedSkill } from "../ipc/readers";
import { agentName, isAgentId, parseMention, type AgentId } from "../base/agentCatalog";
import { describeFailure } from "../base/errors";
import { quotaPct as pctIn } from "../base/usage";
import { isPlainObject } from "../base/values";
import { createDataLayer, rowsOf, type Row } from "../data/dataLayer";
import { branchDecision, branchSlug, suggestBranch, threadBase } from "./branch";
import { compressMemory } from "./compression";
import type { ArtifactRef, DecisionItem, MemoryItem, PendingSubtask, Relay, SharedContext } from "./context";
import { finishRequest, recordWork, type RequestWork } from "./finishing";
import { planRequest } from "./planner";
import { directItem, executionOrder, type Plan, type PlanItem } from "./plan";
import { windowGraphLog } from "./runs";
import {
  projectGit,
  type Attachment,
  type BoundHooks,
  type DataName,
  type OrchestratorDeps,
  type OrchestratorSettings,
  type RequestContext,
  type RequestHooks,
  type RequestInput,
  type SkillRef,
  type SubtaskRow,
} from "./requestContext";
import { runSubtask, type SubtaskOutcome } from "./subtask";
import { clip } from "./text";
import { oneSkillPerSlug } from "./skillMatch";

export type {
  Attachment,
  BoundHooks,
  DataName,
  HandoffQuestion,
  OrchestratorDeps,
  OrchestratorSettings,
  PermissionAnswer,
  RequestContext,
  RequestHooks,
  RequestInput,
  SkillRef,
  SubtaskRow,
} from "./requestContext";

export const NO_AGENTS = "No hay agentes disponibles: revisa en Agentes que estén instalados, habilitados, sin pausa y con cuota.";
export const NO_TEAM_AGENTS = "Ningún agente del equipo de este hilo está disponible: cambia el equipo o revisa su cuota.";
const DESIGN_NOTE = " (diseño de Claude Design ya desempaquetado: HTML + lógica del componente)";

const names = (agents: readonly string[]) => agents.map(agentName).join(" y ");

/** The note on agents left out because their program would bill through an API ("" without any). */
export function apiNote(paidApi: readonly AgentId[], team: readonly string[] | null | undefined): string {
  const left = team && team.length > 0 ? paidApi.filter((a) => team.includes(a)) : [...paidApi];
  if (left.length === 0) return "";
  return left.length === 1
    ? ` ${names(left)} quedó fuera porque su CLI cobraría por API: reconéctalo con tu suscripción en Agentes.`
    : ` ${names(left)} quedaron fuera porque sus CLIs cobrarían por API: reconéctalos con tu suscripción en Agentes.`;
}

export function requestText(text: string, attachments: readonly Attachment[]): string {
  if (attachments.length === 0) return text;
  const lines = attachments.map((a) => `- ${a.path}${a.kind === "design" ? DESIGN_NOTE : ""}`);
  return `${text}\n\nArchivos adjuntos (léelos antes de empezar):\n${lines.join("\n")}`;
}

/** The quota reserve: who is spare and the route message, or null when the rule does not apply. */
export function quotaReserve(
  available: readonly AgentId[],
  quotaPct: RequestInput["quotaPct"],
): { working: AgentId[]; spare: AgentId[]; message: string } | null {
  const pctOf = (a: AgentId) => pctIn(quotaPct, a);
  const spare = available.filter((a) => pctOf(a) >= 90);
  const working = available.filter((a) => pctOf(a) < 90);
  if (spare.length === 0 || working.length === 0) return null;
  const parts = spare.map((a) => `${agentName(a)} va al ${quotaPct![a]!.pct} % de su cuota (${quotaPct![a]!.label})`);
  return { working, spare, message: `${parts.join(" · ")} · el trabajo va a ${names(working)}; ${names(spare)} queda de respaldo` };
}

function readSkills(listed: readonly ListedSkill[], off: Record<string, unknown>): SkillRef[] {
  const skills: SkillRef[] = listed.map((r) => ({
    id: r.id,
    name: r.name ?? r.id,
    description: r.description ?? "",
    path: r.path ?? "",
    scope: r.scope ?? "",
  }));
  return oneSkillPerSlug(skills).filter((s) => !off[s.id]);
}

const toSubtaskRow = (r: Row): SubtaskRow => r as SubtaskRow;

/** Local ids compared part by part as numbers where they are numbers ("t1.2" before "t1.10"). */
export function compareLocalIds(a: string, b: string): number {
  return a.localeCompare(b, undefined, { numeric: true });
}

export function createOrchestrator(deps: OrchestratorDeps) {
  const uuid = deps.uuid ?? (() => crypto.randomUUID());
  const now = deps.now ?? (() => new Date());
  const graphLog = deps.graphLog === undefined ? windowGraphLog() : deps.graphLog;

  async function handleRequest(rawInput: RequestInput, rawHooks: RequestHooks = {}): Promise<void> {
    const { calls } = deps;
    const identity = rawInput.identity ?? calls.requireCurrentIdentity();
    const current = () => calls.isCurrentIdentity(identity);
    const assertIdentity = () => calls.assertIdentity(identity);
    const db = createDataLayer(calls, identity, deps.dataMemory);
    const commands = calls.forAccount(identity);

    // Hooks do nothing once the account changed; the questions fail then.
    const quiet = <A extends unknown[]>(fn: ((...a: A) => void) | undefined) => (...a: A) => {
      if (fn && current()) fn(...a);
    };
    const hooks: BoundHooks = {
      onMessage: quiet(rawHooks.onMessage),
      onSubtasks: quiet(rawHooks.onSubtasks),
      onWorking: quiet(rawHooks.onWorking),
      onDataChanged: quiet(rawHooks.onDataChanged),
      onThreadUpdated: quiet(rawHooks.onThreadUpdated),
      onPermMode: quiet(rawHooks.onPermMode),
      askHandoff: async (q) => {
        assertIdentity();
        const answer = rawHooks.askHandoff ? await rawHooks.askHandoff(q) : (q.candidates[0] ?? null);
        assertIdentity();
        return answer;
      },
      askPermission: async (m) => {
        assertIdentity();
        const answer = rawHooks.askPermission ? await rawHooks.askPermission(m) : "cancel";
        assertIdentity();
        return answer;
      },
      isCancelled: () => !current() || (rawHooks.isCancelled?.() ?? false),
    };

    const settings: OrchestratorSettings = { ...rawInput.settings };
    const perm = { mode: rawInput.permMode ?? "auto" };
    if (perm.mode === "plan") settings.allowEdits = false;
    const team = (rawInput.thread.team ?? []).filter(isAgentId);
    const input: RequestContext["input"] = {
      ...rawInput,
      identity,
      settings,
      available: team.length > 0 ? rawInput.available.filter((a) => team.includes(a)) : [...rawInput.available],
      spare: [],
    };
    const attachments = input.attachments ?? [];

    async function say(kind: string, agent: string | null, content: string, meta: Row = {}): Promise<Row> {
      assertIdentity();
      const row = (await db.messages.add({ thread_id: input.thread.id, kind, agent, content, meta })) ?? {
        thread_id: input.thread.id,
        kind,
        agent,
        content,
        meta,
      };
      hooks.onMessage(row);
      const changed: DataName[] = [];
      if (meta.request) changed.push("requests");
      if (kind === "handoff") changed.push("handoffs");
      if (changed.length) hooks.onDataChanged(changed);
      return row;
    }

    let pending: PendingSubtask[] = [];
    let codeMap: string[] = [];

    async function loadShared(): Promise<SharedContext> {
      const [memory, decisions, relays, artifacts, requests] = await Promise.all([
        db.memory.list(input.project.id),
        db.decisions.list(input.project.id),
        db.subtasks.recentRelays(input.thread.id, 12),
        commands.call("list_artifacts", { dir: input.project.id, limit: 10 }).then(rowsOf, () => [] as Row[]),
        db.messages.requests(input.thread.id).catch(() => [] as Row[]),
      ]);
      return {
        brief: String(input.project.brief ?? ""),
        memory: memory as unknown as MemoryItem[],
        decisions: decisions as unknown as DecisionItem[],
        relays: relays as unknown as Relay[],
        artifacts: artifacts.filter((a) => typeof a.path === "string") as unknown as ArtifactRef[],
        codeMap,
        pending,
        requests: requests.flatMap((m) => {
          const r = isPlainObject(m.meta) && isPlainObject(m.meta.request) ? m.meta.request : null;
          if (!r) return [];
          let text = String(r.text ?? "");
          const result = typeof r.result === "string" ? clip(r.result.trim(), 1501) : "";
          if (result) text += `\n  Resultado que dio el usuario:\n${result.split("\n").map((l) => `  ${l}`).join("\n")}`;
          return [{ text, status: String(r.status ?? "") }];
        }),
        limit: settings.contextLimit,
      };
    }

    // 4-7: the mention, the text, the user's message and the title.
    const mention = parseMention(input.text);
    const target = mention.agent ?? input.forcedAgent ?? null;
    const text = requestText(mention.agent ? mention.text : input.text, attachments);
    await say("user", null, input.text, attachments.length ? { files: attachments.map((a) => a.path) } : {});
    const title = input.thread.title === "Nuevo hilo" ? clip(text.replace(/\s+/g, " ").trim(), 80) : input.thread.title;
    const thread = await db.threads.update(input.thread.id, { title });
    input.thread = { ...input.thread, title };
    if (thread) hooks.onThreadUpdated(thread);

    if (input.thread.agent_team_id) {
      if (deps.teamRequest) {
        const handleTeamRequest = await deps.teamRequest();
        await handleTeamRequest({ input, hooks, say, text, mention: mention.agent, calls, dataMemory: deps.dataMemory, uuid });
      }
      return;
    }

    // 9-10: quota reserve, nobody available.
    if (!target) {
      const reserve = quotaReserve(input.available, input.quotaPct);
      if (reserve) {
        input.available = reserve.working;
        input.spare = reserve.spare;
        await say("route", reserve.working[0]!, reserve.message);
      }
    }
    if (input.available.length === 0) {
      const base = team.length > 0 ? NO_TEAM_AGENTS : NO_AGENTS;
      await say("system", null, base + apiNote(input.paidApi ?? [], team), { tone: "error" });
      return;
    }

    // 11-14: what the runs share.
    pending = (await db.subtasks.latestPlan(input.thread.id))
      .filter((s) => ["stopped", "failed", "pending"].includes(String(s.status)))
      .map((s) => ({ title: String(s.title ?? ""), status: String(s.status), instructions: String(s.instructions ?? "") }));

    if (settings.codeGraph) {
      // Both at once: the native side reads the map once for the two.
      const [status, lines] = await Promise.all([
        commands.call("graph_status", { dir: input.project.path }).catch(() => null),
        commands.call("graph_map", { dir: input.project.path, top: 10 }).catch(() => null),
      ]);
      if (isPlainObject(status)) {
        if (typeof status.error === "string" && status.error !== "") {
          await say("system", null, `No se pudo leer el mapa del código: ${status.error}`, { tone: "error" });
        } else if (status.exists !== true) {
          await say("system", null, "Mapa de código pendiente: créalo desde Mapa de código → Crear el mapa.");
        } else {
          codeMap = Array.isArray(lines) ? lines.filter((l): l is string => typeof l === "string").slice(0, 10) : [];
          if (settings.graphFirst && status.mcp === true && typeof status.path === "string") input.graph = status.path;
        }
      }
    }

    input.skills = readSkills(await commands.call("skills_list", { dir: input.project.path }).catch(() => []), settings.skillsOff ?? {});

    const gitPrefs = projectGit(settings, input.project.id);
    input.git = null;
    if (gitPrefs.branches || gitPrefs.commit) {
      try {
        const info = await commands.call("git_info", { dir: input.project.path });
        if (info?.repo) {
          input.git = info;
          input.branch = info.branch;
        }
      } catch (err) {
        assertIdentity();
        const message = describeFailure(err);
        if (message.includes("Git desactivado")) await say("system", null, message, { tone: "error" });
      }
    }
    // What the thread's earlier runs changed, for the commit, and the commit it started from, for its diffs.
    input.earlierChanges = [];
    input.threadBase = null;
    if (input.git?.repo) {
      input.earlierChanges = await db.messages.changes(input.thread.id).catch(() => {
        assertIdentity();
        return [] as Row[];
      });
      input.threadBase = threadBase(input.earlierChanges) ?? input.git.head;
    }

    const ctx: RequestContext = {
      input,
      hooks,
      db,
      commands,
      identity,
      assertIdentity,
      uuid,
      now,
      graphLog,
      say,
      setSubtask: async () => {},
      loadShared,
      overview: [],
      perm,
      apiBlocked: new Set(),
      promote: (agent) => {
        if (!input.available.includes(agent)) input.available.push(agent);
      },
      cancelled: () => hooks.isCancelled(),
      subtasks: [],
      planId: uuid(),
      text,
      plan: null,
    };

    // 15: memory compression.
    if (!ctx.cancelled()) await compressMemory(ctx, await loadShared());

    // 16-18: routing.
    if (target && !input.available.includes(target)) {
      const text = (input.paidApi ?? []).includes(target)
        ? "{name} no está disponible porque su CLI cobraría por API; el orquestador asignará la tarea."
        : "{name} no está disponible; el orquestador asignará la tarea.";
      await say("system", null, text.replace("{name}", () => agentName(target)));
    }
    let plan: Plan | null;
    if ((target && input.available.includes(target)) || settings.routeMode === "direct") {
      const named = target && input.available.includes(target) ? target : null;
      const agent = named ?? (input.available.includes(settings.defaultAgent) ? settings.defaultAgent : input.available[0]!);
      plan = { resumen: "", rama: "", items: [directItem(agent, text, settings.allowEdits, named ? "asignado por ti" : "asignación directa")] };
    } else {
      plan = await planRequest(ctx, text, await loadShared());
      if (!plan) return;
      for (const item of plan.items) if (input.spare.includes(item.agente)) ctx.promote(item.agente);
    }
    ctx.plan = plan;

    // 19: the branch.
    if (input.git?.repo && gitPrefs.branches && settings.allowEdits && plan.items.some((i) => i.editar)) {
      const onMain = !input.git.branch || input.git.branch === input.git.main;
      const proposed = branchSlug(plan.rama);
      const choice = branchDecision(plan.items, mention.agent ? mention.text : input.text, onMain, proposed);
      const name = choice === "propuesta" ? proposed : choice === "sugerida" ? suggestBranch(mention.agent ? mention.text : input.text, plan.resumen) : "";
      if (name && name !== input.branch) {
        const previous = input.branch ?? null;
        try {
          const switched = await commands.call("git_switch", { dir: input.project.path, name });
          input.branch = switched || name;
          await say("route", null, `Rama ${input.branch}${previous ? ` · desde ${previous}` : ""}`);
        } catch (err) {
          assertIdentity();
          await say("system", null, `No se pudo cambiar a la rama ${name} (${describeFailure(err)}); se trabaja en ${previous ?? "la actual"}.`, {
            tone: "error",
          });
        }
      }
    }

    // 20-21: the plan's rows.
    const stored = await db.subtasks.add(
      plan.items.map((item, position) => subtaskRowOf(item, position, input.thread.id, ctx.planId, settings.allowEdits)),
    );
    ctx.subtasks = stored.map(toSubtaskRow).sort((a, b) => a.position - b.position);
    ctx.setSubtask = async (id, patch) => {
      assertIdentity();
      const row = await db.subtasks.update(id, patch);
      ctx.subtasks = ctx.subtasks.map((s) => (s.id === id ? ({ ...s, ...patch, ...(row ?? {}) } as SubtaskRow) : s));
      hooks.onSubtasks([...ctx.subtasks]);
    };
    hooks.onSubtasks([...ctx.subtasks]);
    ctx.overview = ctx.subtasks.map((s) => ({ localId: s.local_id, agent: s.agent, title: s.title }));
    if (ctx.subtasks.length > 1) {
      await say("route", settings.planner, `Plan en ${ctx.subtasks.length} subtareas · ${plan.resumen}`);
    }

    // 22-25: execution.
    const work: RequestWork = { edited: false, touched: new Set(), workers: new Set(), groups: [] };
    for (const sub of executionOrder(ctx.subtasks)) {
      const fresh = ctx.subtasks.find((s) => s.id === sub.id)!;
      const unmet = fresh.depends_on.some((d) => {
        const dep = ctx.subtasks.find((s) => s.local_id === d);
        return dep && dep.status !== "done";
      });
      if (unmet) {
        await ctx.setSubtask(fresh.id, { status: "skipped" });
        continue;
      }
      let outcome = await runSubtask(fresh, ctx);
      recordWork(work, fresh, outcome);
      if (outcome.status === "split") outcome = await runPieces(ctx, fresh, outcome, work);
      if (outcome.status === "stopped") return;
    }

    // 26: finishing.
    await finishRequest(ctx, work);
  }

  return { handleRequest };
}

export function subtaskRowOf(item: PlanItem, position: number, threadId: string, planId: string, allowEdits: boolean): Row {
  return {
    thread_id: threadId,
    plan_id: planId,
    local_id: item.id,
    position,
    title: item.titulo,
    kind: item.tipo,
    agent: item.agente,
    done_by: null,
    reason: item.motivo,
    instructions: item.instrucciones,
    depends_on: item.depende_de,
    edits: item.editar && allowEdits,
    effort: item.esfuerzo,
    status: "pending",
    handoff: "",
  };
}

/** Runs a split's pieces in order; the parent is done when all are, else skipped. */
async function runPieces(ctx: RequestContext, parent: SubtaskRow, split: SubtaskOutcome, work: RequestWork): Promise<SubtaskOutcome> {
  const n = split.split.length;
  const rows = split.split.map((piece, i) => ({
    thread_id: ctx.input.thread.id,
    plan_id: ctx.planId,
    local_id: `${parent.local_id}.${i + 1}`,
    position: parent.position,
    title: piece.title.slice(0, 120),
    kind: parent.kind,
    agent: split.agent ?? parent.agent,
    done_by: null,
    reason: `pieza ${i + 1} de ${n} de «${parent.title}»`,
    instructions: piece.instructions,
    depends_on: i === 0 ? [] : [`${parent.local_id}.${i}`],
    edits: parent.edits,
    effort: parent.effort,
    status: "pending",
    handoff: "",
  }));
  ctx.assertIdentity();
  const stored = (await ctx.db.subtasks.add(rows)).map(toSubtaskRow);
  ctx.subtasks = [...ctx.subtasks, ...stored].sort((a, b) => a.position - b.position || compareLocalIds(a.local_id, b.local_id));
  ctx.hooks.onSubtasks([...ctx.subtasks]);
  let last: SubtaskOutcome = { status: "done", split: [], edited: false, files: [], agent: null };
  let all = true;
  for (const piece of [...stored].sort((a, b) => compareLocalIds(a.local_id, b.local_id))) {
    last = await runSubtask(piece, ctx);
    recordWork(work, piece, last);
    if (last.status !== "done") {
      all = false;
      break;
    }
  }
  if (last.status !== "stopped") await ctx.setSubtask(parent.id, { status: all ? "done" : "skipped" });
  return last;
}

