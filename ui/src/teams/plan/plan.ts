/**
 * A director's plan and a worker's output, checked against one workflow of
 * a validated project. Failures name the file "plan".
 */
import { en, listOf, object, objectWith, slug } from "../contract/format";
import { armarInforme, falla, type InformeDeFallo, type Path } from "../contract/report";
import type { RecordSchema, DornellFlow, ProyectoValidado, WorkerDornell } from "../contract/types";

const PLAN = "plan";
const MAX_SAFE = Number.MAX_SAFE_INTEGER;

export interface PlanTask {
  id: string;
  worker: string;
  input: Record<string, unknown>;
  depends_on?: string[];
}

export type PlanResult = { ok: true; tareas: PlanTask[] } | { ok: false; error: InformeDeFallo };
export type OutputResult = { ok: true } | { ok: false; error: InformeDeFallo };

function flujo(project: ProyectoValidado, workflowId: string): DornellFlow {
  const found = project.workflows.find((w) => w.id === workflowId);
  if (!found) falla("WORKFLOW_NOT_FOUND", [], { referencia: workflowId });
  return found;
}

/** A value of a record schema: its keys, then each entry's type, length and range in the object's order. */
export function checkValue(value: unknown, schema: RecordSchema, path: Path): void {
  const o = object(value, path);
  const names = Object.keys(schema.properties);
  const detail = { pide: schema.required, opcionales: names };
  for (const k of schema.required) if (!Object.hasOwn(o, k)) falla("MISSING_FIELD", en(path, k), detail);
  for (const k of Object.keys(o)) if (!Object.hasOwn(schema.properties, k)) falla("UNKNOWN_FIELD", en(path, k), detail);
  for (const k of Object.keys(o)) {
    const p = schema.properties[k]!;
    const v = o[k];
    const at = en(path, k);
    const fits = p.type === "integer" ? Number.isSafeInteger(v) : p.type === "string" ? typeof v === "string" : typeof v === "boolean";
    if (!fits) falla("INVALID_INPUT", at, { valor: v, permitidos: [p.type] });
    if (typeof v === "string") {
      const max = Object.hasOwn(p, "maxLength") ? p.maxLength! : 500;
      if (v.length > max) falla("INVALID_INPUT", at, { valor: v, max });
    }
    if (typeof v === "number") {
      const min = Object.hasOwn(p, "minimum") ? p.minimum! : -MAX_SAFE;
      const max = Object.hasOwn(p, "maximum") ? p.maximum! : MAX_SAFE;
      if (v < min || v > max) falla("INVALID_INPUT", at, { valor: v, min, max });
    }
  }
}

function checkTasks(flow: DornellFlow, plan: unknown): PlanTask[] {
  const maxTasks = flow.limits.max_tasks;
  const workers = new Map<string, WorkerDornell>(flow.workers.map((w) => [w.id, w]));
  const p = objectWith(plan, [], ["tasks"]);
  const tasks = listOf(
    p.tasks,
    ["tasks"],
    (value, at) => {
      const t = objectWith(value, at, ["id", "worker", "input"], ["depends_on"]);
      slug(t.id, en(at, "id"));
      const workerId = slug(t.worker, en(at, "worker"));
      if (Object.hasOwn(t, "depends_on")) listOf(t.depends_on, en(at, "depends_on"), slug, maxTasks);
      const worker = workers.get(workerId) ?? falla("UNDECLARED_WORKER", en(at, "worker"), { referencia: workerId });
      checkValue(t.input, worker.input, en(at, "input"));
      return t as unknown as PlanTask;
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
function executionOrder(flow: DornellFlow, tasks: readonly PlanTask[]): PlanTask[] {
  const index = new Map(tasks.map((t, i) => [t.id, i]));
  const capabilities = new Map(flow.workers.map((w) => [w.id, w.capabilities]));
  const state = new Map<number, "en curso" | "puesta">();
  const order: PlanTask[] = [];
  const visit = (i: number, from: Path | null) => {
    const seen = state.get(i);
    if (seen === "puesta") return;
    if (seen === "en curso") falla("CYCLIC_TASK_DEPENDENCY", from ?? ["tasks", i], { referencia: tasks[i]!.id });
    state.set(i, "en curso");
    const consumer = tasks[i]!;
    const held = capabilities.get(consumer.worker) ?? [];
    (consumer.depends_on ?? []).forEach((dep, j) => {
      const at: Path = ["tasks", i, "depends_on", j];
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
export function validarPlan(project: ProyectoValidado, workflowId: string, plan: unknown): PlanResult {
  try {
    const flow = flujo(project, workflowId);
    return { ok: true, tareas: executionOrder(flow, checkTasks(flow, plan)) };
  } catch (failure) {
    return { ok: false, error: armarInforme(failure, PLAN) };
  }
}

const ENTRY = "esquema de entrada del worker";
const OUTPUT = "esquema de salida del worker";

/** Checks a worker's output against its output schema. */
export function validarSalida(project: ProyectoValidado, workflowId: string, workerId: string, output: unknown): OutputResult {
  try {
    const flow = flujo(project, workflowId);
    const worker = flow.workers.find((w) => w.id === workerId) ?? falla("UNDECLARED_WORKER", [], { referencia: workerId });
    checkValue(output, worker.output, []);
    return { ok: true };
  } catch (failure) {
    const error = armarInforme(failure, PLAN);
    return { ok: false, error: { ...error, archivo: PLAN, mensaje: error.mensaje.replace(ENTRY, OUTPUT) } };
  }
}
