// @vitest-environment node
import { beforeAll, describe, expect, it } from "vitest";
import { baseValues, write, type JsonObject } from "../testing/dornellBundle";
import { validarContrato } from "../contract/contract";
import { validarPlan, validarSalida } from "./plan";
import type { ProyectoValidado } from "../contract/types";

let proyecto: ProyectoValidado;

beforeAll(async () => {
  const values = baseValues();
  const flow = values["workflows/entrega.json"] as JsonObject;
  const worker = (flow.workers as JsonObject[])[0]!;
  // A second worker without the first one's capability, to test authority between tasks.
  (flow.workers as JsonObject[]).push({ ...worker, id: "notas", capabilities: [] });
  (values["capabilities/leer-repo.json"] as JsonObject).principals = ["human", "service"];
  const result = await validarContrato(write(values));
  if (!result.ok) throw new Error(result.error.mensaje);
  proyecto = result.proyecto;
});

const task = (id: string, extra: Record<string, unknown> = {}) => ({ id, worker: "codigo", input: { tarea: "Hacer algo" }, ...extra });

describe("validarPlan", () => {
  it("answers the tasks producer first, in list order where nothing binds them", () => {
    const plan = {
      tasks: [
        task("probar", { depends_on: ["escribir"] }),
        task("escribir", { depends_on: ["leer"] }),
        task("leer"),
        task("aparte"),
      ],
    };
    const result = validarPlan(proyecto, "entrega", plan);
    expect(result.ok && result.tareas.map((t) => t.id)).toEqual(["leer", "escribir", "probar", "aparte"]);
  });

  it.each<[string, unknown, { codigo: string; ruta: string; mensaje?: string }]>([
    [
      "one task more than max_tasks",
      { tasks: Array.from({ length: 6 }, (_, i) => task(`t${i}`)) },
      { codigo: "INVALID_LIST", ruta: "tasks", mensaje: "Se esperaba una lista de hasta 5 elementos." },
    ],
    [
      "a task that depends on itself",
      { tasks: [task("a"), task("b", { depends_on: ["a", "b"] })] },
      { codigo: "CYCLIC_TASK_DEPENDENCY", ruta: "tasks[1].depends_on[1]" },
    ],
    [
      "two tasks that depend on each other",
      { tasks: [task("a", { depends_on: ["b"] }), task("b", { depends_on: ["a"] })] },
      { codigo: "CYCLIC_TASK_DEPENDENCY", ruta: "tasks[1].depends_on[0]" },
    ],
    ["an unknown dependency", { tasks: [task("a", { depends_on: ["z"] })] }, { codigo: "UNKNOWN_TASK_DEPENDENCY", ruta: "tasks[0].depends_on[0]" }],
    [
      "a producer with more authority than its consumer",
      { tasks: [task("a"), { id: "b", worker: "notas", input: { tarea: "x" }, depends_on: ["a"] }] },
      { codigo: "DEPENDENCY_AUTHORITY_MISMATCH", ruta: "tasks[1].depends_on[0]" },
    ],
    ["an undeclared worker", { tasks: [{ id: "a", worker: "otro", input: {} }] }, { codigo: "UNDECLARED_WORKER", ruta: "tasks[0].worker" }],
    ["no task", { tasks: [] }, { codigo: "INVALID_TASKS", ruta: "tasks" }],
    ["a repeated task id", { tasks: [task("a"), task("a", { input: { tarea: "otra" } })] }, { codigo: "INVALID_TASKS", ruta: "tasks[1].id" }],
    ["two equal tasks", { tasks: [task("a"), task("a")] }, { codigo: "DUPLICATE_ENTRY", ruta: "tasks[1]" }],
    ["an input without its required field", { tasks: [{ id: "a", worker: "codigo", input: {} }] }, { codigo: "MISSING_FIELD", ruta: "tasks[0].input.tarea" }],
    [
      "an input key that every object inherits",
      { tasks: [task("a", { input: JSON.parse('{"tarea": "x", "constructor": "y"}') })] },
      { codigo: "UNKNOWN_FIELD", ruta: "tasks[0].input.constructor" },
    ],
    [
      "a number out of range",
      { tasks: [task("a", { input: { tarea: "x", prioridad: 9 } })] },
      { codigo: "INVALID_INPUT", ruta: "tasks[0].input.prioridad", mensaje: "Se esperaba un número entre 1 y 5." },
    ],
    [
      "a text for a boolean",
      { tasks: [task("a", { input: { tarea: "x", urgente: "sí" } })] },
      { codigo: "INVALID_INPUT", ruta: "tasks[0].input.urgente", mensaje: "Se esperaba un valor de tipo «boolean»." },
    ],
    ["a plan with another key", { tasks: [task("a")], extra: 1 }, { codigo: "UNKNOWN_FIELD", ruta: "extra" }],
    ["a plan that is a list", [], { codigo: "INVALID_OBJECT", ruta: "" }],
  ])("%s is refused", (_name, plan, expected) => {
    const result = validarPlan(proyecto, "entrega", plan);
    expect(result.ok).toBe(false);
    if (result.ok) return;
    expect(result.error).toMatchObject({ codigo: expected.codigo, ruta: expected.ruta, archivo: "plan" });
    expect(result.error.ubicacion).toBe(expected.ruta === "" ? "plan" : `plan → ${expected.ruta}`);
    if (expected.mensaje) expect(result.error.mensaje).toContain(expected.mensaje);
  });

  it("refuses an unknown workflow", () => {
    expect(validarPlan(proyecto, "otro", { tasks: [] })).toEqual({
      ok: false,
      error: {
        codigo: "WORKFLOW_NOT_FOUND",
        archivo: "plan",
        ruta: "",
        ubicacion: "plan",
        mensaje: "El proyecto no tiene el workflow «otro». Se esperaba el id de un workflow del proyecto.",
      },
    });
  });

  it("cuts a 10 MB value in its message", () => {
    const result = validarPlan(proyecto, "entrega", { tasks: [task("a", { input: { tarea: "x".repeat(10_000_000) } })] });
    expect(result.ok).toBe(false);
    if (!result.ok) expect(result.error.mensaje).toBe(
      `«tarea» no cumple el esquema de entrada del worker. Se recibió "${"x".repeat(59)}…. Se esperaba un texto de hasta 2000 caracteres.`,
    );
  });

  it("answers a malformed project as an unexpected failure of the plan", () => {
    const result = validarPlan({ workflows: [{ id: "entrega" }] } as unknown as ProyectoValidado, "entrega", { tasks: [] });
    expect(result).toMatchObject({ ok: false, error: { codigo: "UNEXPECTED_ERROR", archivo: "plan", ubicacion: "plan" } });
  });
});

describe("validarSalida", () => {
  it("accepts an output of the worker's output schema", () => {
    expect(validarSalida(proyecto, "entrega", "codigo", { resumen: "Listo" })).toEqual({ ok: true });
  });

  it.each<[string, string, string, unknown, Record<string, string>]>([
    ["a missing field", "entrega", "codigo", {}, { codigo: "MISSING_FIELD", ruta: "resumen", ubicacion: "plan → resumen" }],
    ["an unknown workflow", "otro", "codigo", {}, { codigo: "WORKFLOW_NOT_FOUND", ruta: "" }],
    ["an unknown worker", "entrega", "otro", {}, { codigo: "UNDECLARED_WORKER", ruta: "", ubicacion: "plan" }],
    [
      "a text over maxLength",
      "entrega",
      "codigo",
      { resumen: "r".repeat(41) },
      {
        codigo: "INVALID_INPUT",
        mensaje: `«resumen» no cumple el esquema de salida del worker. Se recibió "${"r".repeat(41)}". Se esperaba un texto de hasta 40 caracteres.`,
      },
    ],
  ])("%s is refused at the plan", (_name, flow, worker, output, expected) => {
    const result = validarSalida(proyecto, flow, worker, output);
    expect(result).toMatchObject({ ok: false, error: { archivo: "plan", ...expected } });
  });
});
