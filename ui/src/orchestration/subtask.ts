/**
 * One subtask from "pending" to an outcome: the agent, the run's
 * permissions, the prompt, the run, what changed in the folder, the answer
 * taken in, and then the result, a proposal for the user to approve, a
 * resumed session after a cut, or a hand-off to another agent.
 */
import { FAILURE_LABELS, agentName, byCost, failureText, isApiFailure, type AgentId } from "../base/agentCatalog";
import { describeFailure } from "../base/errors";
import { formatDateTime } from "../base/format";
import { isPlainObject } from "../base/values";
import type { Row } from "../data/dataLayer";
import {
  createProposal,
  createSkillDraft,
  intakeDecisions,
  intakeMemory,
  intakeRequests,
  parseAnswer,
  readProposedDiff,
  changesOutsideApproval,
  type IntakeContext,
} from "./answers";
import { outsideApprovalText } from "./branch";
import { buildAgentPrompt, condenseHandoff, graphFormFor, handoffSummary, resumeAfterApproval, resumeAfterCut } from "./context";
import { effortFor, pickAgent } from "./plan";
import { modelOf, runInProject, type RequestContext, type SubtaskRow } from "./requestContext";
import {
  SUBTASK_IDLE_SECS,
  dayStamp,
  logGraphCalls,
  mergeTools,
  runRow,
  timeoutFor,
  toolLabels,
  workSummary,
  type ToolUse,
} from "./runs";
import { runCommands, runTerminalLevel } from "./settingsRules";
import { estimateTokens } from "./text";

export interface SubtaskOutcome {
  status: "done" | "failed" | "stopped" | "split";
  split: Array<{ title: string; instructions: string }>;
  edited: boolean;
  files: string[];
  agent: AgentId | null;
}

type ResumePoint = { sessionId: string; label: string; snapshot: string | null };

export const PRIVATE_RESULT_MIN = 1500;
const NO_CHANGE_KINDS = ["directa", "revision", "visual"];

/** Whether a subtask may split itself: not a piece, a review or the repair. */
export const canSplit = (s: { local_id: string; kind: string }) =>
  !s.local_id.includes(".") && s.kind !== "revision" && s.kind !== "visual" && s.local_id !== "fix";

const pathOf = (line: string) => line.trim().replace(/^\S+\s+/, "");
const count = (n: number, one: string, many: string) => `${n} ${n === 1 ? one : many}`;

export function readMcpServers(list: unknown, agent: AgentId, off: readonly string[]): Row[] {
  if (!Array.isArray(list)) return [];
  return list.filter(isPlainObject).flatMap((s) => {
    if (s.enabled === false || typeof s.name !== "string" || off.includes(s.name)) return [];
    if (!Array.isArray(s.agents) || !s.agents.includes(agent)) return [];
    return [
      {
        name: s.name,
        transport: s.transport,
        command: s.command,
        url: s.url,
        envKeys: s.envKeys,
        hasAuth: s.hasAuth,
        ...(s.authHeader ? { authHeader: s.authHeader } : {}),
        tools: s.tools,
      },
    ];
  });
}

export async function runSubtask(sub: SubtaskRow, ctx: RequestContext): Promise<SubtaskOutcome> {
  const { input, hooks, say } = ctx;
  const settings = input.settings;
  const title = sub.title;
  const outcome = (status: SubtaskOutcome["status"], extra: Partial<SubtaskOutcome> = {}): SubtaskOutcome => ({
    status,
    split: [],
    edited: allFiles.length > 0,
    files: [...allFiles],
    agent,
    ...extra,
  });
  const allFiles: string[] = [];

  // Start.
  let agent = pickAgent(sub.agent, input.available, ctx.apiBlocked, input.spare) as AgentId;
  if (!agent) {
    await ctx.setSubtask(sub.id, { status: "failed" });
    await say(
      "system",
      null,
      `Ningún agente pudo tomar «${title}»: en este pedido ${[...ctx.apiBlocked].map(agentName).join(" y ")} no se lanza porque su CLI cobraría por API o no se pudo confirmar la suscripción, y no queda otro disponible.`,
      { tone: "error", subtaskId: sub.id },
    );
    return { status: "failed", split: [], edited: false, files: [], agent: null };
  }
  if (!input.available.includes(agent)) ctx.promote(agent);
  await ctx.setSubtask(sub.id, { status: "running" });
  {
    const effort = effortFor(agent, settings.agents, input.effort, sub.effort);
    await say("route", agent, `${agentName(agent)} toma «${title}»${effort ? ` · esfuerzo ${effort}` : ""}${sub.reason ? ` · ${sub.reason}` : ""}`, {
      subtaskId: sub.id,
    });
  }

  const failed = new Set<AgentId>();
  let takeover: { agent: AgentId; answer: string; reason: string; progress: string[] } | null = null;
  let resume: ResumePoint | null = null;
  let retries = 0;
  const progress: string[] = [];
  let approved: { lines: string[]; files: string[]; hidden: number } | null = null;
  let approvalSession: string | null = null;
  let approvalPending = false;
  let tools: ToolUse[] = [];
  const intake: IntakeContext = {
    db: ctx.db,
    commands: ctx.commands,
    settings,
    projectId: input.project.id,
    threadId: input.thread.id,
    signal: (what) => hooks.onDataChanged([what]),
  };

  for (;;) {
    const shared = await ctx.loadShared();
    const mode = ctx.perm.mode;
    const propose: boolean = mode === "ask" && sub.edits && !approved;
    const mayEdit: boolean = sub.edits && !propose;
    const level = runTerminalLevel(settings, agent, input.project.id, mode);
    const allowedCommands = runCommands(settings, level);
    const graphForm = graphFormFor(agent, level, !!input.graph);
    const maySplit: boolean = canSplit(sub) && !takeover && !approved;
    const teamSkills = agent === "ollama" ? [] : (input.skills ?? []).filter((s) => s.scope === "team");
    const privateSkills = agent === "ollama" ? [] : (input.skills ?? []).filter((s) => s.scope !== "team").map((s) => s.id);
    const resumed = resume as ResumePoint | null;
    const afterApproval = approvalPending;
    const prompt = resumed
      ? resumeAfterCut(title, resumed.label)
      : afterApproval && approvalSession
        ? resumeAfterApproval(title)
        : buildAgentPrompt({
            agent,
            shared,
            plan: ctx.overview,
            takeover: takeover ? { agent: takeover.agent, reason: takeover.reason, progress: takeover.progress, answer: takeover.answer } : null,
            title,
            instructions: sub.instructions,
            terminal: level,
            commands: allowedCommands,
            approvedDiff: approved ? { lines: approved.lines, hidden: approved.hidden } : null,
            proposeChanges: propose,
            permMode: mode,
            branch: input.branch ?? null,
            graph: graphForm,
            skills: teamSkills,
            maySplit,
            settings: {
              autoMemory: settings.autoMemory,
              autoDecisions: settings.autoDecisions,
              learnSkills: settings.learnSkills && agent !== "ollama",
              proposeDocs: settings.proposeDocs && agent !== "ollama",
            },
          });

    // Snapshot of the folder, to see what the run changed.
    let snapshot: string | null = null;
    let snapshotError = "";
    if (resumed) snapshot = resumed.snapshot;
    else if (mayEdit) {
      try {
        const tree = await ctx.commands.call("git_snapshot", { dir: input.project.path });
        snapshot = tree || null;
        if (!snapshot) snapshotError = "sin instantánea";
      } catch (err) {
        ctx.assertIdentity();
        snapshotError = describeFailure(err);
      }
      if (snapshotError) await say("system", null, `Detección de cambios pendiente: ${snapshotError}`, { subtaskId: sub.id });
    }

    if (ctx.cancelled()) {
      await ctx.setSubtask(sub.id, { status: "stopped" });
      await say("system", null, `Detenido por ti · «${title}» queda pausada.`, { subtaskId: sub.id });
      return outcome("stopped");
    }

    // The run.
    const runId = ctx.uuid();
    const model = modelOf(ctx, agent);
    const effort = effortFor(agent, settings.agents, input.effort, sub.effort);
    const result = await runInProject(ctx, agent, runId, {
      prompt,
      model,
      allowEdits: mayEdit,
      timeoutSecs: timeoutFor(effort ?? sub.effort) * 60,
      idleSecs: SUBTASK_IDLE_SECS,
      resume: resumed?.sessionId ?? (afterApproval ? approvalSession : null) ?? null,
      effort,
      terminal: level,
      allowedCommands,
      graph: input.graph ?? null,
      mcpServers: agent === "ollama" ? [] : readMcpServers(settings.mcpServers, agent, input.toolsOff ?? []),
      privateSkills,
    });
    ctx.assertIdentity();
    for (const p of result.progress) if (!progress.includes(p)) progress.push(p);
    tools = mergeTools(tools, result.toolsUsed);

    // What changed, with the fingerprint each changed file has now: a later
    // commit of the thread takes it only while it is still as this run left it.
    let changed: string[] = [];
    let digests: Record<string, string> = {};
    let changeError = snapshotError;
    if (snapshot) {
      try {
        ({ changed, digests } = await ctx.commands.call("git_changes", { dir: input.project.path, tree: snapshot, digests: true }));
      } catch (err) {
        ctx.assertIdentity();
        changeError = describeFailure(err);
        await say("system", null, `No se pudo comprobar qué cambió: ${changeError}`, { subtaskId: sub.id });
      }
    }
    const files = changed.map(pathOf);
    for (const f of files) if (!allFiles.includes(f)) allFiles.push(f);
    const changeMeta = changed.length > 0 ? { files: changed, digests, ...(input.threadBase ? { base: input.threadBase } : {}) } : { files: changed };
    if (approved && afterApproval) {
      const outside = changesOutsideApproval(changed, approved.files).map(pathOf);
      if (outside.length > 0) {
        await say("system", agent, outsideApprovalText(agentName(agent), outside), { subtaskId: sub.id });
      }
    }

    const answer = parseAnswer(result.stdout);
    const isSplit: boolean = !result.failure && !resumed && !afterApproval && maySplit && answer.split.length >= 2;
    const expectsChange: boolean = mayEdit && !isSplit && !NO_CHANGE_KINDS.includes(sub.kind);
    const failure: string | null =
      result.failure ?? (expectsChange ? (changeError ? "deteccion-pendiente" : snapshot && changed.length === 0 ? "sin-cambios" : null) : null);

    await ctx.db.runs.add(
      runRow({
        projectId: input.project.id,
        threadId: input.thread.id,
        subtaskId: sub.id,
        agent,
        model,
        result,
        contextTokens: estimateTokens(prompt),
        codeGraph: !!input.graph,
      }),
    );
    hooks.onDataChanged(["runs"]);
    logGraphCalls(ctx.graphLog, input.project.id, agent, result.graphCalls, ctx.now().getTime());
    resume = null;
    approvalPending = false;
    approvalSession = null;

    // A split.
    if (isSplit) {
      const n = answer.split.length;
      await say("route", agent, `${agentName(agent)} dividió «${title}» en ${n} piezas: ${answer.split.map((p) => p.title).join(" · ")}`, {
        subtaskId: sub.id,
      });
      const ids = answer.split.map((_, i) => `${sub.local_id}.${i + 1}`).join(", ");
      await ctx.setSubtask(sub.id, { done_by: agent, handoff: `- Hecho: dividida en ${n} piezas (${ids})` });
      return outcome("split", { split: answer.split });
    }

    // A proposal for the user to approve.
    const proposed: ReturnType<typeof readProposedDiff> = !failure && propose ? readProposedDiff(answer.proposal) : null;
    if (proposed) {
      await say("agent", agent, answer.body || "Propongo estos cambios.", { subtaskId: sub.id });
      await intakeRequests(answer.requests, agent, intake);
      const target = proposed.files.length === 1 ? proposed.files[0]! : proposed.files.length > 1 ? `${proposed.files.length} archivos` : "archivos del proyecto";
      const permMessage = await say("system", agent, proposed.summary || title, {
        subtaskId: sub.id,
        perm: {
          by: agent,
          action: "editar",
          target,
          files: proposed.files,
          detail: proposed.summary || title,
          add: proposed.add,
          del: proposed.del,
          diff: proposed.lines,
          ...(proposed.hidden > 0 ? { hidden: proposed.hidden } : {}),
          status: "pendiente",
        },
      });
      const choice = await hooks.askPermission(permMessage);
      if (choice === "cancel" || ctx.cancelled()) {
        await ctx.setSubtask(sub.id, { status: "stopped", handoff: condenseHandoff(answer.handoff) });
        await say("system", null, `Detenido por ti · «${title}» queda pausada sin aplicar los cambios.`, { subtaskId: sub.id });
        return outcome("stopped");
      }
      if (choice === "deny") {
        await ctx.setSubtask(sub.id, {
          status: "skipped",
          done_by: agent,
          handoff: `- Hecho: propuso cambios para «${title}» y el usuario los rechazó; no se aplicaron.`,
        });
        await say("route", agent, `${agentName(agent)} no aplica los cambios de «${title}» · los rechazaste`, { subtaskId: sub.id });
        return outcome("failed");
      }
      if (choice === "always") {
        ctx.perm.mode = "edits";
        hooks.onPermMode("edits");
      }
      approved = { lines: proposed.lines, files: proposed.files, hidden: proposed.hidden };
      approvalPending = true;
      approvalSession = agent === "ollama" ? null : result.sessionId;
      await say("route", agent, `${agentName(agent)} aplica los cambios aprobados de «${title}»`, { subtaskId: sub.id });
      continue;
    }

    // Success.
    if (!failure) {
      const memoryAdded = await intakeMemory(answer.memory, agent, intake);
      const used = toolLabels(tools, input.skills ?? []);
      const work = workSummary(result);
      const draft = agent === "ollama" ? null : await createSkillDraft(answer.skill, agent, input.thread.title, intake);
      const doc = agent === "ollama" ? null : await createProposal(answer.proposalDoc, agent, intake);
      const content = answer.body || result.stdout.trim();
      await say("agent", agent, content, {
        subtaskId: sub.id,
        ...changeMeta,
        memoryAdded,
        ...(used.length ? { used } : {}),
        ...(work ? { work } : {}),
        ...(draft ? { proposes: draft } : {}),
        ...(doc ? { proposalDoc: doc } : {}),
      });
      await intakeDecisions(answer.decisions, agent, intake);
      await intakeRequests(answer.requests, agent, intake);
      let handoff = condenseHandoff(answer.handoff);
      if (content.length >= PRIVATE_RESULT_MIN) {
        const at = ctx.now();
        const day = dayStamp(at);
        const text = [
          `# ${title}`,
          `${agentName(agent)} · ${formatDateTime(at)} · hilo «${input.thread.title}»`,
          `> ${handoffSummary(handoff) || title}`,
          "",
          content,
        ].join("\n");
        try {
          const ref = await ctx.commands.call("save_artifact", { dir: input.project.id, name: `${day}-${title}`, content: text });
          handoff += `\n- Detalle: \`${ref}\``;
        } catch (err) {
          ctx.assertIdentity();
          await say(
            "system",
            null,
            `No se guardó el resultado privado de «${title}»: ${describeFailure(err)}. La respuesta permanece en el chat; el relevo no incluye el detalle.`,
            { tone: "error", subtaskId: sub.id },
          );
        }
      }
      await ctx.setSubtask(sub.id, { status: "done", done_by: agent, handoff });
      return outcome("done");
    }

    if (failure === "deteccion-pendiente") {
      await say("agent", agent, answer.body || result.stdout.trim(), { subtaskId: sub.id, ...changeMeta, cut: "Detección de cambios pendiente" });
      await ctx.setSubtask(sub.id, {
        status: "stopped",
        handoff: `${condenseHandoff(answer.handoff)}\nDetección de cambios pendiente: ${changeError}`,
      });
      return outcome("stopped", { edited: false });
    }

    if (failure === "cancelled" || ctx.cancelled()) {
      await ctx.setSubtask(sub.id, { status: "stopped" });
      await say("system", null, `Detenido por ti · «${title}» queda pausada.`, { subtaskId: sub.id });
      return outcome("stopped");
    }

    // Any other failure.
    const label: string = result.failure ? failureText(result) : (FAILURE_LABELS[failure] ?? failure);
    if (answer.body) {
      await say("agent", agent, answer.body, { subtaskId: sub.id, ...changeMeta, cut: label });
    } else {
      const tail = result.stderr.split("\n").map((l) => l.trim()).filter((l) => l !== "").slice(-3).join(" ").slice(0, 300);
      await say("system", null, `${agentName(agent)} no pudo con «${title}»: ${label}${tail ? ` · ${tail}` : ""}`, { tone: "error", subtaskId: sub.id });
    }
    await intakeRequests(answer.requests, agent, intake);

    if ((failure === "timeout" || failure === "stalled") && result.sessionId && agent !== "ollama" && retries < 2) {
      retries++;
      const done = progress.length ? ` · ${count(progress.length, "avance confirmado", "avances confirmados")}` : "";
      await say("route", agent, `${agentName(agent)} retoma su sesión de «${title}» (${label}) · intento ${retries} de 2${done}`, { subtaskId: sub.id });
      resume = { sessionId: result.sessionId, label, snapshot };
      continue;
    }

    // Hand-off.
    failed.add(agent);
    if (isApiFailure(failure)) ctx.apiBlocked.add(agent);
    const open = (a: AgentId) => !failed.has(a) && !ctx.apiBlocked.has(a);
    const candidates = [
      ...byCost(input.available.filter(open)),
      ...byCost(input.spare.filter((a) => open(a) && !input.available.includes(a))),
    ];
    if (candidates.length === 0) {
      await ctx.setSubtask(sub.id, { status: "failed" });
      await say("system", null, `Ningún agente pudo completar «${title}».`, { tone: "error", subtaskId: sub.id });
      return outcome("failed");
    }
    const transfer = [
      `Brief y ${shared.memory.length} entradas de memoria`,
      `${shared.decisions.filter((d) => d.status === "vigente").length} decisiones vigentes`,
      `${shared.relays.length} relevos del hilo`,
      ...(allFiles.length ? [`Cambios en progreso · ${allFiles.length} archivos`] : []),
      ...(progress.length ? [count(progress.length, "avance confirmado", "avances confirmados")] : []),
      ...(answer.body ? ["El mensaje interrumpido"] : []),
    ];
    const policy = settings.handoffPolicy;
    const next =
      policy === "auto"
        ? candidates[0]!
        : policy === "wait"
          ? null
          : await hooks.askHandoff({ from: agent, reason: label, subtaskTitle: title, candidates, transfer });
    if (!next) {
      await ctx.setSubtask(sub.id, { status: "stopped" });
      await say("route", agent, `En espera de ${agentName(agent)} · «${title}» queda pausada`, { subtaskId: sub.id });
      return outcome("stopped");
    }
    if (!input.available.includes(next)) ctx.promote(next);
    await say("handoff", null, "", { from: agent, to: next, transferred: transfer.join(" · "), auto: policy === "auto", subtaskId: sub.id });
    takeover = { agent, answer: answer.body.slice(-2000), reason: label, progress: [...progress] };
    agent = next;
    retries = 0;
    tools = [];
  }
}
