/**
 * A request in a thread bound to an agent team: the director of the first
 * flow of the team's version in force answers a JSON plan, which is checked
 * against the flow, sent back once for correction when it fails, and posted
 * as the plan card the user runs later. Nothing but the director runs here.
 * Loaded on first use.
 */
import type { AgentId } from "../../base/agentCatalog";
import type { Identity } from "../../base/identity";
import { isPlainObject } from "../../base/values";
import { createDataLayer, type Row } from "../../data/dataLayer";
import type { BoundHooks, RequestInput, TeamRequestArgs } from "../../orchestration/requestContext";
import type { CardPendingItem, PlanDirector, TarjetaDirector, CardWorker } from "../../orchestration/teamPlanCard";
import { pendientesDelContrato } from "../versions/activation";
import { llavesDeProveedor, engineDisplayName, type AgentConfig } from "../versions/config";
import { validarContrato } from "../contract/contract";
import { editaArchivos } from "./teamPlanRun";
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
import { cuotaParaConfig, elegirMotor, type Choice } from "./engine";
import { validarPlan, type PlanTask } from "./plan";
import type { ContratoGuardado, DornellFlow, ProyectoValidado } from "../contract/types";

export { contextoCompartido, extraerPlanJson, motoresDelPedido, providerKeysText } from "./teamRun";

export interface PedidoEquipo extends LoadedTeam {
  objetivo: string;
  mencion: string | null;
  motores: MotoresPedido;
  comandos: { project?: unknown; network?: unknown };
}

export interface ServiciosEquipo {
  correr(request: TeamRequest, runId: string): Promise<Pick<Run, "stdout" | "failure" | "razon">>;
  decir(kind: string, agent: string | null, content: string, meta?: Row): Promise<unknown>;
  trabajando(agent: string | null, runId: string | null): void;
  detenido(): boolean;
  contexto(): Promise<string>;
  uuid(): string;
  /** Whether the request's account is still the current one. */
  vigenteCuenta?(): boolean;
}

export type ReasonWithoutPlan = "sin-equipo" | "sin-vigente" | "contrato" | "pendientes" | "llaves" | "sin-motor" | "sin-respuesta" | "plan-invalido";

export type RequestResult =
  | { estado: "planeado"; plan: PlanDirector }
  | { estado: "sin-plan"; motivo: ReasonWithoutPlan }
  | { estado: "detenido" };

export interface PlanError {
  ruta: string;
  mensaje: string;
}

export const WITHOUT_FLOW = "El proyecto no declara ningún flujo. Se esperaba al menos un flujo con su director y sus workers.";
const MAX_PLAN_IN_CORRECTION = 20_000;

/** The director's answer checked against the flow: its tasks in execution order, or the one error. */
export function validateDirectorAnswer(
  project: ProyectoValidado,
  flow: string,
  text: string,
): { ok: true; tareas: PlanTask[] } | { ok: false; errores: PlanError[]; plan: unknown } {
  const extracted = extraerPlanJson(text);
  if (!extracted.ok) return { ok: false, errores: [extracted.error], plan: null };
  const checked = validarPlan(project, flow, extracted.plan);
  if (checked.ok) return { ok: true, tareas: checked.tareas };
  return { ok: false, errores: [{ ruta: checked.error.ruta, mensaje: checked.error.mensaje }], plan: extracted.plan };
}

const json2 = (v: unknown) => JSON.stringify(v, null, 2) ?? "null";

const agentOf = (project: ProyectoValidado, id: string) => project.agents.find((a) => a.id === id) ?? null;

/** The director's request: the flow's workers, the rules of a plan and, on the second attempt, what to correct. */
export function pedidoDirector(o: {
  proyecto: ProyectoValidado;
  flujo: DornellFlow;
  equipo: string;
  contexto: string;
  objetivo: string;
  correccion: string | null;
}): string {
  const { proyecto: project, flujo: flow } = o;
  const workers = flow.workers.map((w) => {
    const agent = agentOf(project, w.agent);
    return [
      `### ${w.id}`,
      agent ? `- Agente: ${agent.name} (\`${w.agent}\`)` : `- Agente: \`${w.agent}\``,
      `- Misión: ${agent?.mission || "(sin misión)"}`,
      `- Capacidades: ${w.capabilities.length > 0 ? w.capabilities.join(", ") : "ninguna"}`,
      "- Esquema de entrada:",
      "```json",
      json2(w.input),
      "```",
    ].join("\n");
  });
  const lines = [
    "# Pedido de Savrun para el director",
    "",
    `Eres el director del flujo «${flow.id}» del equipo «${o.equipo}». Reparte el objetivo entre los workers de tu flujo con un plan de tareas. No hagas el trabajo: solo planea. Savrun valida tu plan contra el flujo antes de que corra nada.`,
    "",
    "## Contexto compartido del proyecto",
    o.contexto,
    "",
    "## Objetivo",
    o.objetivo,
    "",
    "## Workers del flujo",
    workers.join("\n\n"),
    "",
    "## Reglas del plan",
    `- Máximo ${flow.limits.max_tasks} tareas.`,
    "- `id`: único en el plan; minúsculas, números y guiones, y empieza con letra (p. ej. `t1` o `revisar-precios`).",
    "- `worker`: el id de un worker de la lista.",
    "- `input`: un objeto que cumple el esquema de entrada de su worker, sin campos de más.",
    "- `depends_on`: ids de otras tareas del plan que deben terminar antes, sin ciclos. Una tarea solo puede depender de otra cuyo worker no tenga capacidades que el suyo no tiene.",
    "",
    ...(o.correccion !== null ? [o.correccion, ""] : []),
    "## Formato de respuesta",
    "Responde SOLO con un bloque ```json con esta forma:",
    '{"tasks": [{"id": "t1", "worker": "<id de un worker>", "input": {}, "depends_on": []}]}',
  ];
  return lines.join("\n");
}

/** What the director is told about its rejected plan. */
export function bloqueCorreccion(errors: readonly PlanError[], plan: unknown): string {
  const lines = ["## Tu plan anterior no pasó la validación"];
  for (const e of errors) lines.push(e.ruta ? `- \`${e.ruta}\`: ${e.mensaje}` : `- ${e.mensaje}`);
  if (plan !== null && plan !== undefined) {
    lines.push("Plan que mandaste:", "```json", json2(plan).slice(0, MAX_PLAN_IN_CORRECTION), "```");
  }
  lines.push("Corrige esos errores y manda el plan completo otra vez.");
  return lines.join("\n");
}

const ERROR = { tone: "error" } as const;

interface Launch {
  eleccion: Choice;
  solicitud: TeamRequest | null;
  razon: string;
}

/** The director's engine and run request now, with the engines that failed in this request left out. */
function launchDirector(contract: ContratoGuardado, director: string, config: AgentConfig, pedido: PedidoEquipo, failed: readonly string[]): Launch {
  const env = cuotaParaConfig({ ...pedido.motores, failed }, config);
  const choice = elegirMotor(config, env);
  const view = vistaDeLanzamiento({ contrato: contract, agente: director, config, seleccion: choice, comandos: pedido.comandos });
  const reason = !view
    ? "El director no está en el contrato."
    : (view.bloqueoMotor ?? (view.solicitud ? "" : "No se pudo armar lo que recibe el director."));
  return { eleccion: choice, solicitud: view?.solicitud ?? null, razon: reason };
}

/** A request for a team: its checks in order, then the director's runs. */
export async function planearPedidoEquipo(pedido: PedidoEquipo, s: ServiciosEquipo): Promise<RequestResult> {
  const { equipo: team, vigente: current } = pedido;
  const withoutPlan = async (reason: ReasonWithoutPlan, text: string, meta: Row = ERROR): Promise<RequestResult> => {
    await s.decir("system", null, text, meta);
    return { estado: "sin-plan", motivo: reason };
  };
  if (!team) {
    return withoutPlan("sin-equipo", "El equipo de este hilo ya no existe: el pedido no se planeó. Elige otro equipo o «Sin equipo» para este hilo.");
  }
  const name = String(team.name ?? "");
  if (pedido.mencion) {
    await s.decir("system", null, `Con un equipo de agentes, @${pedido.mencion} no aplica: el pedido lo planea el director de «${name}».`, {});
  }
  if (!current) {
    return withoutPlan(
      "sin-vigente",
      `«${name}» ya no tiene versión vigente: el director no corrió y el pedido no se planeó. Activa una versión en Equipos de agentes o elige otro equipo para este hilo.`,
    );
  }
  const n = Number(current.number);
  const version = { equipo: name, version: n };
  const invalidContract = `El contrato de v${n} no es válido · el director no corrió y el pedido no se planeó`;
  const checked = await validarContrato(isPlainObject(pedido.contrato) ? pedido.contrato.sources : undefined);
  if (!checked.ok) {
    const card: TarjetaDirector = { tipo: "contrato", ...version, errores: [{ ubicacion: checked.error.ubicacion, mensaje: checked.error.mensaje }] };
    return withoutPlan("contrato", invalidContract, { ...ERROR, director: card });
  }
  const project = checked.proyecto;
  const flow = project.workflows[0];
  if (!flow) {
    const card: TarjetaDirector = { tipo: "contrato", ...version, errores: [{ ubicacion: "project.json → workflows", mensaje: WITHOUT_FLOW }] };
    return withoutPlan("contrato", invalidContract, { ...ERROR, director: card });
  }
  const contract: ContratoGuardado = { ...project, savrun: pedido.contrato!.savrun };
  const pendingItems = pendientesDelContrato(contract);
  if (pendingItems.length > 0) {
    const card: TarjetaDirector = { tipo: "pendientes", ...version, workflow: flow.id, pendientes: pendingItems as CardPendingItem[] };
    return withoutPlan("pendientes", `v${n} está vigente, pero no se puede lanzar · el director no corrió y el pedido no se planeó`, {
      ...ERROR,
      director: card,
    });
  }
  const config = configOf(pedido.configs, flow.director);
  const keys = llavesDeProveedor(config.env_keys);
  if (keys.length > 0) {
    return withoutPlan("llaves", `El director de «${name}» no corrió. ${providerKeysText(keys)} El pedido no se planeó.`);
  }
  const first = launchDirector(contract, flow.director, config, pedido, []);
  if (!first.solicitud || !first.eleccion.engine) {
    return withoutPlan("sin-motor", `El director de «${name}» no corrió. ${first.razon} El pedido no se planeó.`);
  }
  return correrDirector({ pedido, s, proyecto: project, contrato: contract, flujo: flow, config, nombre: name, n, first });
}

async function correrDirector(o: {
  pedido: PedidoEquipo;
  s: ServiciosEquipo;
  proyecto: ProyectoValidado;
  contrato: ContratoGuardado;
  flujo: DornellFlow;
  config: AgentConfig;
  nombre: string;
  n: number;
  first: Launch;
}): Promise<RequestResult> {
  const { pedido, s, proyecto: project, contrato: contract, flujo: flow, config, nombre: name, n } = o;
  let current = o.first;
  let engine = current.solicitud!.agent;
  const failed: string[] = [];
  let switched = false;
  const motor = () => engineDisplayName(engine);

  const announce = async () => {
    const { eleccion: choice } = current;
    if (choice.reason === "principal") {
      await s.decir("route", engine, `El director de «${name}» planea en ${motor()} · v${n}${choice.why ? ` · ${choice.why}` : ""}`);
    } else {
      await s.decir("system", engine, `El director de «${name}» planea en ${motor()}, su respaldo, porque ${choice.why}.`);
    }
  };
  const stop = async (): Promise<RequestResult> => {
    await s.decir("system", engine, "Detenido por ti · el pedido no se planeó.");
    return { estado: "detenido" };
  };

  await announce();
  const context = await s.contexto();
  let correction: string | null = null;

  for (let attempt = 1; attempt <= 2; attempt++) {
    let answer: string;
    for (;;) {
      if (s.detenido()) return stop();
      const request = current.solicitud!;
      const prompt = `${request.prompt}\n\n${pedidoDirector({ proyecto: project, flujo: flow, equipo: name, contexto: context, objetivo: pedido.objetivo, correccion: correction })}`;
      const runId = s.uuid();
      s.trabajando(engine, runId);
      let run: Awaited<ReturnType<ServiciosEquipo["correr"]>>;
      try {
        run = await s.correr({ ...request, prompt, allowEdits: false, terminal: "none", allowedCommands: [] }, runId);
      } finally {
        s.trabajando(null, null);
      }
      if (run.failure === "cancelled" || s.detenido()) return stop();
      if (!run.failure) {
        answer = run.stdout;
        break;
      }
      failed.push(engine);
      const fresh = launchDirector(contract, flow.director, config, pedido, failed);
      const ownWords = run.failure === "api" || run.failure === "unconfirmed" || run.failure === "blocked";
      const text = ownWords ? run.razon : `El director de «${name}» no pudo planear en ${motor()} (${run.razon}).`;
      if (!switched && fresh.solicitud) {
        await s.decir("system", engine, text, ERROR);
        switched = true;
        current = fresh;
        engine = fresh.solicitud.agent;
        await announce();
        continue;
      }
      if (ownWords) {
        await s.decir("system", engine, text, ERROR);
        const why = fresh.razon ? ` ${fresh.razon}` : "";
        await s.decir("system", null, `El director de «${name}» no corrió.${why} El pedido no se planeó.`, ERROR);
      } else {
        await s.decir("system", engine, `${text} El pedido no se planeó.`, ERROR);
      }
      return { estado: "sin-plan", motivo: "sin-respuesta" };
    }

    const checked = validateDirectorAnswer(project, flow.id, answer);
    if (checked.ok) return publicarPlan({ ...o, engine, tareas: checked.tareas });
    const card = (type: "corregir" | "invalido"): TarjetaDirector => ({ tipo: type, equipo: name, version: n, workflow: flow.id, errores: checked.errores });
    if (attempt === 2) {
      await s.decir("system", engine, "Plan del director · Tampoco pasó la validación · el pedido no se planeó", { ...ERROR, director: card("invalido") });
      return { estado: "sin-plan", motivo: "plan-invalido" };
    }
    await s.decir("system", engine, "Plan del director · No pasó la validación · se le regresa una vez al director para que lo corrija", {
      director: card("corregir"),
    });
    if (s.detenido()) return stop();
    await s.decir("route", engine, `El director de «${name}» corrige el plan en ${motor()} · intento 2 de 2`);
    correction = bloqueCorreccion(checked.errores, checked.plan);
  }
  return { estado: "sin-plan", motivo: "plan-invalido" };
}

async function publicarPlan(o: {
  pedido: PedidoEquipo;
  s: ServiciosEquipo;
  proyecto: ProyectoValidado;
  contrato: ContratoGuardado;
  flujo: DornellFlow;
  nombre: string;
  n: number;
  engine: string;
  tareas: PlanTask[];
}): Promise<RequestResult> {
  const { pedido, proyecto: project, flujo: flow, nombre: name, n, tareas: tasks } = o;
  const current = pedido.vigente!;
  const plan: PlanDirector = {
    equipo: { id: String(pedido.equipo!.id), nombre: name },
    version: { id: String(current.id), numero: n, digest: String(current.digest ?? "") },
    workflow: flow.id,
    director: flow.director,
    tareas: tasks.map((t) => ({ id: t.id, worker: t.worker, input: t.input, ...(t.depends_on !== undefined ? { depends_on: t.depends_on } : {}) })),
    objetivo: pedido.objetivo,
  };
  const workers: CardWorker[] = flow.workers.map((w) => ({
    id: w.id,
    agente: w.agent,
    nombre: agentOf(project, w.agent)?.name ?? w.agent,
    edita: editaArchivos(o.contrato, w.agent, configOf(pedido.configs, w.agent), pedido.comandos),
  }));
  const k = tasks.length;
  const card: TarjetaDirector = { tipo: "plan", equipo: name, version: n, workflow: flow.id, plan, workers };
  const title = k === 1 ? "Plan del director · Validado · {k} tarea en orden de ejecución" : "Plan del director · Validado · {k} tareas en orden de ejecución";
  await o.s.decir("system", o.engine, title.replace("{k}", String(k)), { director: card });
  return { estado: "planeado", plan };
}

/** The services of a team request over the account's calls, the orchestrator's hooks and its message writer. */
function servicesOf(args: TeamRequestArgs, identity: Identity, uuid: () => string): ServiciosEquipo {
  const { calls, input, hooks, say } = args;
  const db = createDataLayer(calls, identity, args.dataMemory);
  const runner = {
    db,
    commands: calls.forAccount(identity),
    input,
    hooks,
    assertIdentity: () => calls.assertIdentity(identity),
    rows: [] as Row[],
  };
  return {
    correr: (request, runId) => runAgent(runner, request, { runId, timeoutSecs: 600, idleSecs: 240, subtaskId: null }),
    decir: (kind, agent, content, meta = {}) => say(kind, agent, content, meta),
    trabajando: (agent, runId) => (hooks as BoundHooks).onWorking(agent as AgentId | null, runId, agent !== null ? true : undefined),
    detenido: () => hooks.isCancelled(),
    contexto: () => contextoCompartido(args, input, identity),
    uuid,
  };
}

/** The entry the orchestrator calls for a request in a thread bound to an agent team. */
export async function handleTeamRequest(args: TeamRequestArgs): Promise<RequestResult> {
  const { calls, input, text, mention } = args;
  const identity: Identity = input.identity ?? calls.requireCurrentIdentity();
  const db = createDataLayer(calls, identity, args.dataMemory);
  const loaded = await loadTeam(db, input.thread.agent_team_id ?? null);
  calls.assertIdentity(identity);
  const pedido: PedidoEquipo = {
    ...loaded,
    objetivo: text,
    mencion: mention,
    motores: { ...motoresDelPedido(input as RequestInput), current: () => calls.isCurrentIdentity(identity) },
    comandos: isPlainObject(input.settings.commands) ? input.settings.commands : {},
  };
  return planearPedidoEquipo(pedido, servicesOf(args, identity, args.uuid ?? (() => crypto.randomUUID())));
}

