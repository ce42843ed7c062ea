/**
 * A request in a thread bound to an agent team: the director of the first
 * flow of the team's version in force answers a JSON plan, which is checked
 * against the flow, sent back once for correction when it fails, and posted
 * as the plan card the user runs later. Nothing but the director runs here.
 * Loaded on first use.
 */
import type { AgentId } from "../base/agentCatalog";
import type { Identity } from "../base/identity";
import { isPlainObject } from "../base/values";
import { createDataLayer, type Row } from "../data/dataLayer";
import type { BoundHooks, RequestInput, TeamRequestArgs } from "../orchestration/requestContext";
import type { PendienteDeTarjeta, PlanDirector, TarjetaDirector, WorkerDeTarjeta } from "../orchestration/teamPlanCard";
import { pendientesDelContrato } from "./activation";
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
import { cuotaParaConfig, elegirMotor, type Eleccion } from "./engine";
import { validarPlan, type TareaPlan } from "./plan";
import type { ContratoGuardado, FlujoDornell, ProyectoValidado } from "./types";

export { contextoCompartido, extraerPlanJson, motoresDelPedido, textoLlavesProveedor } from "./teamRun";

export interface PedidoEquipo extends EquipoCargado {
  objetivo: string;
  mencion: string | null;
  motores: MotoresPedido;
  comandos: { project?: unknown; network?: unknown };
}

export interface ServiciosEquipo {
  correr(request: SolicitudDeEquipo, runId: string): Promise<Pick<Corrida, "stdout" | "failure" | "razon">>;
  decir(kind: string, agent: string | null, content: string, meta?: Row): Promise<unknown>;
  trabajando(agent: string | null, runId: string | null): void;
  detenido(): boolean;
  contexto(): Promise<string>;
  uuid(): string;
  /** Whether the request's account is still the current one. */
  vigenteCuenta?(): boolean;
}

export type MotivoSinPlan = "sin-equipo" | "sin-vigente" | "contrato" | "pendientes" | "llaves" | "sin-motor" | "sin-respuesta" | "plan-invalido";

export type ResultadoPedido =
  | { estado: "planeado"; plan: PlanDirector }
  | { estado: "sin-plan"; motivo: MotivoSinPlan }
  | { estado: "detenido" };

export interface ErrorDePlan {
  ruta: string;
  mensaje: string;
}

export const SIN_FLUJO = "El proyecto no declara ningún flujo. Se esperaba al menos un flujo con su director y sus workers.";
const MAX_PLAN_EN_CORRECCION = 20_000;

/** The director's answer checked against the flow: its tasks in execution order, or the one error. */
export function validarRespuestaDirector(
  proyecto: ProyectoValidado,
  flujo: string,
  text: string,
): { ok: true; tareas: TareaPlan[] } | { ok: false; errores: ErrorDePlan[]; plan: unknown } {
  const extracted = extraerPlanJson(text);
  if (!extracted.ok) return { ok: false, errores: [extracted.error], plan: null };
  const checked = validarPlan(proyecto, flujo, extracted.plan);
  if (checked.ok) return { ok: true, tareas: checked.tareas };
  return { ok: false, errores: [{ ruta: checked.error.ruta, mensaje: checked.error.mensaje }], plan: extracted.plan };
}

const json2 = (v: unknown) => JSON.stringify(v, null, 2) ?? "null";

const agenteDe = (proyecto: ProyectoValidado, id: string) => proyecto.agents.find((a) => a.id === id) ?? null;

/** The director's request: the flow's workers, the rules of a plan and, on the second attempt, what to correct. */
export function pedidoDirector(o: {
  proyecto: ProyectoValidado;
  flujo: FlujoDornell;
  equipo: string;
  contexto: string;
  objetivo: string;
  correccion: string | null;
}): string {
  const { proyecto, flujo } = o;
  const workers = flujo.workers.map((w) => {
    const agent = agenteDe(proyecto, w.agent);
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
    `Eres el director del flujo «${flujo.id}» del equipo «${o.equipo}». Reparte el objetivo entre los workers de tu flujo con un plan de tareas. No hagas el trabajo: solo planea. Savrun valida tu plan contra el flujo antes de que corra nada.`,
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
    `- Máximo ${flujo.limits.max_tasks} tareas.`,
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
export function bloqueCorreccion(errores: readonly ErrorDePlan[], plan: unknown): string {
  const lines = ["## Tu plan anterior no pasó la validación"];
  for (const e of errores) lines.push(e.ruta ? `- \`${e.ruta}\`: ${e.mensaje}` : `- ${e.mensaje}`);
  if (plan !== null && plan !== undefined) {
    lines.push("Plan que mandaste:", "```json", json2(plan).slice(0, MAX_PLAN_EN_CORRECCION), "```");
  }
  lines.push("Corrige esos errores y manda el plan completo otra vez.");
  return lines.join("\n");
}

const ERROR = { tone: "error" } as const;

interface Lanzamiento {
  eleccion: Eleccion;
  solicitud: SolicitudDeEquipo | null;
  razon: string;
}

/** The director's engine and run request now, with the engines that failed in this request left out. */
function lanzarDirector(contrato: ContratoGuardado, director: string, config: ConfigDeAgente, pedido: PedidoEquipo, failed: readonly string[]): Lanzamiento {
  const env = cuotaParaConfig({ ...pedido.motores, failed }, config);
  const eleccion = elegirMotor(config, env);
  const vista = vistaDeLanzamiento({ contrato, agente: director, config, seleccion: eleccion, comandos: pedido.comandos });
  const razon = !vista
    ? "El director no está en el contrato."
    : (vista.bloqueoMotor ?? (vista.solicitud ? "" : "No se pudo armar lo que recibe el director."));
  return { eleccion, solicitud: vista?.solicitud ?? null, razon };
}

/** A request for a team: its checks in order, then the director's runs. */
export async function planearPedidoEquipo(pedido: PedidoEquipo, s: ServiciosEquipo): Promise<ResultadoPedido> {
  const { equipo, vigente } = pedido;
  const sinPlan = async (motivo: MotivoSinPlan, text: string, meta: Row = ERROR): Promise<ResultadoPedido> => {
    await s.decir("system", null, text, meta);
    return { estado: "sin-plan", motivo };
  };
  if (!equipo) {
    return sinPlan("sin-equipo", "El equipo de este hilo ya no existe: el pedido no se planeó. Elige otro equipo o «Sin equipo» para este hilo.");
  }
  const nombre = String(equipo.name ?? "");
  if (pedido.mencion) {
    await s.decir("system", null, `Con un equipo de agentes, @${pedido.mencion} no aplica: el pedido lo planea el director de «${nombre}».`, {});
  }
  if (!vigente) {
    return sinPlan(
      "sin-vigente",
      `«${nombre}» ya no tiene versión vigente: el director no corrió y el pedido no se planeó. Activa una versión en Equipos de agentes o elige otro equipo para este hilo.`,
    );
  }
  const n = Number(vigente.number);
  const version = { equipo: nombre, version: n };
  const contratoInvalido = `El contrato de v${n} no es válido · el director no corrió y el pedido no se planeó`;
  const checked = await validarContrato(isPlainObject(pedido.contrato) ? pedido.contrato.sources : undefined);
  if (!checked.ok) {
    const card: TarjetaDirector = { tipo: "contrato", ...version, errores: [{ ubicacion: checked.error.ubicacion, mensaje: checked.error.mensaje }] };
    return sinPlan("contrato", contratoInvalido, { ...ERROR, director: card });
  }
  const proyecto = checked.proyecto;
  const flujo = proyecto.workflows[0];
  if (!flujo) {
    const card: TarjetaDirector = { tipo: "contrato", ...version, errores: [{ ubicacion: "project.json → workflows", mensaje: SIN_FLUJO }] };
    return sinPlan("contrato", contratoInvalido, { ...ERROR, director: card });
  }
  const contrato: ContratoGuardado = { ...proyecto, savrun: pedido.contrato!.savrun };
  const pendientes = pendientesDelContrato(contrato);
  if (pendientes.length > 0) {
    const card: TarjetaDirector = { tipo: "pendientes", ...version, workflow: flujo.id, pendientes: pendientes as PendienteDeTarjeta[] };
    return sinPlan("pendientes", `v${n} está vigente, pero no se puede lanzar · el director no corrió y el pedido no se planeó`, {
      ...ERROR,
      director: card,
    });
  }
  const config = configDe(pedido.configs, flujo.director);
  const keys = llavesDeProveedor(config.env_keys);
  if (keys.length > 0) {
    return sinPlan("llaves", `El director de «${nombre}» no corrió. ${textoLlavesProveedor(keys)} El pedido no se planeó.`);
  }
  const first = lanzarDirector(contrato, flujo.director, config, pedido, []);
  if (!first.solicitud || !first.eleccion.engine) {
    return sinPlan("sin-motor", `El director de «${nombre}» no corrió. ${first.razon} El pedido no se planeó.`);
  }
  return correrDirector({ pedido, s, proyecto, contrato, flujo, config, nombre, n, first });
}

async function correrDirector(o: {
  pedido: PedidoEquipo;
  s: ServiciosEquipo;
  proyecto: ProyectoValidado;
  contrato: ContratoGuardado;
  flujo: FlujoDornell;
  config: ConfigDeAgente;
  nombre: string;
  n: number;
  first: Lanzamiento;
}): Promise<ResultadoPedido> {
  const { pedido, s, proyecto, contrato, flujo, config, nombre, n } = o;
  let current = o.first;
  let engine = current.solicitud!.agent;
  const failed: string[] = [];
  let switched = false;
  const motor = () => nombreDeMotor(engine);

  const anunciar = async () => {
    const { eleccion } = current;
    if (eleccion.reason === "principal") {
      await s.decir("route", engine, `El director de «${nombre}» planea en ${motor()} · v${n}${eleccion.why ? ` · ${eleccion.why}` : ""}`);
    } else {
      await s.decir("system", engine, `El director de «${nombre}» planea en ${motor()}, su respaldo, porque ${eleccion.why}.`);
    }
  };
  const detener = async (): Promise<ResultadoPedido> => {
    await s.decir("system", engine, "Detenido por ti · el pedido no se planeó.");
    return { estado: "detenido" };
  };

  await anunciar();
  const contexto = await s.contexto();
  let correccion: string | null = null;

  for (let attempt = 1; attempt <= 2; attempt++) {
    let answer: string;
    for (;;) {
      if (s.detenido()) return detener();
      const request = current.solicitud!;
      const prompt = `${request.prompt}\n\n${pedidoDirector({ proyecto, flujo, equipo: nombre, contexto, objetivo: pedido.objetivo, correccion })}`;
      const runId = s.uuid();
      s.trabajando(engine, runId);
      let run: Awaited<ReturnType<ServiciosEquipo["correr"]>>;
      try {
        run = await s.correr({ ...request, prompt, allowEdits: false, terminal: "none", allowedCommands: [] }, runId);
      } finally {
        s.trabajando(null, null);
      }
      if (run.failure === "cancelled" || s.detenido()) return detener();
      if (!run.failure) {
        answer = run.stdout;
        break;
      }
      failed.push(engine);
      const nuevo = lanzarDirector(contrato, flujo.director, config, pedido, failed);
      const ownWords = run.failure === "api" || run.failure === "unconfirmed" || run.failure === "blocked";
      const text = ownWords ? run.razon : `El director de «${nombre}» no pudo planear en ${motor()} (${run.razon}).`;
      if (!switched && nuevo.solicitud) {
        await s.decir("system", engine, text, ERROR);
        switched = true;
        current = nuevo;
        engine = nuevo.solicitud.agent;
        await anunciar();
        continue;
      }
      if (ownWords) {
        await s.decir("system", engine, text, ERROR);
        const why = nuevo.razon ? ` ${nuevo.razon}` : "";
        await s.decir("system", null, `El director de «${nombre}» no corrió.${why} El pedido no se planeó.`, ERROR);
      } else {
        await s.decir("system", engine, `${text} El pedido no se planeó.`, ERROR);
      }
      return { estado: "sin-plan", motivo: "sin-respuesta" };
    }

    const checked = validarRespuestaDirector(proyecto, flujo.id, answer);
    if (checked.ok) return publicarPlan({ ...o, engine, tareas: checked.tareas });
    const card = (tipo: "corregir" | "invalido"): TarjetaDirector => ({ tipo, equipo: nombre, version: n, workflow: flujo.id, errores: checked.errores });
    if (attempt === 2) {
      await s.decir("system", engine, "Plan del director · Tampoco pasó la validación · el pedido no se planeó", { ...ERROR, director: card("invalido") });
      return { estado: "sin-plan", motivo: "plan-invalido" };
    }
    await s.decir("system", engine, "Plan del director · No pasó la validación · se le regresa una vez al director para que lo corrija", {
      director: card("corregir"),
    });
    if (s.detenido()) return detener();
    await s.decir("route", engine, `El director de «${nombre}» corrige el plan en ${motor()} · intento 2 de 2`);
    correccion = bloqueCorreccion(checked.errores, checked.plan);
  }
  return { estado: "sin-plan", motivo: "plan-invalido" };
}

async function publicarPlan(o: {
  pedido: PedidoEquipo;
  s: ServiciosEquipo;
  proyecto: ProyectoValidado;
  flujo: FlujoDornell;
  nombre: string;
  n: number;
  engine: string;
  tareas: TareaPlan[];
}): Promise<ResultadoPedido> {
  const { pedido, proyecto, flujo, nombre, n, tareas } = o;
  const vigente = pedido.vigente!;
  const plan: PlanDirector = {
    equipo: { id: String(pedido.equipo!.id), nombre },
    version: { id: String(vigente.id), numero: n, digest: String(vigente.digest ?? "") },
    workflow: flujo.id,
    director: flujo.director,
    tareas: tareas.map((t) => ({ id: t.id, worker: t.worker, input: t.input, ...(t.depends_on !== undefined ? { depends_on: t.depends_on } : {}) })),
    objetivo: pedido.objetivo,
  };
  const workers: WorkerDeTarjeta[] = flujo.workers.map((w) => ({ id: w.id, agente: w.agent, nombre: agenteDe(proyecto, w.agent)?.name ?? w.agent }));
  const k = tareas.length;
  const card: TarjetaDirector = { tipo: "plan", equipo: nombre, version: n, workflow: flujo.id, plan, workers };
  await o.s.decir("system", o.engine, `Plan del director · Validado · ${k} ${k === 1 ? "tarea" : "tareas"} en orden de ejecución`, { director: card });
  return { estado: "planeado", plan };
}

/** The services of a team request over the account's calls, the orchestrator's hooks and its message writer. */
function serviciosDe(args: TeamRequestArgs, identity: Identity, uuid: () => string): ServiciosEquipo {
  const { calls, input, hooks, say } = args;
  const db = createDataLayer(calls, identity, args.dataMemory);
  const corredor = {
    db,
    commands: calls.forAccount(identity),
    input,
    hooks,
    assertIdentity: () => calls.assertIdentity(identity),
    rows: [] as Row[],
  };
  return {
    correr: (request, runId) => correrAgente(corredor, request, { runId, timeoutSecs: 600, idleSecs: 240, subtaskId: null }),
    decir: (kind, agent, content, meta = {}) => say(kind, agent, content, meta),
    trabajando: (agent, runId) => (hooks as BoundHooks).onWorking(agent as AgentId | null, runId, agent !== null ? true : undefined),
    detenido: () => hooks.isCancelled(),
    contexto: () => contextoCompartido(args, input, identity),
    uuid,
  };
}

/** The entry the orchestrator calls for a request in a thread bound to an agent team. */
export async function handleTeamRequest(args: TeamRequestArgs): Promise<ResultadoPedido> {
  const { calls, input, text, mention } = args;
  const identity: Identity = input.identity ?? calls.requireCurrentIdentity();
  const db = createDataLayer(calls, identity, args.dataMemory);
  const cargado = await cargarEquipo(db, input.thread.agent_team_id ?? null);
  calls.assertIdentity(identity);
  const pedido: PedidoEquipo = {
    ...cargado,
    objetivo: text,
    mencion: mention,
    motores: { ...motoresDelPedido(input as RequestInput), current: () => calls.isCurrentIdentity(identity) },
    comandos: isPlainObject(input.settings.commands) ? input.settings.commands : {},
  };
  return planearPedidoEquipo(pedido, serviciosDe(args, identity, args.uuid ?? (() => crypto.randomUUID())));
}

