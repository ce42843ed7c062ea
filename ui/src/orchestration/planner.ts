/**
 * Running the planner for one request: its run, its record, and what
 * happens when it fails, is stopped or answers something unreadable. Its
 * failures never end a request while another agent can take the work.
 */
import { agentName, isApiFailure, failureText, type AgentId } from "../base/agentCatalog";
import { describeFailure } from "../base/errors";
import type { SharedContext } from "./context";
import { buildPlannerPrompt, choosePlanner, directItem, effortFor, parsePlan, pickAgent, routingRules, type Plan } from "./plan";
import { modelOf, type RequestContext } from "./requestContext";
import { logGraphCalls, readRunResult, runRow, type RunResult } from "./runs";
import { terminalLevel } from "./settingsRules";
import { estimateTokens } from "./text";

export const NOT_PLANNED = "Detenido por ti · el pedido no se planeó.";

/** The plan of a request, or null when the request must end. */
export async function planRequest(ctx: RequestContext, text: string, shared: SharedContext): Promise<Plan | null> {
  const { input, settings } = { input: ctx.input, settings: ctx.input.settings };
  const direct = (agent: AgentId, reason: string): Plan => ({ resumen: "", rama: "", items: [directItem(agent, text, settings.allowEdits, reason)] });
  if (ctx.cancelled()) {
    await ctx.say("system", null, NOT_PLANNED);
    return null;
  }
  const planner = choosePlanner(settings.planner, input.available, ctx.apiBlocked);
  if (!planner) {
    const agent = pickAgent(settings.defaultAgent, input.available, ctx.apiBlocked, input.spare) ?? input.available[0]!;
    return direct(agent, "asignación directa");
  }
  const rules = routingRules(input.project.routing_rules, settings.globalSetup, input.available);
  const prompt = buildPlannerPrompt({
    text,
    shared,
    available: input.available,
    quota: input.quota ?? {},
    rules,
    terminal: (a) => terminalLevel(settings, a, input.project.id),
    git: input.git ?? null,
  });
  const runId = ctx.uuid();
  const model = modelOf(ctx, planner);
  let result: RunResult | null = null;
  let launchError = "";
  ctx.hooks.onWorking(planner, runId, true);
  try {
    result = readRunResult(
      await ctx.commands.call("run_agent", { req: {
        runId,
        agent: planner,
        cwd: input.project.path,
        projectId: input.project.id,
        prompt,
        allowEdits: false,
        model,
        timeoutSecs: 600,
        idleSecs: 240,
        effort: effortFor(planner, settings.agents, 2, null),
        graph: input.graph ?? null,
      } }),
    );
  } catch (err) {
    ctx.assertIdentity();
    launchError = describeFailure(err);
  } finally {
    ctx.hooks.onWorking(null, null);
  }
  if (launchError) await ctx.say("system", null, `No se pudo lanzar el planificador: ${launchError}`, { tone: "error" });
  if (result) {
    ctx.assertIdentity();
    await ctx.db.runs.add(
      runRow({
        projectId: input.project.id,
        threadId: input.thread.id,
        subtaskId: null,
        agent: planner,
        model,
        result,
        contextTokens: estimateTokens(prompt),
        codeGraph: !!input.graph,
      }),
    );
    ctx.hooks.onDataChanged(["runs"]);
    ctx.assertIdentity();
    logGraphCalls(ctx.graphLog, input.project.id, planner, result.graphCalls, ctx.now().getTime());
  }
  if (result?.failure === "cancelled" || ctx.cancelled()) {
    await ctx.say("system", null, NOT_PLANNED);
    return null;
  }
  if (result && isApiFailure(result.failure)) ctx.apiBlocked.add(planner);
  const fallback = pickAgent(settings.defaultAgent, input.available, ctx.apiBlocked, input.spare);
  if (!result || result.failure) {
    const failure = result ? failureText(result) : "error";
    // A failure that is already a sentence of its own (with its own parentheses) is said once, not wrapped again.
    const why = /[()]/.test(failure) ? `: ${failure.replace(/\.\s*$/, "")}` : ` (${failure})`;
    if (fallback) {
      await ctx.say("system", null, `${agentName(planner)} no pudo planear${why}; la tarea va directa a ${agentName(fallback)}.`, { tone: "error" });
      if (!input.available.includes(fallback)) ctx.promote(fallback);
      return direct(fallback, "el planificador no respondió");
    }
    await ctx.say("system", null, `${agentName(planner)} no pudo planear${why}; no hay otro agente disponible que pueda tomar la tarea.`, {
      tone: "error",
    });
    return null;
  }
  try {
    return parsePlan(result.stdout, input.available, settings.allowEdits, rules);
  } catch (err) {
    const agent = fallback ?? planner;
    await ctx.say("system", null, `El plan no se pudo leer (${describeFailure(err)}); la tarea va directa a ${agentName(agent)}.`, {
      tone: "error",
    });
    return direct(agent, "plan ilegible");
  }
}

