import { describe, expect, it } from "vitest";
import type { RunRequest } from "../../ipc/commands";
import type { RequestInput } from "../../orchestration/request";
import type { PlanAction, PlanTask } from "../../orchestration/teamPlanCard";
import { IDENTITY } from "../../test/fakeIpc";
import { taskOf, teamHarness, type Answer, type BundleOptions } from "../testing/teamHarness";
import type { TeamRequest } from "./launch";
import { ajustarPermisosPaso, handleTeamPlanRun, recortarResultado, handoverSummary } from "./teamPlanRun";

type Row = Record<string, unknown>;

const WORKER = { agent_id: "hacedor", engine: "claude", fallback_engine: "codex" };
const out = (summary: string) => `Listo.\n\`\`\`json\n${JSON.stringify({ resumen: summary })}\n\`\`\``;
const task = (id: string, depends_on?: string[], worker = "codigo"): PlanTask => ({
  id,
  worker,
  input: { tarea: `Haz ${id}` },
  ...(depends_on ? { depends_on } : {}),
});

function cardRow(digest: string, tasks: PlanTask[], over: Row = {}): Row {
  return {
    id: "card1",
    thread_id: "th1",
    kind: "system",
    agent: "claude",
    content: "Plan del director · Validado",
    created_at: "2025-01-01T00:00:00Z",
    meta: {
      director: {
        tipo: "plan",
        equipo: "Equipo web",
        version: 1,
        workflow: "entrega",
        plan: {
          equipo: { id: "eq1", nombre: "Equipo web" },
          version: { id: "v1", numero: 1, digest },
          workflow: "entrega",
          director: "lider",
          tareas: tasks,
          objetivo: "Arregla el login",
          ...over,
        },
        workers: [],
      },
    },
  };
}

async function runPlan(o: {
  script: (req: RunRequest, n: number) => Answer;
  tareas: PlanTask[];
  accion?: PlanAction;
  bundle?: BundleOptions;
  configs?: Row[];
  steps?: Row[];
  messages?: Row[];
  input?: Partial<RequestInput>;
  versions?: (digest: string, contract: Row) => Row[];
  cancelled?: () => boolean;
}) {
  const h = await teamHarness({ script: o.script, bundle: o.bundle, configs: o.configs ?? [WORKER] });
  h.tables.rows("messages").push(cardRow(h.digest, o.tareas), ...(o.messages ?? []));
  h.tables.rows("subtasks").push(...(o.steps ?? []));
  if (o.versions) h.tables.tables.agent_team_versions = o.versions(h.digest, h.contract);
  const seen = { subtasks: [] as Row[][], working: [] as unknown[] };
  let outcome: unknown;
  let error: unknown = null;
  try {
    outcome = await handleTeamPlanRun({
      calls: h.calls,
      dataMemory: h.dataMemory,
      uuid: h.uuid,
      input: h.input(o.input),
      plan: { mensajeId: "card1", accion: o.accion ?? "ejecutar" },
      hooks: {
        onMessage: () => {},
        onSubtasks: (rows) => seen.subtasks.push(rows),
        onWorking: (agent, runId) => seen.working.push([agent, runId]),
        onDataChanged: () => {},
        isCancelled: o.cancelled ?? (() => false),
      },
    });
  } catch (err) {
    error = err;
  }
  const after = () => h.messages().filter((m) => m.id !== "card1" && !(o.messages ?? []).includes(m));
  return { ...h, outcome, error, seen, after, steps: () => h.tables.rows("subtasks") };
}

describe("refusals before a step runs", () => {
  it("«ejecutar» on a plan that has steps writes only the refusal", async () => {
    const r = await runPlan({ script: () => ({}), tareas: [task("t1")], steps: [{ id: "s1", thread_id: "th1", plan_id: "card1", local_id: "t1", position: 0, status: "done" }] });
    expect(r.after().map((m) => m.content)).toEqual([
      "Este plan ya se empezó a ejecutar: no se vuelve a ejecutar desde cero. Usa «Reintentar» o «Continuar» en su tarjeta.",
    ]);
    expect(r.outcome).toEqual({ estado: "no-corrio", motivo: "ya-empezo" });
    expect(r.runs).toHaveLength(0);
    expect(r.steps()).toHaveLength(1);
  });

  it("a version activated after planning names both numbers", async () => {
    const r = await runPlan({
      script: () => ({}),
      tareas: [task("t1")],
      versions: (digest, contract) => [
        { id: "v1", team_id: "eq1", number: 1, digest, status: "retirada", contract },
        { id: "v2", team_id: "eq1", number: 2, digest, status: "vigente", contract },
      ],
    });
    expect(r.after().map((m) => m.content)).toEqual([
      "La versión vigente de «Equipo web» cambió desde que se planeó (v1 → v2): el plan no se ejecutó, porque lo que aprobaste era para la versión anterior. Pide el pedido de nuevo.",
    ]);
    expect(r.outcome).toEqual({ estado: "no-corrio", motivo: "version-cambio" });
  });

  it("mode «ask» with an editing worker cannot start and writes no step", async () => {
    const r = await runPlan({ script: () => ({}), tareas: [task("t1")], bundle: { edits: true }, input: { permMode: "ask" } });
    expect(r.after().map((m) => [m.content, (m.meta as Row).tone])).toEqual([
      [
        "El plan de «Equipo web» no se ejecutó porque no puede arrancar completo:\n- «t1» (worker «codigo»): edita archivos y el modo de permisos del hilo es «Pedir permiso». Cámbialo a «Aceptar ediciones» o «Automático» para ejecutarlo.",
        "error",
      ],
    ]);
    expect(r.outcome).toEqual({ estado: "no-corrio", motivo: "no-arranca" });
    expect(r.steps()).toHaveLength(0);
  });

  it("a card without a whole plan is refused", async () => {
    const r = await runPlan({ script: () => ({}), tareas: [] });
    expect(r.outcome).toEqual({ estado: "no-corrio", motivo: "sin-tarjeta" });
  });
});

describe("running the steps", () => {
  it("a failing engine hands one task to its fallback, and later tasks avoid an engine at its limit", async () => {
    const r = await runPlan({
      tareas: [task("t1"), task("t2", ["t1"]), task("t3")],
      script: (req) => (taskOf(req) === "t2" && req.agent === "claude" ? { failure: "limit" } : { stdout: out(`hecho ${taskOf(req)}`) }),
    });
    expect(r.runs.map((x) => [taskOf(x), x.agent])).toEqual([
      ["t1", "claude"],
      ["t2", "claude"],
      ["t2", "codex"],
      ["t3", "codex"],
    ]);
    const lines = r.after().map((m) => [m.kind, m.agent, m.content, (m.meta as Row).tone ?? null]);
    expect(lines.filter((l) => String(l[2]).includes("«t2»") && l[0] !== "agent")).toEqual([
      ["route", "claude", "El worker «codigo» de «Equipo web» toma «t2» en Claude · v1 · paso 2 de 3", null],
      ["system", "claude", "«t2» no pudo correr en Claude (límite de uso alcanzado). Lo toma Codex, su respaldo.", "error"],
    ]);
    expect(lines).toContainEqual(["system", "codex", "«t3» corre en Codex, el respaldo de su agente, porque Claude falló en esta corrida.", null]);
    expect(lines.at(-1)).toEqual([
      "system",
      null,
      "Plan terminado · «Equipo web» v1 · 3 de 3 tareas hechas. Revisa los cambios del hilo antes de seguir.",
      "ok",
    ]);
    expect(r.outcome).toEqual({ estado: "terminado", hechos: 3 });
    expect(r.steps().map((s) => [s.local_id, s.position, s.status, s.done_by, s.kind, s.title, s.plan_id])).toEqual([
      ["t1", 0, "done", "claude", "equipo", "t1 → codigo", "card1"],
      ["t2", 1, "done", "codex", "equipo", "t2 → codigo", "card1"],
      ["t3", 2, "done", "codex", "equipo", "t3 → codigo", "card1"],
    ]);
    expect(r.steps()[0]).toMatchObject({ reason: "worker «codigo» (hacedor) de «Equipo web» v1", effort: null, handoff: '- Hecho: Listo.' });
    expect(r.tables.rows("runs").map((x) => x.subtask_id)).toEqual(["subtasks-1", "subtasks-2", "subtasks-2", "subtasks-3"]);
    expect(r.runs[0]).toMatchObject({ timeoutSecs: 2700, idleSecs: 480 });
  });

  it("a long result reaches its dependent task cut, and an answer without JSON still counts as done", async () => {
    const long = "x".repeat(9_000);
    const r = await runPlan({ tareas: [task("t1"), task("t2", ["t1"])], script: (req) => ({ stdout: taskOf(req) === "t1" ? long : out("ok") }) });
    const prompt = String(r.runs[1]!.prompt);
    expect(prompt).toContain(`### t1 (worker «codigo»)\n${"x".repeat(8_000)}\n[…recortado: 1000 caracteres más]\n`);
    expect(prompt).not.toContain("x".repeat(8_001));
    expect(r.texts()).toContain("«t1» no devolvió el JSON de salida del worker «codigo»; su respuesta pasa como texto a las tareas que siguen.");
    expect(r.steps().map((s) => s.status)).toEqual(["done", "done"]);
  });

  it("only the first json block of a step's own answer is checked", async () => {
    const twice = `Hecho.\n\`\`\`json\n{"resumen": "mío"}\n\`\`\`\nY el de otra tarea:\n\`\`\`json\n{"task": "t2", "resumen": 5}\n\`\`\``;
    const claims = 'Hice t1.\n```json\n{"task": "t1", "resumen": "de otra"}\n```';
    const r = await runPlan({ tareas: [task("t1"), task("t2")], script: (req) => ({ stdout: taskOf(req) === "t1" ? twice : claims }) });
    expect(r.texts().filter((t) => t.startsWith("La respuesta de"))).toEqual([
      "La respuesta de «t2» no cumple el esquema de salida del worker «codigo» (task: El campo «task» no existe en este objeto. Se esperaba solo «resumen».); pasa como texto a las tareas que siguen.",
    ]);
    expect(r.outcome).toEqual({ estado: "terminado", hechos: 2 });
  });

  it("«Continuar» after a stop checks and runs only the steps left, feeding the stored result forward", async () => {
    const steps = [
      { id: "s1", thread_id: "th1", plan_id: "card1", local_id: "t1", position: 0, status: "done", edits: false, handoff: "- Hecho: viejo" },
      { id: "s2", thread_id: "th1", plan_id: "card1", local_id: "t2", position: 1, status: "stopped", edits: false, handoff: "" },
      { id: "s3", thread_id: "th1", plan_id: "card1", local_id: "t3", position: 2, status: "pending", edits: false, handoff: "" },
    ];
    const stored = { id: "a1", thread_id: "th1", kind: "agent", agent: "claude", content: "Resultado guardado de t1", meta: { subtaskId: "s1" } };
    const r = await runPlan({
      accion: "reanudar",
      bundle: { support: true },
      // The first task's worker would not pass the pre-flight: it is done, so it is not checked.
      configs: [WORKER, { agent_id: "ayudante", engine: "claude", env_keys: ["OPENAI_API_KEY"] }],
      tareas: [task("t1", undefined, "apoyo"), task("t2", ["t1"]), task("t3", ["t2"])],
      steps,
      messages: [stored],
      script: (req) => ({ stdout: out(taskOf(req)) }),
    });
    expect(r.outcome).toEqual({ estado: "terminado", hechos: 3 });
    expect(r.runs.map(taskOf)).toEqual(["t2", "t3"]);
    expect(String(r.runs[0]!.prompt)).toContain("### t1 (worker «apoyo»)\nResultado guardado de t1\n");
  });

  it("a stop before a step leaves it paused", async () => {
    let n = 0;
    const r = await runPlan({ tareas: [task("t1"), task("t2")], script: () => ({ stdout: out("a") }), cancelled: () => ++n > 1 });
    expect(r.outcome).toEqual({ estado: "detenido", paso: "t2" });
    expect(r.steps().map((s) => s.status)).toEqual(["done", "stopped"]);
    expect(r.texts().at(-1)).toBe("Detenido por ti · «t2» queda en pausa. Puedes continuar el plan desde su tarjeta.");
  });

  it("a change of account during a run stops the plan before anything more is written", async () => {
    const built = await teamHarness({ script: () => ({ stdout: out("a") }), configs: [WORKER] });
    built.tables.rows("messages").push(cardRow(built.digest, [task("t1"), task("t2")]));
    built.ipc.on("run_agent", () => {
      built.calls.setCurrentIdentity({ ...IDENTITY, generation: IDENTITY.generation + 1 });
      return { exitCode: 0, stdout: out("a"), stderr: "", failure: null, durationMs: 1, usage: null, graphCalls: [], sessionId: null, progress: [], toolsUsed: [], steps: [] };
    });
    await expect(
      handleTeamPlanRun({
        calls: built.calls,
        dataMemory: built.dataMemory,
        input: built.input(),
        plan: { mensajeId: "card1", accion: "ejecutar" },
        hooks: { onMessage: () => {}, onSubtasks: () => {}, onWorking: () => {}, onDataChanged: () => {}, isCancelled: () => false },
      }),
    ).rejects.toMatch(/La cuenta cambió; operación invalidada/);
    // The run's answer belongs to the previous account: neither its row nor its message is stored.
    expect(built.tables.rows("runs")).toHaveLength(0);
    expect(built.messages().filter((m) => m.kind === "agent")).toHaveLength(0);
  });
});

describe("a step's permissions", () => {
  const request = (over: Partial<TeamRequest> = {}): TeamRequest => ({
    agent: "codex",
    prompt: "p",
    model: null,
    effort: null,
    allowEdits: true,
    terminal: "network",
    allowedCommands: [],
    graph: null,
    mcpServers: [],
    privateSkills: [],
    team: { read: true, skills: [] },
    ...over,
  });
  const commands = { project: ["npm", " git ", "npm", ""], network: ["ssh", "npm"] };
  it.each([
    ["codex asking for the network in «edits» gets the project terminal", request(), "edits", true, { terminal: "project", allowedCommands: ["npm", "git"] }],
    ["codex keeps the network in «auto»", request(), "auto", true, { terminal: "network", allowedCommands: ["npm", "git", "ssh"] }],
    ["claude in «edits» falls to no terminal", request({ agent: "claude", terminal: "project" }), "edits", true, { terminal: "none", allowedCommands: [] }],
    ["edits switched off in the settings", request(), "auto", false, { motivo: "ajustes" }],
    ["edits in «plan»", request(), "plan", true, { motivo: "modo" }],
    ["a reading agent in «ask» passes", request({ allowEdits: false, agent: "claude", terminal: "none" }), "ask", true, { terminal: "none" }],
  ] as const)("%s", (_name, req, mode, edit, expected) => {
    const r = ajustarPermisosPaso(req, { modo: mode, edicion: edit, comandos: commands });
    expect(r.ok ? r.solicitud : r).toMatchObject(expected);
  });

  it("cuts results and hand-offs as the next steps read them", () => {
    expect(recortarResultado("a".repeat(8_000))).toBe("a".repeat(8_000));
    expect(handoverSummary("Hice esto.\n```json\n{\"a\": 1}\n```\n  y  aquello")).toBe("- Hecho: Hice esto. y aquello");
    expect(handoverSummary("```json\n{}\n```")).toBe("- Hecho: ```json {} ```");
    expect(handoverSummary("   ")).toBe("- Hecho: (el worker no escribió nada)");
    expect(handoverSummary("b".repeat(601))).toBe(`- Hecho: ${"b".repeat(599)}…`);
  });
});
