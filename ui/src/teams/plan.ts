/**
 * A director's plan and a worker's output, checked against one workflow of
 * a validated project. Failures name the file "plan".
 */
import { en, hasOwn, lista, objeto, objetoCon, slug } from "./format";
import { armarInforme, falla, type InformeDeFallo, type Ruta } from "./report";
import type { EsquemaRegistro, FlujoDornell, ProyectoValidado, WorkerDornell } from "./types";

const PLAN = "plan";
const MAX_SAFE = Number.MAX_SAFE_INTEGER;

export interface TareaPlan {
  id: string;
  worker: string;
  input: Record<string, unknown>;
  depends_on?: string[];
}

export type ResultadoPlan = { ok: true; tareas: TareaPlan[] } | { ok: false; error: InformeDeFallo };
export type ResultadoSalida = { ok: true } | { ok: false; error: InformeDeFallo };

function flujo(proyecto: ProyectoValidado, workflowId: string): FlujoDornell {
  const found = proyecto.workflows.find((w) => w.id === workflowId);
  if (!found) falla("WORKFLOW_NOT_FOUND", [], { referencia: workflowId });
  return found;
}

/** A value of a record schema: its keys, then each entry's type, length and range in the object's order. */
export function revisarValor(value: unknown, schema: EsquemaRegistro, ruta: Ruta): void {
  const o = objeto(value, ruta);
  const names = Object.keys(schema.properties);
  const detalle = { pide: schema.required, opcionales: names };
  for (const k of schema.required) if (!hasOwn(o, k)) falla("MISSING_FIELD", en(ruta, k), detalle);
  for (const k of Object.keys(o)) if (!hasOwn(schema.properties, k)) falla("UNKNOWN_FIELD", en(ruta, k), detalle);
  for (const k of Object.keys(o)) {
    const p = schema.properties[k]!;
    const v = o[k];
    const at = en(ruta, k);
    const fits = p.type === "integer" ? Number.isSafeInteger(v) : p.type === "string" ? typeof v === "string" : typeof v === "boolean";
    if (!fits) falla("INVALID_INPUT", at, { valor: v, permitidos: [p.type] });
    if (typeof v === "string") {
      const max = hasOwn(p, "maxLength") ? p.maxLength! : 500;
      if (v.length > max) falla("INVALID_INPUT", at, { valor: v, max });
    }
    if (typeof v === "number") {
      const min = hasOwn(p, "minimum") ? p.minimum! : -MAX_SAFE;
      const max = hasOwn(p, "maximum") ? p.maximum! : MAX_SAFE;
      if (v < min || v > max) falla("INVALID_INPUT", at, { valor: v, min, max });
    }
  }
}

function revisarTareas(flow: FlujoDornell, plan: unknown): TareaPlan[] {
  const maxTasks = flow.limits.max_tasks;
  const workers = new Map<string, WorkerDornell>(flow.workers.map((w) => [w.id, w]));
  const p = objetoCon(plan, [], ["tasks"]);
  const tasks = lista(
    p.tasks,
    ["tasks"],
    (value, at) => {
      const t = objetoCon(value, at, ["id", "worker", "input"], ["depends_on"]);
      slug(t.id, en(at, "id"));
      const workerId = slug(t.worker, en(at, "worker"));
      if (hasOwn(t, "depends_on")) lista(t.depends_on, en(at, "depends_on"), slug, maxTasks);
      const worker = workers.get(workerId) ?? falla("UNDECLARED_WORKER", en(at, "worker"), { referencia: workerId });
      revisarValor(t.input, worker.input, en(at, "input"));
      return t as unknown as TareaPlan;
    },
    maxTasks,
  );
  if (tasks.length === 0) falla("INVALID_TASKS", ["tasks"]);
  const ids = new Set<string>();
  tasks.forEach((t, i) => {
    if (ids.has(t.id)) falla("INVALID_TASKS", ["tasks", i, "id"], { valor: t.id });
    ids.add(t.id);
  });
  return tasks;
}

/** Every task after the tasks it depends on, by a depth-first walk from each task in list order. */
function ordenDeEjecucion(flow: FlujoDornell, tasks: readonly TareaPlan[]): TareaPlan[] {
  const index = new Map(tasks.map((t, i) => [t.id, i]));
  const capabilities = new Map(flow.workers.map((w) => [w.id, w.capabilities]));
  const state = new Map<number, "en curso" | "puesta">();
  const order: TareaPlan[] = [];
  const visit = (i: number, from: Ruta | null) => {
    const seen = state.get(i);
    if (seen === "puesta") return;
    if (seen === "en curso") falla("CYCLIC_TASK_DEPENDENCY", from ?? ["tasks", i], { referencia: tasks[i]!.id });
    state.set(i, "en curso");
    const consumer = tasks[i]!;
    const held = capabilities.get(consumer.worker) ?? [];
    (consumer.depends_on ?? []).forEach((dep, j) => {
      const at: Ruta = ["tasks", i, "depends_on", j];
      const producer = index.get(dep);
      if (producer === undefined) falla("UNKNOWN_TASK_DEPENDENCY", at, { referencia: dep });
      const needed = capabilities.get(tasks[producer]!.worker) ?? [];
      if (needed.some((c) => !held.includes(c))) falla("DEPENDENCY_AUTHORITY_MISMATCH", at, { referencia: dep });
      visit(producer, at);
    });
    state.set(i, "puesta");
    order.push(consumer);
  };
  tasks.forEach((_, i) => visit(i, null));
  return order;
}

/** Checks a director's plan against a workflow; the answer lists the tasks in execution order. */
export function validarPlan(proyecto: ProyectoValidado, workflowId: string, plan: unknown): ResultadoPlan {
  try {
    const flow = flujo(proyecto, workflowId);
    return { ok: true, tareas: ordenDeEjecucion(flow, revisarTareas(flow, plan)) };
  } catch (failure) {
    return { ok: false, error: armarInforme(failure, PLAN) };
  }
}

const ENTRADA = "esquema de entrada del worker";
const SALIDA = "esquema de salida del worker";

/** Checks a worker's output against its output schema. */
export function validarSalida(proyecto: ProyectoValidado, workflowId: string, workerId: string, salida: unknown): ResultadoSalida {
  try {
    const flow = flujo(proyecto, workflowId);
    const worker = flow.workers.find((w) => w.id === workerId) ?? falla("UNDECLARED_WORKER", [], { referencia: workerId });
    revisarValor(salida, worker.output, []);
    return { ok: true };
  } catch (failure) {
    const error = armarInforme(failure, PLAN);
    return { ok: false, error: { ...error, archivo: PLAN, mensaje: error.mensaje.replace(ENTRADA, SALIDA) } };
  }
}
