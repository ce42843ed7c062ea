/**
 * The cards a team's director leaves in a thread (under meta.director of a
 * message) and the plan they may carry: how a stored card is read back,
 * the state of a plan from its steps, and what the plan card says and
 * offers in each state. The team planner writes the cards, the plan runner
 * reads them, and the thread view draws them.
 */
import { translate } from "../base/i18n";
import { isPlainObject } from "../base/values";
import type { DataMemory, Row } from "../data/dataLayer";
import type { AccountCalls } from "../ipc/accountCalls";
import type { BoundHooks, RequestInput } from "./requestContext";

export interface PlanTask {
  id: string;
  worker: string;
  input: Record<string, unknown>;
  depends_on?: string[];
}

/** An accepted plan as its card keeps it. */
export interface PlanDirector {
  equipo: { id: string; nombre: string };
  version: { id: string; numero: number; digest: string };
  workflow: string;
  director: string;
  tareas: PlanTask[];
  objetivo?: string;
}

export interface PlanError {
  ruta: string;
  mensaje: string;
}

export interface CardWorker {
  id: string;
  agente: string;
  nombre: string;
  /** Whether its agent writes files on its configured engine, as the plan was posted; absent on older cards. */
  edita?: boolean;
}

export interface CardPendingItem {
  agent: string;
  nombre: string;
  sinPrompt: boolean;
  skillsFaltantes: string[];
}

/** The record under meta.director of a director's message. */
export type TarjetaDirector =
  | { tipo: "plan"; equipo: string; version: number; workflow: string; plan: PlanDirector; workers: CardWorker[] }
  | { tipo: "corregir" | "invalido"; equipo: string; version: number; workflow: string; errores: PlanError[] }
  | { tipo: "contrato"; equipo: string; version: number; errores: Array<{ ubicacion: string; mensaje: string }> }
  | { tipo: "pendientes"; equipo: string; version: number; workflow: string; pendientes: CardPendingItem[] };

export type PlanAction = "ejecutar" | "reanudar";

/** What the frame hands the plan runner: the request input, its hooks and the card to run. */
export interface TeamPlanArgs {
  input: RequestInput;
  hooks: Pick<BoundHooks, "onMessage" | "onSubtasks" | "onWorking" | "onDataChanged" | "isCancelled">;
  plan: { mensajeId: string; accion: PlanAction };
  /** The account's calls the run's reads and agents go through. */
  calls: AccountCalls;
  dataMemory?: DataMemory;
  uuid?: () => string;
}

export type TeamPlanHandler = (args: TeamPlanArgs) => Promise<unknown>;

const texto = (v: unknown): v is string => typeof v === "string";

/** The plan of a card's meta, keeping only the fields a run reads; null when it is not a whole plan. */
export function leerTarjetaPlan(meta: unknown): PlanDirector | null {
  if (!isPlainObject(meta) || !isPlainObject(meta.director)) return null;
  const card = meta.director;
  if (card.tipo !== "plan" || !isPlainObject(card.plan)) return null;
  const plan = card.plan;
  const { equipo: team, version } = plan;
  if (!isPlainObject(team) || !texto(team.id) || !texto(team.nombre)) return null;
  if (!isPlainObject(version) || !texto(version.id) || typeof version.numero !== "number" || !texto(version.digest)) return null;
  if (!texto(plan.workflow) || !texto(plan.director)) return null;
  if (!Array.isArray(plan.tareas) || plan.tareas.length === 0) return null;
  const tasks: PlanTask[] = [];
  for (const t of plan.tareas) {
    if (!isPlainObject(t) || !texto(t.id) || !texto(t.worker) || !isPlainObject(t.input)) return null;
    if (t.depends_on !== undefined && !(Array.isArray(t.depends_on) && t.depends_on.every(texto))) return null;
    tasks.push({ id: t.id, worker: t.worker, input: t.input, ...(t.depends_on !== undefined ? { depends_on: [...t.depends_on] } : {}) });
  }
  return {
    equipo: { id: team.id, nombre: team.nombre },
    version: { id: version.id, numero: version.numero, digest: version.digest },
    workflow: plan.workflow,
    director: plan.director,
    tareas: tasks,
    ...(texto(plan.objetivo) ? { objetivo: plan.objetivo } : {}),
  };
}

/** The director's card of a message, when its tipo is one the view knows. */
export function cardOf(message: Row): TarjetaDirector | null {
  const meta = message.meta;
  if (!isPlainObject(meta) || !isPlainObject(meta.director)) return null;
  const type = meta.director.tipo;
  return type === "plan" || type === "corregir" || type === "invalido" || type === "contrato" || type === "pendientes"
    ? (meta.director as unknown as TarjetaDirector)
    : null;
}

export type PlanState = "sin-empezar" | "terminado" | "en-curso" | "fallo" | "detenido";

/** The state of a plan from its steps. */
export function estadoDelPlan(steps: ReadonlyArray<{ status?: unknown }>): PlanState {
  if (steps.length === 0) return "sin-empezar";
  const has = (...s: string[]) => steps.some((x) => s.includes(String(x.status)));
  if (steps.every((x) => x.status === "done")) return "terminado";
  if (has("running")) return "en-curso";
  if (has("failed")) return "fallo";
  if (has("stopped", "skipped", "done")) return "detenido";
  return "sin-empezar";
}

/** Steps as the card shows them: read from the backend, a step left "running" shows as stopped. */
export function stepsForCard<S extends { status?: unknown }>(steps: readonly S[], live: boolean): S[] {
  return live ? [...steps] : steps.map((s) => (s.status === "running" ? { ...s, status: "stopped" } : s));
}

export interface CardView {
  estado: PlanState;
  linea: string;
  boton: { texto: string; accion: PlanAction } | null;
  /** A run of this plan waits in the queue: the button is disabled and this is said. */
  enCola: string | null;
  /** Each task in execution order with its step's status, when it has one. */
  tareas: Array<{ id: string; worker: string; estado: string | null; etiqueta: string | null }>;
}

/** What the plan card says and offers for its steps. */
export function cardView(plan: PlanDirector, steps: ReadonlyArray<{ local_id?: unknown; status?: unknown }>, queued: boolean): CardView {
  const state = estadoDelPlan(steps);
  const stepOf = (id: string) => steps.find((s) => s.local_id === id);
  const tasks = plan.tareas.map((t) => {
    const s = stepOf(t.id);
    const st = s ? String(s.status) : null;
    const key = st && ["pending", "running", "done", "failed", "stopped", "skipped"].includes(st) ? st : null;
    return { id: t.id, worker: t.worker, estado: st, etiqueta: key ? translate(`planEquipo.estado.${key}`) : st };
  });
  const task = plan.tareas.find((t) => {
    const s = stepOf(t.id);
    return s !== undefined && s.status !== "done";
  })?.id ?? "";
  const facts = steps.filter((s) => s.status === "done").length;
  const progress = translate("planEquipo.tarjeta.progreso", { hechos: facts, total: plan.tareas.length });
  const t = (key: string) => translate(`planEquipo.tarjeta.${key}`, { tarea: task, version: plan.version.numero });
  const view = (line: string, button: CardView["boton"]): CardView => ({
    estado: state,
    tareas: tasks,
    linea: line,
    boton: button,
    enCola: queued ? t("enCola") : null,
  });
  switch (state) {
    case "sin-empezar":
      return view(t("ayuda"), { texto: t("ejecutar"), accion: "ejecutar" });
    case "en-curso":
      return view(`${t("enCurso")} · ${progress}`, null);
    case "fallo":
      return view(`${t("fallo")} · ${progress}`, { texto: t("reintentar"), accion: "reanudar" });
    case "detenido":
      return view(`${t("detenido")} · ${progress}`, { texto: t("continuar"), accion: "reanudar" });
    case "terminado":
      return view(`${t("terminado")} · ${progress}`, null);
  }
}
