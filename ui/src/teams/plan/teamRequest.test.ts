import { describe, expect, it } from "vitest";
import type { RunRequest } from "../../ipc/commands";
import { createOrchestrator, type RequestInput } from "../../orchestration/request";
import { teamHarness, type Answer } from "../testing/teamHarness";
import { extraerPlanJson, WITHOUT_JSON } from "./teamRun";
import { handleTeamRequest, validateDirectorAnswer, type RequestResult } from "./teamRequest";
import { validarContrato } from "../contract/contract";

type Row = Record<string, unknown>;

const task = (id: string, over: Row = {}) => ({ id, worker: "codigo", input: { tarea: `Haz ${id}` }, ...over });
const fenced = (v: unknown) => "Aquí está el plan.\n```json\n" + JSON.stringify(v) + "\n```";
const DIRECTOR = { agent_id: "lider", engine: "claude", fallback_engine: "codex" };

/** A request through the orchestrator of a thread bound to the team; answers the planner's outcome. */
async function plan(script: (req: RunRequest, n: number) => Answer, over: Partial<RequestInput> = {}, h?: Awaited<ReturnType<typeof teamHarness>>) {
  const harness = h ?? (await teamHarness({ script, configs: [DIRECTOR] }));
  let outcome: RequestResult | null = null;
  const orch = createOrchestrator({
    calls: harness.calls,
    dataMemory: harness.dataMemory,
    uuid: harness.uuid,
    graphLog: null,
    teamRequest: async () => async (args) => (outcome = await handleTeamRequest(args)),
  });
  await orch.handleRequest(harness.input(over));
  return { ...harness, outcome: outcome as RequestResult | null };
}

const director = (m: Row) => (m.meta as Row | undefined)?.director as Row | undefined;

describe("refusals before the director runs", () => {
  it("a thread whose team is gone posts only the refusal, even with a mention", async () => {
    const h = await teamHarness({ script: () => ({}), thread: { agent_team_id: "borrado" } });
    const r = await plan(() => ({}), { text: "@codex arregla", thread: { id: "th1", title: "Hilo del equipo", agent_team_id: "borrado" } }, h);
    expect(r.texts()).toEqual([
      "@codex arregla",
      "El equipo de este hilo ya no existe: el pedido no se planeó. Elige otro equipo o «Sin equipo» para este hilo.",
    ]);
    expect(r.outcome).toEqual({ estado: "sin-plan", motivo: "sin-equipo" });
    expect(r.runs).toHaveLength(0);
  });

  it("a director whose variables hold a provider key does not run", async () => {
    const h = await teamHarness({ script: () => ({}), configs: [{ ...DIRECTOR, env_keys: ["GITHUB_TOKEN", "openai_api_key"] }] });
    const r = await plan(() => ({}), {}, h);
    expect(r.texts().at(-1)).toBe(
      "El director de «Equipo web» no corrió. «OPENAI_API_KEY» es una llave de un proveedor de modelos: los CLIs de IA corren solo con la suscripción. Quítala de sus variables del llavero en una versión nueva del equipo. El pedido no se planeó.",
    );
    expect(r.outcome).toEqual({ estado: "sin-plan", motivo: "llaves" });
    expect(r.runs).toHaveLength(0);
  });

  it("a mention in a team thread is answered with a notice and the request is planned anyway", async () => {
    const r = await plan(() => ({ stdout: fenced({ tasks: [task("t1")] }) }), { text: "@claude arregla" });
    expect(r.texts()).toContain("Con un equipo de agentes, @claude no aplica: el pedido lo planea el director de «Equipo web».");
    expect(r.outcome?.estado).toBe("planeado");
  });
});

describe("the director's plan", () => {
  it("a blocked engine gives way to its fallback and the plan card lists the tasks in execution order", async () => {
    const blockedAsks: unknown[][] = [];
    const r = await plan((req) => ({ stdout: req.agent === "codex" ? fenced({ tasks: [task("t2", { depends_on: ["t1"] }), task("t1")] }) : "" }), {
      blocked: (agent: string, model: unknown, rows: unknown[]) => {
        blockedAsks.push([agent, model, rows.length]);
        return agent === "claude" ? "Claude llegó a su tope de consumo." : null;
      },
    });
    const after = r.messages().slice(1);
    expect(after.map((m) => [m.kind, m.agent, m.content, (m.meta as Row).tone ?? null])).toEqual([
      ["route", "claude", "El director de «Equipo web» planea en Claude · v1", null],
      ["system", "claude", "Claude llegó a su tope de consumo.", "error"],
      ["system", "codex", "El director de «Equipo web» planea en Codex, su respaldo, porque Claude falló en esta corrida.", null],
      ["system", "codex", "Plan del director · Validado · 2 tareas en orden de ejecución", null],
    ]);
    const card = director(after.at(-1)!)!;
    expect(card.tipo).toBe("plan");
    expect(((card.plan as Row).tareas as Row[]).map((t) => t.id)).toEqual(["t1", "t2"]);
    expect(card.workers).toEqual([{ id: "codigo", agente: "hacedor", nombre: "Agente hacedor", edita: false }]);
    expect(r.tables.rows("runs")).toHaveLength(1);
    expect(r.tables.rows("subtasks")).toHaveLength(0);
    expect(blockedAsks).toEqual([["claude", null, 0], ["codex", null, 0]]);
    // The director's runs: the request's limits, no edits and no terminal.
    expect(r.runs[0]).toMatchObject({ agent: "codex", timeoutSecs: 600, idleSecs: 240, allowEdits: false, terminal: "none", allowedCommands: [] });
    expect(String(r.runs[0]!.prompt)).toMatch(/^Eres el líder del equipo\.\n\n\n# Pedido de Savrun para el director/);
  });

  it("the plan card says which workers write files, so that the card can tell whether the thread's mode lets it run", async () => {
    const script = (req: RunRequest) => ({ stdout: req.agent === "claude" ? fenced({ tasks: [task("t1")] }) : "" });
    const h = await teamHarness({ script, bundle: { edits: true }, configs: [DIRECTOR, { agent_id: "hacedor", engine: "claude" }] });
    const r = await plan(script, {}, h);
    const card = director(r.messages().at(-1)!)!;
    expect(card.workers).toEqual([{ id: "codigo", agente: "hacedor", nombre: "Agente hacedor", edita: true }]);
  });

  it("a plan rejected twice posts the correction card and then the invalid card, with the same context both times", async () => {
    let first = true;
    const bad = { tasks: [task("t1", { input: { tarea: "x", extra: 1 } })] };
    const h: Awaited<ReturnType<typeof teamHarness>> = await teamHarness({
      script: () => {
        if (first) {
          first = false;
          h.tables.rows("memory").push({ id: "m1", project_id: "p1", text: "Memoria nueva a medio pedido", kind: "hecho" });
        }
        return { stdout: fenced(bad) };
      },
      configs: [DIRECTOR],
    });
    const r = await plan(() => ({}), {}, h);
    const cards = r.messages().filter((m) => director(m));
    expect(cards.map((m) => [director(m)!.tipo, (m.meta as Row).tone ?? null, m.content])).toEqual([
      ["corregir", null, "Plan del director · No pasó la validación · se le regresa una vez al director para que lo corrija"],
      ["invalido", "error", "Plan del director · Tampoco pasó la validación · el pedido no se planeó"],
    ]);
    expect(r.texts()).toContain("El director de «Equipo web» corrige el plan en Claude · intento 2 de 2");
    expect(r.outcome).toEqual({ estado: "sin-plan", motivo: "plan-invalido" });
    const [p1, p2] = r.runs.map((x) => String(x.prompt));
    expect(p1).not.toContain("## Tu plan anterior no pasó la validación");
    expect(p2).toContain("## Tu plan anterior no pasó la validación\n- `tasks[0].input.extra`:");
    expect(p2).toContain(`Plan que mandaste:\n\`\`\`json\n${JSON.stringify(bad, null, 2)}\n\`\`\``);
    const context = (p: string) => p.slice(p.indexOf("## Contexto compartido"), p.indexOf("## Objetivo"));
    expect(context(p2!)).toBe(context(p1!));
    expect(context(p1!)).not.toContain("Memoria nueva");
    expect(r.tables.rows("runs")).toHaveLength(2);
  });

  it("a failing engine with nothing to switch to ends the request with its reason", async () => {
    const h = await teamHarness({ script: () => ({ failure: "timeout" }), configs: [{ agent_id: "lider", engine: "claude" }] });
    const r = await plan(() => ({ failure: "timeout" }), {}, h);
    expect(r.texts().at(-1)).toBe("El director de «Equipo web» no pudo planear en Claude (tiempo agotado). El pedido no se planeó.");
    expect(r.outcome).toEqual({ estado: "sin-plan", motivo: "sin-respuesta" });
  });

  it("a stop before the run posts the stop and runs nothing", async () => {
    const h = await teamHarness({ script: () => ({}), configs: [DIRECTOR] });
    let outcome: unknown;
    const orch = createOrchestrator({ calls: h.calls, dataMemory: h.dataMemory, graphLog: null, teamRequest: async () => async (a) => (outcome = await handleTeamRequest(a)) });
    await orch.handleRequest(h.input(), { isCancelled: () => true });
    expect(h.texts().at(-1)).toBe("Detenido por ti · el pedido no se planeó.");
    expect(outcome).toEqual({ estado: "detenido" });
    expect(h.runs).toHaveLength(0);
  });
});

describe("reading the director's answer", () => {
  it.each([
    ["a fenced block that does not parse falls back to the outer braces", 'Plan:\n```json\n{"tasks": 1} y algo más\n```', { ok: true, plan: { tasks: 1 } }],
    ["blanks after json are skipped", '```json   \n\n{"tasks": []}\n```', { ok: true, plan: { tasks: [] } }],
    ["of two fenced blocks only the first is tried", '```json\n{"tasks": [}\n```\n```json\n{"tasks": []}\n```', { ok: false, error: { ruta: "", mensaje: WITHOUT_JSON } }],
    ["no braces at all", "No sé qué hacer.", { ok: false, error: { ruta: "", mensaje: WITHOUT_JSON } }],
    ["any JSON value counts", "```json\n[1, 2]\n```", { ok: true, plan: [1, 2] }],
  ])("%s", (_name, text, expected) => {
    expect(extraerPlanJson(text)).toEqual(expected);
  });

  it("hostile answers are refused quickly with the validator's one error", async () => {
    const { storedContract } = await import("../testing/teamHarness");
    const { contract } = await storedContract({ maxTasks: 20 });
    const checked = await validarContrato((contract as Row).sources);
    if (!checked.ok) throw new Error("contrato");
    const project = checked.proyecto;
    const many = { tasks: Array.from({ length: 10_000 }, (_, i) => task(`t${i}`)) };
    const deep = `{"tasks": ${"[".repeat(100_000)}${"]".repeat(100_000)}}`;
    const cases: Array<[string, string, string]> = [
      ["4 MiB", fenced({ tasks: [task("t1", { input: { tarea: "x".repeat(4 * 1_048_576) } })] }), ""],
      ["10,000 tasks", fenced(many), "tasks"],
      ["100,000 deep", deep, ""],
      ["a cycle", fenced({ tasks: [task("a", { depends_on: ["b"] }), task("b", { depends_on: ["a"] })] }), "tasks[1].depends_on[0]"],
      ["an unknown id", fenced({ tasks: [task("a", { depends_on: ["zz"] })] }), "tasks[0].depends_on[0]"],
    ];
    for (const [name, text, path] of cases) {
      const started = performance.now();
      const r = validateDirectorAnswer(project, "entrega", text);
      expect(r.ok, name).toBe(false);
      if (!r.ok) expect(r.errores[0]!.ruta, name).toBe(path);
      expect(performance.now() - started, name).toBeLessThan(2_000);
    }
  });
});
