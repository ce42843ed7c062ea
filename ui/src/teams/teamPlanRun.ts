/**
 * Running a team's plan from its card: the checks that the plan still fits
 * the team's version in force, one step per task in the backend, and the
 * workers' agents run one after another with their engine, prompt, tools
 * and skills, each given the results of the tasks it depends on. A failing
 * engine is replaced once by its fallback; otherwise the plan stops at that
 * step and is continued later from the card. Loaded on first use.
 */
import { minimumTerminalLevel, type TerminalLevel } from "../base/agentCatalog";
import { translate } from "../base/i18n";
import type { Identity } from "../base/identity";
import { isPlainObject } from "../base/values";
import { createDataLayer, type Row } from "../data/dataLayer";
import type { RequestInput } from "../orchestration/requestContext";
import { toolLabels, workSummary } from "../orchestration/runs";
import { levelRank, runCommands, PERM_MODE_TEXT, isPermMode, type PermMode } from "../orchestration/settingsRules";
import { leerTarjetaPlan, type AccionDePlan, type PlanDirector, type TareaDePlan, type TeamPlanArgs } from "../orchestration/teamPlanCard";
import { pendientesDelContrato, textoDePendiente } from "./activation";
import { llavesDeProveedor, nombreDeMotor, type ConfigDeAgente } from "./config";
import { validarContrato } from "./contract";
import {
  cargarEquipo,
  configDe,
  contextoCompartido,
  correrAgente,
  extraerPlanJson,
  motoresDelPedido,
  textoLlavesProveedor,
  type Corrida,
  type EquipoCargado,
  type MotoresPedido,
} from "./teamRun";
import { vistaDeLanzamiento, type SolicitudDeEquipo } from "./launch";
import { elegirMotor, type Eleccion } from "./engine";
import { validarPlan, validarSalida } from "./plan";
import { timeoutFor, SUBTASK_IDLE_SECS } from "../orchestration/runs";
import type { AgenteDornell, ContratoGuardado, FlujoDornell, ProyectoValidado, WorkerDornell } from "./types";
import { listaConY } from "./versions";

export { estadoDelPlan, leerTarjetaPlan } from "../orchestration/teamPlanCard";

const t = (key: string, params: Record<string, unknown> = {}) => translate(`planEquipo.${key}`, params);

export interface EjecucionPlan extends EquipoCargado {
  accion: AccionDePlan;
  planId: string;
  meta: unknown;
  hilo: Row;
  modo: PermMode;
  edicion: boolean;
  motores: MotoresPedido;
  comandos: { project?: unknown; network?: unknown };
}

/** A step of the plan as stored. */
export interface Paso extends Row {
  id: string;
  local_id: string;
  position: number;
  status: string;
  edits: boolean;
  handoff?: unknown;
}

export interface ServiciosPlan {
  pasos(): Promise<Paso[]>;
  crearPasos(list: Row[]): Promise<Paso[]>;
  actualizarPaso(id: string, patch: Row): Promise<void>;
  resultadoDe(step: Paso): Promise<string>;
  correr(request: SolicitudDeEquipo, o: { runId: string; paso: Paso }): Promise<Corrida & { extra: Row }>;
  decir(kind: string, agent: string | null, content: string, meta?: Row): Promise<unknown>;
  trabajando(agent: string | null, runId: string | null): void;
  detenido(): boolean;
  contexto(): Promise<string>;
  uuid(): string;
}

export type ResultadoEjecucion =
  | { estado: "no-corrio"; motivo: string }
  | { estado: "detenido"; paso: string }
  | { estado: "fallo"; paso: string }
  | { estado: "terminado"; hechos: number };

// ---- launching a worker -----------------------------------------------------------------

export interface LanzamientoWorker {
  eleccion: Eleccion;
  solicitud: SolicitudDeEquipo | null;
  razon: string;
}

/** The engine and run request of a worker's agent now, with some engines left out. */
export function lanzamientoWorker(
  contrato: ContratoGuardado,
  agent: string,
  config: ConfigDeAgente,
  motores: MotoresPedido,
  failed: readonly string[],
  comandos: EjecucionPlan["comandos"],
): LanzamientoWorker {
  const eleccion = elegirMotor(config, { ...motores, failed });
  const vista = vistaDeLanzamiento({ contrato, agente: agent, config, seleccion: eleccion, comandos });
  const razon = !vista ? t("agenteFuera") : (vista.bloqueoMotor ?? (vista.solicitud ? "" : t("noSePudoArmar")));
  return { eleccion, solicitud: vista?.solicitud ?? null, razon };
}

/** Whether the agent's contract grants it the file-writing tool on its configured engine. */
export function editaArchivos(contrato: ContratoGuardado, agent: string, config: ConfigDeAgente, comandos: EjecucionPlan["comandos"]): boolean {
  const vista = vistaDeLanzamiento({ contrato, agente: agent, config, comandos });
  return vista?.herramientas.some((h) => h.handler === "archivos-escribir" && h.estado === "permitida") ?? false;
}

/** A step's request within the thread's permission mode and the settings: edits allowed or not, the terminal and its commands. */
export function ajustarPermisosPaso(
  request: SolicitudDeEquipo,
  o: { modo: PermMode; edicion: boolean; comandos: EjecucionPlan["comandos"] },
): { ok: true; solicitud: SolicitudDeEquipo } | { ok: false; motivo: "ajustes" | "modo" } {
  if (request.allowEdits && !o.edicion) return { ok: false, motivo: "ajustes" };
  if (request.allowEdits && (o.modo === "plan" || o.modo === "ask")) return { ok: false, motivo: "modo" };
  const base: TerminalLevel = minimumTerminalLevel(request.agent as never);
  const terminal = o.modo === "auto" || levelRank(request.terminal) <= levelRank(base) ? request.terminal : base;
  const allowedCommands = runCommands({ agents: {} as never, projectTerminal: {}, commands: { ...o.comandos } as never }, terminal);
  return { ok: true, solicitud: { ...request, terminal, allowedCommands } };
}

const textoDeRechazo = (motivo: "ajustes" | "modo", modo: PermMode) =>
  motivo === "ajustes" ? t("editaSinAjustes") : t("editaSinModo", { modo: PERM_MODE_TEXT[modo].label });

// ---- the worker's prompt ------------------------------------------------------------------

export const MAX_RESULTADO = 8_000;

/** A result given to a dependent task: its first 8,000 characters and how many were left out. */
export function recortarResultado(text: string): string {
  if (text.length <= MAX_RESULTADO) return text;
  return `${text.slice(0, MAX_RESULTADO)}\n[…recortado: ${text.length - MAX_RESULTADO} caracteres más]`;
}

/** The hand-off line of a step: its answer without code blocks, on one line, at most 600 characters. */
export function resumenRelevo(text: string): string {
  const flat = (s: string) => s.replace(/\s+/g, " ").trim();
  let body = flat(text.replace(/```[\s\S]*?```/g, " "));
  if (body === "") body = flat(text);
  if (body === "") return `- Hecho: ${t("sinRespuesta")}`;
  return `- Hecho: ${body.length > 600 ? `${body.slice(0, 599)}…` : body}`;
}

const json2 = (v: unknown) => JSON.stringify(v, null, 2) ?? "null";

export interface Previo {
  id: string;
  worker: string;
  resultado: string;
}

/** The task prompt of a worker: its task's input, the request, the shared context and the results it depends on. */
export function tareaDelWorker(o: {
  equipo: string;
  workflow: string;
  worker: WorkerDornell;
  agente: AgenteDornell | null;
  tarea: TareaDePlan;
  objetivo: string;
  contexto: string;
  previos: readonly Previo[];
}): string {
  const quien = o.agente ? ` (${o.agente.name})` : "";
  const objetivo = o.objetivo.trim();
  const lines = [
    "# Tarea de Savrun para un worker",
    "",
    `Eres el worker «${o.worker.id}»${quien} del flujo «${o.workflow}» del equipo «${o.equipo}». El director ya repartió el objetivo y Savrun validó el plan. Haz SOLO la tarea «${o.tarea.id}» y responde: no planees, no delegues y no hagas el trabajo de otros workers.`,
    "",
    "## Contexto compartido del proyecto",
    o.contexto,
    "",
    "## Objetivo del pedido",
    objetivo === "" ? t("sinObjetivo") : objetivo,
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
const DURAS = ["limit", "auth", "api", "unconfirmed", "blocked"];
const PROPIAS = ["api", "unconfirmed", "blocked"];

interface Listo {
  plan: PlanDirector;
  equipo: string;
  version: number;
  proyecto: ProyectoValidado;
  contrato: ContratoGuardado;
  flujo: FlujoDornell;
  tareas: TareaDePlan[];
  pasos: Paso[];
}

/** The checks before anything runs; a refusal is posted and answered. */
async function revisar(e: EjecucionPlan, s: ServiciosPlan): Promise<Listo | ResultadoEjecucion> {
  const refuse = async (motivo: string, text: string): Promise<ResultadoEjecucion> => {
    await s.decir("system", null, text, ERROR);
    return { estado: "no-corrio", motivo };
  };
  const plan = leerTarjetaPlan(e.meta);
  if (!plan) return refuse("sin-tarjeta", t("sinTarjeta"));
  if (!e.equipo) return refuse("sin-equipo", t("sinEquipo"));
  const teamId = String(e.equipo.id);
  if (e.hilo.agent_team_id !== teamId || plan.equipo.id !== teamId) return refuse("otro-equipo", t("otroEquipo", { equipo: plan.equipo.nombre }));
  const equipo = String(e.equipo.name ?? plan.equipo.nombre);
  if (!e.vigente) return refuse("sin-vigente", t("sinVigente", { equipo }));
  const version = Number(e.vigente.number);
  if (e.vigente.id !== plan.version.id || e.vigente.digest !== plan.version.digest) {
    return refuse("version-cambio", t("versionCambio", { equipo, antes: plan.version.numero, ahora: version }));
  }
  const checked = await validarContrato(isPlainObject(e.contrato) ? e.contrato.sources : undefined);
  if (!checked.ok) return refuse("contrato", t("contrato", { version, donde: checked.error.ubicacion, mensaje: checked.error.mensaje }));
  const proyecto = checked.proyecto;
  const flujo = proyecto.workflows.find((w) => w.id === plan.workflow);
  if (!flujo) return refuse("plan", t("sinFlujo", { flujo: plan.workflow }));
  const valid = validarPlan(proyecto, flujo.id, { tasks: plan.tareas });
  if (!valid.ok) {
    const donde = valid.error.ruta ? `${valid.error.ruta}: ` : "";
    return refuse("plan", t("planInvalido", { flujo: flujo.id, donde, mensaje: valid.error.mensaje }));
  }
  const contrato: ContratoGuardado = { ...proyecto, savrun: e.contrato!.savrun };
  const pendientes = pendientesDelContrato(contrato);
  if (pendientes.length > 0) {
    const lista = listaConY(pendientes.map((p) => `«${p.nombre}» ${textoDePendiente(p)}`));
    return refuse("pendientes", t("pendientes", { version, lista }));
  }
  const pasos = await s.pasos();
  if (e.accion === "ejecutar" && pasos.length > 0) return refuse("ya-empezo", t("yaEmpezo"));
  if (e.accion === "reanudar") {
    if (pasos.length === 0) return refuse("sin-pasos", t("sinPasos"));
    if (pasos.length !== valid.tareas.length || valid.tareas.some((x) => !pasos.some((p) => p.local_id === x.id))) {
      return refuse("pasos", t("pasosNoCoinciden"));
    }
    if (pasos.every((p) => p.status === "done")) return refuse("ya-termino", t("yaTermino"));
  }
  return { plan, equipo, version, proyecto, contrato, flujo, tareas: valid.tareas, pasos };
}

const workerDe = (flujo: FlujoDornell, id: string) => flujo.workers.find((w) => w.id === id)!;
const agenteDeWorker = (w: WorkerDornell) => w.agent || w.id;

/** Runs a plan, or continues it, from its card. */
export async function ejecutarPlanEquipo(e: EjecucionPlan, s: ServiciosPlan): Promise<ResultadoEjecucion> {
  const ready = await revisar(e, s);
  if ("estado" in ready) return ready;
  const { plan, equipo, version, proyecto, contrato, flujo, tareas } = ready;
  let pasos = ready.pasos;
  const stepOf = (id: string) => pasos.find((p) => p.local_id === id);
  const opciones = { modo: e.modo, edicion: e.edicion, comandos: e.comandos };

  // Pre-flight: every task that will run can start now.
  const problemas: string[] = [];
  for (const tarea of tareas) {
    if (e.accion === "reanudar" && stepOf(tarea.id)?.status === "done") continue;
    const agent = agenteDeWorker(workerDe(flujo, tarea.worker));
    const config = configDe(e.configs, agent);
    const problema = (motivo: string) => problemas.push(t("problema", { tarea: tarea.id, worker: tarea.worker, motivo }));
    const keys = llavesDeProveedor(config.env_keys);
    if (keys.length > 0) {
      problema(textoLlavesProveedor(keys));
      continue;
    }
    const launch = lanzamientoWorker(contrato, agent, config, e.motores, [], e.comandos);
    if (!launch.solicitud) {
      problema(launch.razon);
      continue;
    }
    if (editaArchivos(contrato, agent, config, e.comandos) && !launch.solicitud.allowEdits) {
      problema(t("problemaSinEdicion", { motor: nombreDeMotor(launch.solicitud.agent) }));
      continue;
    }
    const adjusted = ajustarPermisosPaso(launch.solicitud, opciones);
    if (!adjusted.ok) problema(textoDeRechazo(adjusted.motivo, e.modo));
  }
  if (problemas.length > 0) {
    await s.decir("system", null, `${t("noArranca", { equipo })}\n${problemas.join("\n")}`, ERROR);
    return { estado: "no-corrio", motivo: "no-arranca" };
  }

  if (e.accion === "ejecutar") {
    pasos = await s.crearPasos(
      tareas.map((tarea, position) => {
        const worker = workerDe(flujo, tarea.worker);
        const agent = agenteDeWorker(worker);
        const config = configDe(e.configs, agent);
        return {
          plan_id: e.planId,
          local_id: tarea.id,
          position,
          title: t("tituloPaso", { tarea: tarea.id, worker: tarea.worker }),
          kind: "equipo",
          agent: elegirMotor(config, { ...e.motores, failed: [] }).engine ?? config.engine,
          done_by: null,
          reason: t("razonPaso", { worker: tarea.worker, agente: agent, equipo, version }),
          instructions: json2(tarea.input),
          depends_on: tarea.depends_on ?? [],
          edits: editaArchivos(contrato, agent, config, e.comandos),
          status: "pending",
          handoff: "",
        };
      }),
    );
  }

  // The run's own view of its steps follows every change it makes.
  const actualizar = async (id: string, patch: Row) => {
    await s.actualizarPaso(id, patch);
    pasos = pasos.map((p) => (p.id === id ? ({ ...p, ...patch } as Paso) : p));
  };
  const objetivo = plan.objetivo ?? "";
  const contexto = await s.contexto();
  const resultados = new Map<string, string>();
  const duras: string[] = [];
  const total = tareas.length;
  let hechos = pasos.filter((p) => p.status === "done").length;

  for (const [index, tarea] of tareas.entries()) {
    const paso = stepOf(tarea.id);
    if (!paso || paso.status === "done") continue;
    const worker = workerDe(flujo, tarea.worker);
    const agent = agenteDeWorker(worker);
    const config = configDe(e.configs, agent);
    const params = { tarea: tarea.id, worker: tarea.worker };
    const detener = async (): Promise<ResultadoEjecucion> => {
      await actualizar(paso.id, { status: "stopped" });
      await s.decir("system", null, t("detenido", { tarea: tarea.id }));
      return { estado: "detenido", paso: tarea.id };
    };
    const fallar = async (agentOf: string | null, text: string): Promise<ResultadoEjecucion> => {
      await actualizar(paso.id, { status: "failed" });
      await s.decir("system", agentOf, text, ERROR);
      return { estado: "fallo", paso: tarea.id };
    };

    if (s.detenido()) return detener();
    const unmet = (tarea.depends_on ?? []).find((d) => stepOf(d)?.status !== "done");
    if (unmet !== undefined) {
      await s.decir("system", null, t("dependencia", { tarea: tarea.id, dep: unmet }), ERROR);
      return { estado: "fallo", paso: tarea.id };
    }

    const avoid = [...duras];
    let fallbackTaken = false;
    let announced = false;
    for (;;) {
      const launch = lanzamientoWorker(contrato, agent, config, e.motores, avoid, e.comandos);
      const adjusted = launch.solicitud ? ajustarPermisosPaso(launch.solicitud, opciones) : null;
      if (!launch.solicitud || !adjusted) return fallar(null, t("sinMotor", { ...params, razon: launch.razon }));
      if (!adjusted.ok) return fallar(null, t("sinMotor", { ...params, razon: textoDeRechazo(adjusted.motivo, e.modo) }));
      const request = adjusted.solicitud;
      const engine = request.agent;
      const motor = nombreDeMotor(engine);
      if (paso.edits && !request.allowEdits) return fallar(engine, t("motorSinEdicion", { ...params, motor }));
      if (!announced) {
        announced = true;
        const { reason, why } = launch.eleccion;
        if (reason === "principal") {
          const head = t("toma", { ...params, equipo, motor, version, numero: index + 1, total });
          await s.decir("route", engine, `${head}${why ? ` · ${why}` : ""}`);
        } else {
          await s.decir("system", engine, t("tomaRespaldo", { tarea: tarea.id, motor, porque: why }));
        }
      }
      await actualizar(paso.id, { status: "running", agent: engine });

      const previos: Previo[] = [];
      for (const dep of tarea.depends_on ?? []) {
        const depTask = tareas.find((x) => x.id === dep)!;
        const depStep = stepOf(dep);
        const resultado = resultados.get(dep) ?? (depStep ? await s.resultadoDe(depStep) : "");
        previos.push({ id: dep, worker: depTask.worker, resultado });
      }
      const prompt = `${request.prompt}\n\n${tareaDelWorker({
        equipo,
        workflow: flujo.id,
        worker,
        agente: proyecto.agents.find((a) => a.id === agent) ?? null,
        tarea,
        objetivo,
        contexto,
        previos,
      })}`;
      const runId = s.uuid();
      s.trabajando(engine, runId);
      let run: Awaited<ReturnType<ServiciosPlan["correr"]>>;
      try {
        run = await s.correr({ ...request, prompt }, { runId, paso });
      } finally {
        s.trabajando(null, null);
      }
      if (run.failure === "cancelled" || (run.failure && s.detenido())) return detener();

      if (!run.failure) {
        const answer = run.stdout.trim();
        resultados.set(tarea.id, answer);
        await s.decir("agent", engine, answer || t("sinRespuesta"), { subtaskId: paso.id, files: run.archivos, ...run.extra });
        await revisarSalidaWorker(s, proyecto, flujo.id, tarea, answer);
        await actualizar(paso.id, { status: "done", done_by: engine, handoff: resumenRelevo(answer) });
        hechos += 1;
        break;
      }

      avoid.push(engine);
      if (DURAS.includes(run.failure) && !duras.includes(engine)) duras.push(engine);
      const text = PROPIAS.includes(run.failure) ? run.razon : t("fallaMotor", { tarea: tarea.id, motor, razon: run.razon });
      const nuevo = lanzamientoWorker(contrato, agent, config, e.motores, avoid, e.comandos);
      if (!fallbackTaken && nuevo.solicitud && (nuevo.solicitud.allowEdits || !paso.edits)) {
        fallbackTaken = true;
        await s.decir("system", engine, `${text} ${t("relevo", { respaldo: nombreDeMotor(nuevo.solicitud.agent) })}`, ERROR);
        continue;
      }
      return fallar(engine, `${text} ${t("sePaso", { tarea: tarea.id })}`);
    }
  }

  await s.decir("system", null, t("termino", { equipo, version, hechos, total }), { tone: "ok" });
  return { estado: "terminado", hechos };
}

/** The worker's answer against its output schema; either way the step is done and its answer passes on as text. */
async function revisarSalidaWorker(s: ServiciosPlan, proyecto: ProyectoValidado, flujo: string, tarea: TareaDePlan, answer: string): Promise<void> {
  const params = { tarea: tarea.id, worker: tarea.worker };
  const extracted = extraerPlanJson(answer);
  if (!extracted.ok) {
    await s.decir("system", null, t("sinSalida", params));
    return;
  }
  const checked = validarSalida(proyecto, flujo, tarea.worker, extracted.plan);
  if (!checked.ok) {
    const donde = checked.error.ruta ? `${checked.error.ruta}: ` : "";
    await s.decir("system", null, t("salidaInvalida", { ...params, donde, mensaje: checked.error.mensaje }));
  }
}

// ---- the entry ------------------------------------------------------------------------------

const byPosition = (rows: readonly Row[]): Paso[] => [...(rows as Paso[])].sort((a, b) => Number(a.position) - Number(b.position));

/** The entry the frame calls when a plan card's run has its turn. */
export async function handleTeamPlanRun(args: TeamPlanArgs): Promise<ResultadoEjecucion> {
  const { calls, input, hooks, plan } = args;
  const identity: Identity = input.identity ?? calls.requireCurrentIdentity();
  const assertIdentity = () => calls.assertIdentity(identity);
  const db = createDataLayer(calls, identity, args.dataMemory);
  const [hiloLeido, mensaje] = await Promise.all([db.threads.get(input.thread.id), db.messages.ofThread(input.thread.id, plan.mensajeId)]);
  const hilo: Row = hiloLeido ?? { ...input.thread };
  const meta = mensaje && isPlainObject(mensaje.meta) ? mensaje.meta : null;
  const card = leerTarjetaPlan(meta);
  const teamId = card?.equipo.id ?? (typeof hilo.agent_team_id === "string" ? hilo.agent_team_id : null);
  const cargado = await cargarEquipo(db, teamId);
  assertIdentity();
  const modo: PermMode = isPermMode(input.permMode) ? input.permMode : "ask";
  const ejecucion: EjecucionPlan = {
    ...cargado,
    accion: plan.accion,
    planId: plan.mensajeId,
    meta,
    hilo,
    modo,
    edicion: input.settings.allowEdits === true,
    motores: { ...motoresDelPedido(input as RequestInput), current: () => calls.isCurrentIdentity(identity) },
    comandos: isPlainObject(input.settings.commands) ? input.settings.commands : {},
  };

  let pasos: Paso[] = [];
  const publicar = (rows: Paso[]) => {
    pasos = byPosition(rows);
    if (pasos.length > 0) hooks.onSubtasks([...pasos] as never);
    return pasos;
  };
  const corredor = { db, commands: calls.forAccount(identity), input, hooks, assertIdentity, rows: [] as Row[] };
  const uuid = args.uuid ?? (() => crypto.randomUUID());
  const servicios: ServiciosPlan = {
    pasos: async () => publicar((await db.subtasks.byPlan(input.thread.id, plan.mensajeId)) as Paso[]),
    crearPasos: async (list) => {
      assertIdentity();
      return publicar((await db.subtasks.add(list.map((r) => ({ ...r, thread_id: input.thread.id, effort: null })))) as Paso[]);
    },
    actualizarPaso: async (id, patch) => {
      assertIdentity();
      const row = await db.subtasks.update(id, patch);
      publicar(pasos.map((p) => (p.id === id ? ({ ...p, ...patch, ...(row ?? {}) } as Paso) : p)));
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
    correr: async (request, { runId, paso }) => {
      const run = await correrAgente(corredor, request, {
        runId,
        timeoutSecs: timeoutFor(request.effort) * 60,
        idleSecs: SUBTASK_IDLE_SECS,
        subtaskId: paso.id,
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
  return ejecutarPlanEquipo(ejecucion, servicios);
}
