/**
 * Running a team's plan from its card: the checks that the plan still fits
 * the team's version in force, one step per task in the backend, and the
 * workers' agents run one after another with their engine, prompt, tools
 * and skills, each given the results of the tasks it depends on. A failing
 * engine is replaced once by its fallback; otherwise the plan stops at that
 * step and is continued later from the card. Loaded on first use.
 * One concept, kept whole: the plan run, its steps beside the loop that
 * calls them.
 */
import { minimumTerminalLevel, type TerminalLevel } from "../../base/agentCatalog";
import { translate } from "../../base/i18n";
import type { Identity } from "../../base/identity";
import { isPlainObject } from "../../base/values";
import { createDataLayer, type Row } from "../../data/dataLayer";
import type { RequestInput } from "../../orchestration/requestContext";
import { toolLabels, workSummary } from "../../orchestration/runs";
import { levelRank, runCommands, PERM_MODE_TEXT, isPermMode, type PermMode } from "../../orchestration/settingsRules";
import { leerTarjetaPlan, type PlanAction, type PlanDirector, type PlanTask, type TeamPlanArgs } from "../../orchestration/teamPlanCard";
import { pendientesDelContrato, textoDePendiente } from "../versions/activation";
import { llavesDeProveedor, engineDisplayName, type AgentConfig } from "../versions/config";
import { validarContrato } from "../contract/contract";
import {
  loadTeam,
  configOf,
  contextoCompartido,
  runAgent,
  extraerPlanJson,
  motoresDelPedido,
  providerKeysText,
  type Run,
  type LoadedTeam,
  type MotoresPedido,
} from "./teamRun";
import { vistaDeLanzamiento, type TeamRequest } from "./launch";
import { elegirMotor, type Choice } from "./engine";
import { validarPlan, validarSalida } from "./plan";
import { timeoutFor, SUBTASK_IDLE_SECS } from "../../orchestration/runs";
import type { DornellAgent, ContratoGuardado, DornellFlow, ProyectoValidado, WorkerDornell } from "../contract/types";
import { listaConY } from "../versions/versions";

export { estadoDelPlan, leerTarjetaPlan } from "../../orchestration/teamPlanCard";

const t = (key: string, params: Record<string, unknown> = {}) => translate(`planEquipo.${key}`, params);

export interface EjecucionPlan extends LoadedTeam {
  accion: PlanAction;
  planId: string;
  meta: unknown;
  hilo: Row;
  modo: PermMode;
  edicion: boolean;
  motores: MotoresPedido;
  comandos: { project?: unknown; network?: unknown };
}

/** A step of the plan as stored. */
export interface Step extends Row {
  id: string;
  local_id: string;
  position: number;
  status: string;
  edits: boolean;
  handoff?: unknown;
}

export interface ServiciosPlan {
  pasos(): Promise<Step[]>;
  crearPasos(list: Row[]): Promise<Step[]>;
  actualizarPaso(id: string, patch: Row): Promise<void>;
  resultadoDe(step: Step): Promise<string>;
  correr(request: TeamRequest, o: { runId: string; paso: Step }): Promise<Run & { extra: Row }>;
  decir(kind: string, agent: string | null, content: string, meta?: Row): Promise<unknown>;
  trabajando(agent: string | null, runId: string | null): void;
  detenido(): boolean;
  contexto(): Promise<string>;
  uuid(): string;
}

export type ExecutionResult =
  | { estado: "no-corrio"; motivo: string }
  | { estado: "detenido"; paso: string }
  | { estado: "fallo"; paso: string }
  | { estado: "terminado"; hechos: number };

// ---- launching a worker -----------------------------------------------------------------

export interface WorkerLaunch {
  eleccion: Choice;
  solicitud: TeamRequest | null;
  razon: string;
}

/** The engine and run request of a worker's agent now, with some engines left out. */
export function lanzamientoWorker(
  contract: ContratoGuardado,
  agent: string,
  config: AgentConfig,
  engines: MotoresPedido,
  failed: readonly string[],
  commands: EjecucionPlan["comandos"],
): WorkerLaunch {
  const choice = elegirMotor(config, { ...engines, failed });
  const view = vistaDeLanzamiento({ contrato: contract, agente: agent, config, seleccion: choice, comandos: commands });
  const reason = !view ? t("agenteFuera") : (view.bloqueoMotor ?? (view.solicitud ? "" : t("noSePudoArmar")));
  return { eleccion: choice, solicitud: view?.solicitud ?? null, razon: reason };
}

/** Whether the agent's contract grants it the file-writing tool on its configured engine. */
export function editaArchivos(contract: ContratoGuardado, agent: string, config: AgentConfig, commands: EjecucionPlan["comandos"]): boolean {
  const view = vistaDeLanzamiento({ contrato: contract, agente: agent, config, comandos: commands });
  return view?.herramientas.some((h) => h.handler === "archivos-escribir" && h.estado === "permitida") ?? false;
}

/** A step's request within the thread's permission mode and the settings: edits allowed or not, the terminal and its commands. */
export function ajustarPermisosPaso(
  request: TeamRequest,
  o: { modo: PermMode; edicion: boolean; comandos: EjecucionPlan["comandos"] },
): { ok: true; solicitud: TeamRequest } | { ok: false; motivo: "ajustes" | "modo" } {
  if (request.allowEdits && !o.edicion) return { ok: false, motivo: "ajustes" };
  if (request.allowEdits && (o.modo === "plan" || o.modo === "ask")) return { ok: false, motivo: "modo" };
  const base: TerminalLevel = minimumTerminalLevel(request.agent as never);
  const terminal = o.modo === "auto" || levelRank(request.terminal) <= levelRank(base) ? request.terminal : base;
  const allowedCommands = runCommands({ agents: {} as never, projectTerminal: {}, commands: { ...o.comandos } as never }, terminal);
  return { ok: true, solicitud: { ...request, terminal, allowedCommands } };
}

const rejectionText = (reason: "ajustes" | "modo", mode: PermMode) =>
  reason === "ajustes" ? t("editaSinAjustes") : t("editaSinModo", { modo: PERM_MODE_TEXT[mode].label });

// ---- the worker's prompt ------------------------------------------------------------------

export const MAX_RESULT = 8_000;

/** A result given to a dependent task: its first 8,000 characters and how many were left out. */
export function recortarResultado(text: string): string {
  if (text.length <= MAX_RESULT) return text;
  return `${text.slice(0, MAX_RESULT)}\n${"[…recortado: {n} caracteres más]".replace("{n}", String(text.length - MAX_RESULT))}`;
}

/** The hand-off line of a step: its answer without code blocks, on one line, at most 600 characters. */
export function handoverSummary(text: string): string {
  const flat = (s: string) => s.replace(/\s+/g, " ").trim();
  let body = flat(text.replace(/```[\s\S]*?```/g, " "));
  if (body === "") body = flat(text);
  if (body === "") return `- Hecho: ${t("sinRespuesta")}`;
  return `- Hecho: ${body.length > 600 ? `${body.slice(0, 599)}…` : body}`;
}

const json2 = (v: unknown) => JSON.stringify(v, null, 2) ?? "null";

export interface Previous {
  id: string;
  worker: string;
  resultado: string;
}

/** The task prompt of a worker: its task's input, the request, the shared context and the results it depends on. */
export function workerTask(o: {
  equipo: string;
  workflow: string;
  worker: WorkerDornell;
  agente: DornellAgent | null;
  tarea: PlanTask;
  objetivo: string;
  contexto: string;
  previos: readonly Previous[];
}): string {
  const who = o.agente ? ` (${o.agente.name})` : "";
  const goal = o.objetivo.trim();
  const lines = [
    "# Tarea de Savrun para un worker",
    "",
    `Eres el worker «${o.worker.id}»${who} del flujo «${o.workflow}» del equipo «${o.equipo}». El director ya repartió el objetivo y Savrun validó el plan. Haz SOLO la tarea «${o.tarea.id}» y responde: no planees, no delegues y no hagas el trabajo de otros workers.`,
    "",
    "## Contexto compartido del proyecto",
    o.contexto,
    "",
    "## Objetivo del pedido",
    goal === "" ? t("sinObjetivo") : goal,
    "",
    `## Tu tarea: ${o.tarea.id}`,
    "```json",
    json2(o.tarea.input),
    "```",
    "",
  ];
  if ((o.tarea.depends_on ?? []).length > 0) {
    lines.push("## Resultados de las tareas de las que depende la tuya");
    for (const p of o.previos) lines.push(`### ${p.id} (worker «${p.worker}»)`, recortarResultado(p.resultado), "");
  }
  lines.push(
    "## Formato de respuesta",
    "Explica brevemente qué hiciste y termina con un bloque ```json que cumpla este esquema de salida, sin campos de más:",
    "```json",
    json2(o.worker.output),
    "```",
  );
  return lines.join("\n");
}

// ---- the run -------------------------------------------------------------------------------

const ERROR = { tone: "error" } as const;
const HARD = ["limit", "auth", "api", "unconfirmed", "blocked"];
const OWN = ["api", "unconfirmed", "blocked"];

interface Ready {
  plan: PlanDirector;
  equipo: string;
  version: number;
  proyecto: ProyectoValidado;
  contrato: ContratoGuardado;
  flujo: DornellFlow;
  tareas: PlanTask[];
  pasos: Step[];
}

/** The checks before anything runs; a refusal is posted and answered. */
async function check(e: EjecucionPlan, s: ServiciosPlan): Promise<Ready | ExecutionResult> {
  const refuse = async (reason: string, text: string): Promise<ExecutionResult> => {
    await s.decir("system", null, text, ERROR);
    return { estado: "no-corrio", motivo: reason };
  };
  const plan = leerTarjetaPlan(e.meta);
  if (!plan) return refuse("sin-tarjeta", t("sinTarjeta"));
  if (!e.equipo) return refuse("sin-equipo", t("sinEquipo"));
  const teamId = String(e.equipo.id);
  if (e.hilo.agent_team_id !== teamId || plan.equipo.id !== teamId) return refuse("otro-equipo", t("otroEquipo", { equipo: plan.equipo.nombre }));
  const team = String(e.equipo.name ?? plan.equipo.nombre);
  if (!e.vigente) return refuse("sin-vigente", t("sinVigente", { equipo: team }));
  const version = Number(e.vigente.number);
  if (e.vigente.id !== plan.version.id || e.vigente.digest !== plan.version.digest) {
    return refuse("version-cambio", t("versionCambio", { equipo: team, antes: plan.version.numero, ahora: version }));
  }
  const checked = await validarContrato(isPlainObject(e.contrato) ? e.contrato.sources : undefined);
  if (!checked.ok) return refuse("contrato", t("contrato", { version, donde: checked.error.ubicacion, mensaje: checked.error.mensaje }));
  const project = checked.proyecto;
  const flow = project.workflows.find((w) => w.id === plan.workflow);
  if (!flow) return refuse("plan", t("sinFlujo", { flujo: plan.workflow }));
  const valid = validarPlan(project, flow.id, { tasks: plan.tareas });
  if (!valid.ok) {
    const where = valid.error.ruta ? `${valid.error.ruta}: ` : "";
    return refuse("plan", t("planInvalido", { flujo: flow.id, donde: where, mensaje: valid.error.mensaje }));
  }
  const contract: ContratoGuardado = { ...project, savrun: e.contrato!.savrun };
  const pendingItems = pendientesDelContrato(contract);
  if (pendingItems.length > 0) {
    const list = listaConY(pendingItems.map((p) => `«${p.nombre}» ${textoDePendiente(p)}`));
    return refuse("pendientes", t("pendientes", { version, lista: list }));
  }
  const steps = await s.pasos();
  if (e.accion === "ejecutar" && steps.length > 0) return refuse("ya-empezo", t("yaEmpezo"));
  if (e.accion === "reanudar") {
    if (steps.length === 0) return refuse("sin-pasos", t("sinPasos"));
    if (steps.length !== valid.tareas.length || valid.tareas.some((x) => !steps.some((p) => p.local_id === x.id))) {
      return refuse("pasos", t("pasosNoCoinciden"));
    }
    if (steps.every((p) => p.status === "done")) return refuse("ya-termino", t("yaTermino"));
  }
  return { plan, equipo: team, version, proyecto: project, contrato: contract, flujo: flow, tareas: valid.tareas, pasos: steps };
}

const workerOf = (flow: DornellFlow, id: string) => flow.workers.find((w) => w.id === id)!;
const workerAgent = (w: WorkerDornell) => w.agent || w.id;

/** Runs a plan, or continues it, from its card. */
export async function ejecutarPlanEquipo(e: EjecucionPlan, s: ServiciosPlan): Promise<ExecutionResult> {
  const ready = await check(e, s);
  if ("estado" in ready) return ready;
  const { plan, equipo: team, version, proyecto: project, contrato: contract, flujo: flow, tareas: tasks } = ready;
  let steps = ready.pasos;
  const stepOf = (id: string) => steps.find((p) => p.local_id === id);
  const options = { modo: e.modo, edicion: e.edicion, comandos: e.comandos };

  // Pre-flight: every task that will run can start now.
  const problemas: string[] = [];
  for (const task of tasks) {
    if (e.accion === "reanudar" && stepOf(task.id)?.status === "done") continue;
    const agent = workerAgent(workerOf(flow, task.worker));
    const config = configOf(e.configs, agent);
    const problema = (reason: string) => problemas.push(t("problema", { tarea: task.id, worker: task.worker, motivo: reason }));
    const keys = llavesDeProveedor(config.env_keys);
    if (keys.length > 0) {
      problema(providerKeysText(keys));
      continue;
    }
    const launch = lanzamientoWorker(contract, agent, config, e.motores, [], e.comandos);
    if (!launch.solicitud) {
      problema(launch.razon);
      continue;
    }
    if (editaArchivos(contract, agent, config, e.comandos) && !launch.solicitud.allowEdits) {
      problema(t("problemaSinEdicion", { motor: engineDisplayName(launch.solicitud.agent) }));
      continue;
    }
    const adjusted = ajustarPermisosPaso(launch.solicitud, options);
    if (!adjusted.ok) problema(rejectionText(adjusted.motivo, e.modo));
  }
  if (problemas.length > 0) {
    await s.decir("system", null, `${t("noArranca", { equipo: team })}\n${problemas.join("\n")}`, ERROR);
    return { estado: "no-corrio", motivo: "no-arranca" };
  }

  if (e.accion === "ejecutar") {
    steps = await s.crearPasos(
      tasks.map((task, position) => {
        const worker = workerOf(flow, task.worker);
        const agent = workerAgent(worker);
        const config = configOf(e.configs, agent);
        return {
          plan_id: e.planId,
          local_id: task.id,
          position,
          title: t("tituloPaso", { tarea: task.id, worker: task.worker }),
          kind: "equipo",
          agent: elegirMotor(config, { ...e.motores, failed: [] }).engine ?? config.engine,
          done_by: null,
          reason: t("razonPaso", { worker: task.worker, agente: agent, equipo: team, version }),
          instructions: json2(task.input),
          depends_on: task.depends_on ?? [],
          edits: editaArchivos(contract, agent, config, e.comandos),
          status: "pending",
          handoff: "",
        };
      }),
    );
  }

  // The run's own view of its steps follows every change it makes.
  const update = async (id: string, patch: Row) => {
    await s.actualizarPaso(id, patch);
    steps = steps.map((p) => (p.id === id ? ({ ...p, ...patch } as Step) : p));
  };
  const goal = plan.objetivo ?? "";
  const context = await s.contexto();
  const results = new Map<string, string>();
  const hard: string[] = [];
  const total = tasks.length;
  let facts = steps.filter((p) => p.status === "done").length;

  for (const [index, task] of tasks.entries()) {
    const step = stepOf(task.id);
    if (!step || step.status === "done") continue;
    const worker = workerOf(flow, task.worker);
    const agent = workerAgent(worker);
    const config = configOf(e.configs, agent);
    const params = { tarea: task.id, worker: task.worker };
    const stop = async (): Promise<ExecutionResult> => {
      await update(step.id, { status: "stopped" });
      await s.decir("system", null, t("detenido", { tarea: task.id }));
      return { estado: "detenido", paso: task.id };
    };
    const fail = async (agentOf: string | null, text: string): Promise<ExecutionResult> => {
      await update(step.id, { status: "failed" });
      await s.decir("system", agentOf, text, ERROR);
      return { estado: "fallo", paso: task.id };
    };

    if (s.detenido()) return stop();
    const unmet = (task.depends_on ?? []).find((d) => stepOf(d)?.status !== "done");
    if (unmet !== undefined) {
      await s.decir("system", null, t("dependencia", { tarea: task.id, dep: unmet }), ERROR);
      return { estado: "fallo", paso: task.id };
    }

    const avoid = [...hard];
    let fallbackTaken = false;
    let announced = false;
    for (;;) {
      const launch = lanzamientoWorker(contract, agent, config, e.motores, avoid, e.comandos);
      const adjusted = launch.solicitud ? ajustarPermisosPaso(launch.solicitud, options) : null;
      if (!launch.solicitud || !adjusted) return fail(null, t("sinMotor", { ...params, razon: launch.razon }));
      if (!adjusted.ok) return fail(null, t("sinMotor", { ...params, razon: rejectionText(adjusted.motivo, e.modo) }));
      const request = adjusted.solicitud;
      const engine = request.agent;
      const motor = engineDisplayName(engine);
      if (step.edits && !request.allowEdits) return fail(engine, t("motorSinEdicion", { ...params, motor }));
      if (!announced) {
        announced = true;
        const { reason, why } = launch.eleccion;
        if (reason === "principal") {
          const head = t("toma", { ...params, equipo: team, motor, version, numero: index + 1, total });
          await s.decir("route", engine, `${head}${why ? ` · ${why}` : ""}`);
        } else {
          await s.decir("system", engine, t("tomaRespaldo", { tarea: task.id, motor, porque: why }));
        }
      }
      await update(step.id, { status: "running", agent: engine });

      const previous: Previous[] = [];
      for (const dep of task.depends_on ?? []) {
        const depTask = tasks.find((x) => x.id === dep)!;
        const depStep = stepOf(dep);
        const result = results.get(dep) ?? (depStep ? await s.resultadoDe(depStep) : "");
        previous.push({ id: dep, worker: depTask.worker, resultado: result });
      }
      const prompt = `${request.prompt}\n\n${workerTask({
        equipo: team,
        workflow: flow.id,
        worker,
        agente: project.agents.find((a) => a.id === agent) ?? null,
        tarea: task,
        objetivo: goal,
        contexto: context,
        previos: previous,
      })}`;
      const runId = s.uuid();
      s.trabajando(engine, runId);
      let run: Awaited<ReturnType<ServiciosPlan["correr"]>>;
      try {
        run = await s.correr({ ...request, prompt }, { runId, paso: step });
      } finally {
        s.trabajando(null, null);
      }
      if (run.failure === "cancelled" || (run.failure && s.detenido())) return stop();

      if (!run.failure) {
        const answer = run.stdout.trim();
        results.set(task.id, answer);
        await s.decir("agent", engine, answer || t("sinRespuesta"), { subtaskId: step.id, files: run.archivos, ...run.extra });
        await revisarSalidaWorker(s, project, flow.id, task, answer);
        await update(step.id, { status: "done", done_by: engine, handoff: handoverSummary(answer) });
        facts += 1;
        break;
      }

      avoid.push(engine);
      if (HARD.includes(run.failure) && !hard.includes(engine)) hard.push(engine);
      const text = OWN.includes(run.failure) ? run.razon : t("fallaMotor", { tarea: task.id, motor, razon: run.razon });
      const fresh = lanzamientoWorker(contract, agent, config, e.motores, avoid, e.comandos);
      if (!fallbackTaken && fresh.solicitud && (fresh.solicitud.allowEdits || !step.edits)) {
        fallbackTaken = true;
        await s.decir("system", engine, `${text} ${t("relevo", { respaldo: engineDisplayName(fresh.solicitud.agent) })}`, ERROR);
        continue;
      }
      return fail(engine, `${text} ${t("sePaso", { tarea: task.id })}`);
    }
  }

  await s.decir("system", null, t("termino", { equipo: team, version, hechos: facts, total }), { tone: "ok" });
  return { estado: "terminado", hechos: facts };
}

/** The worker's answer against its output schema; either way the step is done and its answer passes on as text. */
async function revisarSalidaWorker(s: ServiciosPlan, project: ProyectoValidado, flow: string, task: PlanTask, answer: string): Promise<void> {
  const params = { tarea: task.id, worker: task.worker };
  const extracted = extraerPlanJson(answer);
  if (!extracted.ok) {
    await s.decir("system", null, t("sinSalida", params));
    return;
  }
  const checked = validarSalida(project, flow, task.worker, extracted.plan);
  if (!checked.ok) {
    const where = checked.error.ruta ? `${checked.error.ruta}: ` : "";
    await s.decir("system", null, t("salidaInvalida", { ...params, donde: where, mensaje: checked.error.mensaje }));
  }
}

// ---- the entry ------------------------------------------------------------------------------

const byPosition = (rows: readonly Row[]): Step[] => [...(rows as Step[])].sort((a, b) => Number(a.position) - Number(b.position));

/** The entry the frame calls when a plan card's run has its turn. */
export async function handleTeamPlanRun(args: TeamPlanArgs): Promise<ExecutionResult> {
  const { calls, input, hooks, plan } = args;
  const identity: Identity = input.identity ?? calls.requireCurrentIdentity();
  const assertIdentity = () => calls.assertIdentity(identity);
  const db = createDataLayer(calls, identity, args.dataMemory);
  const [readThread, message] = await Promise.all([db.threads.get(input.thread.id), db.messages.ofThread(input.thread.id, plan.mensajeId)]);
  const thread: Row = readThread ?? { ...input.thread };
  const meta = message && isPlainObject(message.meta) ? message.meta : null;
  const card = leerTarjetaPlan(meta);
  const teamId = card?.equipo.id ?? (typeof thread.agent_team_id === "string" ? thread.agent_team_id : null);
  const loaded = await loadTeam(db, teamId);
  assertIdentity();
  const mode: PermMode = isPermMode(input.permMode) ? input.permMode : "ask";
  const execution: EjecucionPlan = {
    ...loaded,
    accion: plan.accion,
    planId: plan.mensajeId,
    meta,
    hilo: thread,
    modo: mode,
    edicion: input.settings.allowEdits === true,
    motores: { ...motoresDelPedido(input as RequestInput), current: () => calls.isCurrentIdentity(identity) },
    comandos: isPlainObject(input.settings.commands) ? input.settings.commands : {},
  };

  let steps: Step[] = [];
  const publicar = (rows: Step[]) => {
    steps = byPosition(rows);
    if (steps.length > 0) hooks.onSubtasks([...steps] as never);
    return steps;
  };
  const runner = { db, commands: calls.forAccount(identity), input, hooks, assertIdentity, rows: [] as Row[] };
  const uuid = args.uuid ?? (() => crypto.randomUUID());
  const services: ServiciosPlan = {
    pasos: async () => publicar((await db.subtasks.byPlan(input.thread.id, plan.mensajeId)) as Step[]),
    crearPasos: async (list) => {
      assertIdentity();
      return publicar((await db.subtasks.add(list.map((r) => ({ ...r, thread_id: input.thread.id, effort: null })))) as Step[]);
    },
    actualizarPaso: async (id, patch) => {
      assertIdentity();
      const row = await db.subtasks.update(id, patch);
      publicar(steps.map((p) => (p.id === id ? ({ ...p, ...patch, ...(row ?? {}) } as Step) : p)));
    },
    resultadoDe: async (step) => {
      const handoff = typeof step.handoff === "string" ? step.handoff : "";
      try {
        const m = await db.messages.ofSubtask(input.thread.id, step.id);
        return m && typeof m.content === "string" ? m.content : handoff;
      } catch {
        assertIdentity();
        return handoff;
      }
    },
    correr: async (request, { runId, paso: step }) => {
      const run = await runAgent(runner, request, {
        runId,
        timeoutSecs: timeoutFor(request.effort) * 60,
        idleSecs: SUBTASK_IDLE_SECS,
        subtaskId: step.id,
        cambios: true,
      });
      const used = run.result ? toolLabels(run.result.toolsUsed, []) : [];
      const work = run.result ? workSummary(run.result) : null;
      return { ...run, extra: { ...(used.length > 0 ? { used } : {}), ...(work ? { work } : {}) } };
    },
    decir: async (kind, agent, content, metaOf = {}) => {
      assertIdentity();
      const row = (await db.messages.add({ thread_id: input.thread.id, kind, agent, content, meta: metaOf })) ?? {
        thread_id: input.thread.id,
        kind,
        agent,
        content,
        meta: metaOf,
      };
      hooks.onMessage(row);
      return row;
    },
    trabajando: (agent, runId) => hooks.onWorking(agent as never, runId),
    detenido: () => hooks.isCancelled(),
    contexto: () => contextoCompartido(args, input, identity),
    uuid,
  };
  return ejecutarPlanEquipo(execution, services);
}
