import { describe, expect, it } from "vitest";
import { AGENT_IDS, type AgentId } from "../base/agentCatalog";
import { DataMemory } from "../data/dataLayer";
import type { RunRequest } from "../ipc/commands";
import { FakeTables } from "../test/fakeBackend";
import { deferred, FakeIpc, IDENTITY, signedInCalls } from "../test/fakeIpc";
import { createOrchestrator, type OrchestratorSettings, type RequestHooks, type RequestInput } from "./request";

type Row = Record<string, unknown>;
type Answer = Partial<{ stdout: string; failure: string | null; sessionId: string | null; changes: string[]; stderr: string }>;

const SETTINGS: OrchestratorSettings = {
  agents: Object.fromEntries(AGENT_IDS.map((a) => [a, { effort: "auto", model: "", terminal: a === "codex" ? "project" : "none" }])) as never,
  projectTerminal: {},
  commands: { project: ["npm"], network: [] },
  autoMemory: true,
  autoDecisions: true,
  learnSkills: false,
  proposeDocs: false,
  approval: "never",
  routeMode: "auto",
  planner: "claude",
  defaultAgent: "codex",
  allowEdits: true,
  crossReview: "off",
  handoffPolicy: "auto",
  contextLimit: 16000,
  compressAt: 0.85,
  codeGraph: false,
  graphFirst: false,
  mcpServers: [],
  skillsOff: {},
  projectPreview: {},
  projectGit: {},
  globalSetup: null,
};

const planOf = (...items: Row[]) =>
  "```json\n" + JSON.stringify({ resumen: "Plan corto", rama: "", subtareas: items.map((it, i) => ({ id: `t${i + 1}`, tipo: "backend", agente: "codex", motivo: "m", editar: true, ...it, instrucciones: `Tarea ${it.titulo}` })) }) + "\n```";

/**
 * A request over a fake native side: the backend's tables, git answers and
 * a scripted agent layer that answers by agent and task.
 */
function harness(opts: { script: (req: RunRequest, n: number) => Answer; tables?: Record<string, Row[]>; git?: Row | "fail"; branchSwitch?: boolean } ) {
  const ipc = new FakeIpc();
  const tables = new FakeTables({ threads: [{ id: "th1", project_id: "p1", title: "Nuevo hilo", team: [] }], ...opts.tables });
  const runs: RunRequest[] = [];
  let pendingChanges: string[] = [];
  ipc.on("db_request", tables.handle);
  ipc.on("detect_agents", () => AGENT_IDS.map((id) => ({ id, installed: true, enabled: true, capabilities: { runMcp: true } })));
  ipc.on("run_agent", ({ req }) => {
    runs.push(req);
    const a = opts.script(req, runs.length);
    pendingChanges = a.changes ?? [];
    return { exitCode: 0, stdout: a.stdout ?? (a.failure ? "" : "Hecho.\n## RELEVO\n- Hecho: listo"), stderr: a.stderr ?? "", failure: a.failure ?? null, durationMs: 1000, usage: null, graphCalls: [], sessionId: a.sessionId ?? null, progress: [], toolsUsed: [], steps: [] };
  });
  ipc.on("list_artifacts", () => []);
  ipc.on("skills_list", () => []);
  ipc.on("git_info", () => {
    if (opts.git === "fail") throw "[GIT] sin git";
    return opts.git ?? { repo: true, branch: "main", main: "main", changed: 0 };
  });
  ipc.on("git_snapshot", () => "tree-1");
  ipc.on("git_changes", () => pendingChanges);
  ipc.on("git_switch", ({ name }) => name);
  ipc.on("git_commit", ({ files }) => `h${(files ?? []).length}`);
  ipc.on("save_artifact", ({ name }) => `savrun-artifact:${name}`);
  const calls = signedInCalls(ipc);
  let n = 0;
  const orch = createOrchestrator({ calls, dataMemory: new DataMemory(), uuid: () => `u${++n}`, now: () => new Date(2025, 4, 6, 10, 0), graphLog: null });
  const seen = { subtasks: [] as Row[][], perm: [] as string[], messages: [] as Row[] };
  const hooks: RequestHooks = {
    onMessage: (m) => seen.messages.push(m),
    onSubtasks: (rows) => seen.subtasks.push(rows),
    onPermMode: (m) => seen.perm.push(m),
  };
  const input = (over: Partial<RequestInput> = {}): RequestInput => ({
    project: { id: "p1", path: "/w/p1", brief: "Brief", verify_commands: [], routing_rules: [] },
    thread: { id: "th1", title: "Nuevo hilo", team: [], agent_team_id: null },
    text: "Arregla el login",
    available: ["claude", "codex"],
    settings: SETTINGS,
    effort: 2,
    identity: IDENTITY,
    ...over,
  });
  const run = async (over: Partial<RequestInput> = {}, extra: RequestHooks = {}) => {
    await calls.detectAgents();
    return orch.handleRequest(input(over), { ...hooks, ...extra });
  };
  const texts = () => tables.rows("messages").map((m) => m.content as string);
  const subtasks = () => tables.rows("subtasks");
  return { ipc, tables, runs, run, texts, subtasks, seen, calls };
}

const taskOf = (req: RunRequest) => /# Tu tarea: (.*)/.exec(String(req.prompt))?.[1] ?? (String(req.prompt).startsWith("Eres el planificador") ? "PLAN" : "OTRO");

describe("routing", () => {
  it("a mention of Codex by alias makes one direct item without a planner and keeps the mention in the stored message", async () => {
    const h = harness({ script: () => ({ changes: ["M src/a.ts"] }) });
    await h.run({ text: "@gpt arregla el login" });
    expect(h.runs.map((r) => r.agent)).toEqual(["codex"]);
    expect(h.subtasks()).toHaveLength(1);
    expect(h.subtasks()[0]).toMatchObject({ kind: "directa", agent: "codex", reason: "asignado por ti", title: "arregla el login", status: "done" });
    expect(h.tables.rows("messages")[0]).toMatchObject({ kind: "user", content: "@gpt arregla el login" });
    expect(h.tables.rows("threads")[0]!.title).toBe("arregla el login");
  });

  it.each([
    [[], "Codex no está disponible; el orquestador asignará la tarea."],
    [["codex"], "Codex no está disponible porque su CLI cobraría por API; el orquestador asignará la tarea."],
  ] as const)("an unavailable mention writes its note first (paid %j)", async (paidApi, note) => {
    const h = harness({ script: (req) => (taskOf(req) === "PLAN" ? { stdout: planOf({ titulo: "Uno", agente: "claude" }) } : { changes: ["M a.ts"] }) });
    await h.run({ text: "@codex arregla", available: ["claude"], paidApi: [...paidApi] });
    expect(h.texts()).toContain(note);
    expect(h.runs.map((r) => r.agent)).toEqual(["claude", "claude"]);
  });

  it.each([
    ["a mention", { text: "@claude revisa" }],
    ["the composer's choice", { forcedAgent: "claude" as AgentId }],
  ])("Claude at 95 %% still gets the work with %s", async (_n, over) => {
    const h = harness({ script: () => ({ changes: ["M a.ts"] }) });
    await h.run({ ...over, quotaPct: { claude: { pct: 95, label: "5 h" } } });
    expect(h.runs.map((r) => r.agent)).toEqual(["claude"]);
    expect(h.texts().some((t) => t.includes("queda de respaldo"))).toBe(false);
  });

  it("an agent at 90 % or more is kept in reserve, unless all are", async () => {
    const h = harness({ script: () => ({ changes: ["M a.ts"] }) });
    await h.run({ settings: { ...SETTINGS, routeMode: "direct", defaultAgent: "claude" }, quotaPct: { claude: { pct: 92, label: "semana" } } });
    expect(h.texts()).toContain("Claude va al 92 % de su cuota (semana) · el trabajo va a Codex; Claude queda de respaldo");
    expect(h.runs.map((r) => r.agent)).toEqual(["codex"]);

    const all = harness({ script: () => ({ changes: ["M a.ts"] }) });
    await all.run({ settings: { ...SETTINGS, routeMode: "direct" }, quotaPct: { claude: { pct: 92, label: "s" }, codex: { pct: 99, label: "s" } } });
    expect(all.texts().some((t) => t.includes("respaldo"))).toBe(false);
  });

  it("nobody available: the message with the API note, and nothing runs", async () => {
    const h = harness({ script: () => ({}) });
    await h.run({ available: [], paidApi: ["claude", "codex"] });
    expect(h.texts()).toContain(
      "No hay agentes disponibles: revisa en Agentes que estén instalados, habilitados, sin pausa y con cuota. Claude y Codex quedaron fuera porque sus CLIs cobrarían por API: reconéctalos con tu suscripción en Agentes.",
    );
    expect(h.runs).toEqual([]);
  });
});

describe("planning", () => {
  it("an empty plan goes directly to the default agent", async () => {
    const h = harness({ script: (req) => (taskOf(req) === "PLAN" ? { stdout: '```json\n{"subtareas": []}\n```' } : { changes: ["M a.ts"] }) });
    await h.run();
    expect(h.texts()).toContain("El plan no se pudo leer (plan sin subtareas); la tarea va directa a Codex.");
    expect(h.subtasks()[0]).toMatchObject({ reason: "plan ilegible", agent: "codex" });
  });

  it("a planner that fails hands the task to the fallback; a cancelled one ends the request", async () => {
    const h = harness({ script: (req) => (taskOf(req) === "PLAN" ? { failure: "limit" } : { changes: ["M a.ts"] }) });
    await h.run();
    expect(h.texts()).toContain("Claude no pudo planear (límite de uso alcanzado); la tarea va directa a Codex.");
    expect(h.subtasks()[0]).toMatchObject({ reason: "el planificador no respondió" });
    expect(h.tables.rows("runs")[0]).toMatchObject({ agent: "claude", subtask_id: null, ok: false, failure: "limit" });

    const detail = "Claude no se lanzó: no se pudo confirmar que use tu suscripción en esta carpeta (respuesta no reconocida (código 3)). Revisa su sesión en Agentes.";
    const u = harness({ script: (req) => (taskOf(req) === "PLAN" ? { failure: "unconfirmed", stderr: detail } : { changes: ["M a.ts"] }) });
    await u.run();
    const said = u.texts().find((t) => t.startsWith("Claude no pudo planear"))!;
    expect(said).toBe(`Claude no pudo planear: ${detail.slice(0, -1)}; la tarea va directa a Codex.`);
    expect(said.match(/\(/g)).toHaveLength(2);

    const c = harness({ script: () => ({ failure: "cancelled" }) });
    await c.run();
    expect(c.texts()).toContain("Detenido por ti · el pedido no se planeó.");
    expect(c.subtasks()).toEqual([]);
  });
});

describe("execution", () => {
  it("when the second of three fails the third is skipped and finishing still runs", async () => {
    const h = harness({
      script: (req) => {
        const t = taskOf(req);
        if (t === "PLAN") return { stdout: planOf({ titulo: "Uno" }, { titulo: "Dos" }, { titulo: "Tres", depende_de: ["t2"] }) };
        if (t === "Dos") return { failure: "error", stderr: "a\nb\nc\nd" };
        return { changes: ["M src/a.ts"] };
      },
    });
    await h.run();
    expect(h.subtasks().map((s) => [s.local_id, s.status])).toEqual([["t1", "done"], ["t2", "failed"], ["t3", "skipped"]]);
    expect(h.texts()).toContain("Codex no pudo con «Dos»: error del CLI · b c d");
    expect(h.texts()).toContain("Ningún agente pudo completar «Dos».");
    // Finishing ran: on the main branch the commit is refused with its note.
    expect(h.texts().some((t) => t.startsWith("No se hizo commit: estás en la rama principal"))).toBe(true);
    expect(h.ipc.callsOf("git_commit")).toEqual([]);
  });

  it("a subtask stopped by the user ends the request with no review and no commit", async () => {
    let stop = false;
    const h = harness({
      script: (req) => {
        if (taskOf(req) === "PLAN") return { stdout: planOf({ titulo: "Uno" }, { titulo: "Dos" }) };
        stop = true;
        return { failure: "cancelled" };
      },
    });
    await h.run({ effort: 4, settings: { ...SETTINGS, crossReview: "max" } }, { isCancelled: () => stop });
    expect(h.subtasks().map((s) => s.status)).toEqual(["stopped", "pending"]);
    expect(h.texts()).toContain("Detenido por ti · «Uno» queda pausada.");
    expect(h.texts().some((t) => t.includes("commit") || t.includes("Revisión"))).toBe(false);
  });

  it("a split answer becomes pieces run in order and the parent ends done", async () => {
    const h = harness({
      script: (req) => {
        const t = taskOf(req);
        if (t === "OTRO") return {};
        if (t === "Grande") return { stdout: "## DIVIDIR\n- Pieza A :: haz A en a.ts\n- Pieza B :: haz B en b.ts" };
        return { changes: [t === "Pieza A" ? "M a.ts" : "M b.ts"] };
      },
    });
    await h.run({ text: "@codex Grande" });
    const order = h.runs.map(taskOf);
    expect(order).toEqual(["Grande", "Pieza A", "Pieza B"]);
    expect(h.subtasks().map((s) => [s.local_id, s.status, s.reason])).toEqual([
      ["t1", "done", "asignado por ti"],
      ["t1.1", "done", "pieza 1 de 2 de «Grande»"],
      ["t1.2", "done", "pieza 2 de 2 de «Grande»"],
    ]);
    expect(h.subtasks()[2]!.depends_on).toEqual(["t1.1"]);
    expect(h.texts()).toContain("Codex dividió «Grande» en 2 piezas: Pieza A · Pieza B");
  });
});

describe("a subtask", () => {
  it("a timeout with a session is resumed twice, then handed off", async () => {
    const h = harness({
      script: (req) => (req.agent === "codex" ? { failure: "timeout", sessionId: "s1", stdout: "" } : { changes: ["M a.ts"] }),
    });
    await h.run({ text: "@codex Lento" });
    expect(h.texts()).toContain("Codex retoma su sesión de «Lento» (tiempo agotado) · intento 1 de 2");
    expect(h.texts()).toContain("Codex retoma su sesión de «Lento» (tiempo agotado) · intento 2 de 2");
    expect(h.runs.map((r) => [r.agent, r.resume ?? null])).toEqual([["codex", null], ["codex", "s1"], ["codex", "s1"], ["claude", null]]);
    expect(h.tables.rows("messages").find((m) => m.kind === "handoff")!.meta).toMatchObject({ from: "codex", to: "claude", auto: true });
    expect(h.subtasks()[0]).toMatchObject({ status: "done", done_by: "claude" });
  });

  it("an editing subtask that changed nothing fails sin-cambios and goes to the next agent; a direct one succeeds", async () => {
    const h = harness({
      script: (req) => {
        const t = taskOf(req);
        if (t === "PLAN") return { stdout: planOf({ titulo: "Editar" }) };
        return req.agent === "codex" ? { changes: [] } : { changes: ["M a.ts"] };
      },
    });
    await h.run();
    expect(h.tables.rows("messages").find((m) => m.kind === "agent" && m.agent === "codex")!.meta).toMatchObject({ cut: "terminó sin cambiar archivos" });
    expect(h.subtasks()[0]).toMatchObject({ status: "done", done_by: "claude" });

    const d = harness({ script: () => ({ changes: [] }) });
    await d.run({ text: "@codex ¿Qué hace esto?" });
    expect(d.subtasks()[0]).toMatchObject({ kind: "directa", status: "done" });
    expect(d.runs).toHaveLength(1);
  });

  it("policy wait pauses the subtask", async () => {
    const h = harness({ script: () => ({ failure: "limit" }) });
    await h.run({ text: "@codex Algo", settings: { ...SETTINGS, handoffPolicy: "wait" } });
    expect(h.texts()).toContain("En espera de Codex · «Algo» queda pausada");
    expect(h.subtasks()[0]!.status).toBe("stopped");
  });

  it("after «always» later subtasks edit without asking and the thread's mode becomes edits", async () => {
    const proposal = "Cambio.\n## CAMBIOS PROPUESTOS\nArregla a\n```diff\n--- a/a.ts\n+++ b/a.ts\n@@ -1 +1 @@\n-x\n+y\n```";
    const h = harness({
      script: (req) => {
        const t = taskOf(req);
        if (t === "PLAN") return { stdout: planOf({ titulo: "Uno" }, { titulo: "Dos" }) };
        if (req.allowEdits === false) return { stdout: proposal, sessionId: "s9" };
        return { changes: ["M a.ts"] };
      },
    });
    const asked: Row[] = [];
    await h.run({ permMode: "ask" }, { askPermission: async (m) => (asked.push(m), "always") });
    expect(asked).toHaveLength(1);
    expect((asked[0]!.meta as Row).perm).toMatchObject({ action: "editar", target: "a.ts", add: 1, del: 1, status: "pendiente" });
    expect(h.seen.perm).toEqual(["edits"]);
    const work = h.runs.filter((r) => taskOf(r) !== "PLAN");
    expect(work.map((r) => [r.allowEdits, r.resume ?? null])).toEqual([[false, null], [true, "s9"], [true, null]]);
    expect(h.subtasks().map((s) => s.status)).toEqual(["done", "done"]);
  });

  it.each([
    [1499, false],
    [1500, true],
  ])("an answer of %i characters is saved as a private result: %s", async (length, saved) => {
    const h = harness({ script: () => ({ stdout: "x".repeat(length) }) });
    await h.run({ text: "@codex Informe" });
    expect(h.ipc.callsOf("save_artifact")).toHaveLength(saved ? 1 : 0);
    const handoff = String(h.subtasks()[0]!.handoff);
    expect(handoff.endsWith("- Detalle: `savrun-artifact:2025-05-06-Informe`")).toBe(saved);
  });
});

describe("finishing", () => {
  const twoFiles = () => ({ changes: ["M a.ts", "M b.ts"] });

  it("max at level 4 with 2 files reviews with effort high; at 3 it does not", async () => {
    const h = harness({ script: twoFiles, git: { repo: false } });
    await h.run({ text: "@codex Hazlo", effort: 4, settings: { ...SETTINGS, crossReview: "max" } });
    const review = h.subtasks().find((s) => s.local_id === "review");
    expect(review).toMatchObject({ agent: "claude", effort: "high", kind: "revision", reason: "esfuerzo máximo: revisa el trabajo de Codex" });

    const low = harness({ script: twoFiles, git: { repo: false } });
    await low.run({ text: "@codex Hazlo", effort: 3, settings: { ...SETTINGS, crossReview: "max" } });
    expect(low.subtasks().some((s) => s.local_id === "review")).toBe(false);
  });

  it("no review when every available agent already worked", async () => {
    const h = harness({ script: twoFiles, git: { repo: false } });
    await h.run({ text: "@codex Hazlo", available: ["codex"], effort: 4, settings: { ...SETTINGS, crossReview: "max" } });
    expect(h.subtasks().map((s) => s.local_id)).toEqual(["t1"]);
  });

  it("a blocked verification is reported and no repair is made", async () => {
    const h = harness({ script: twoFiles, git: { repo: false } });
    h.ipc.on("run_check", () => ({ ok: false, blocked: true, output: "bloqueado por la puerta de comandos" }));
    await h.run({ text: "@codex Hazlo", project: { id: "p1", path: "/w/p1", verify_commands: ["npm test", "npm run lint"] } });
    expect(h.texts()).toContain("Verificación bloqueada; pendiente, sin reparación automática: bloqueado por la puerta de comandos");
    expect(h.ipc.callsOf("run_check")).toHaveLength(1);
    expect(h.subtasks().some((s) => s.local_id === "fix")).toBe(false);
  });

  it("a failed verification makes one repair and verifies again", async () => {
    const h = harness({ script: twoFiles, git: { repo: false } });
    let n = 0;
    h.ipc.on("run_check", () => ({ ok: ++n > 1, blocked: false, output: "falla X" }));
    await h.run({ text: "@codex Hazlo", project: { id: "p1", path: "/w/p1", verify_commands: ["npm test"] } });
    const fix = h.subtasks().find((s) => s.local_id === "fix")!;
    expect(fix).toMatchObject({ agent: "codex", title: "Reparar la verificación", status: "done" });
    expect(String(fix.instructions)).toContain("## npm test\nfalla X");
    expect(h.texts().filter((t) => t.startsWith("Verificación correcta") || t === "La verificación falló")).toEqual(["La verificación falló", "Verificación correcta"]);
  });

  it("on a branch of its own the work is committed by group with the message", async () => {
    const h = harness({
      script: (req) => {
        const t = taskOf(req);
        if (t === "PLAN") return { stdout: planOf({ titulo: "Uno" }, { titulo: "Dos" }) };
        return { changes: t === "Uno" ? ["M a.ts", "M b.ts"] : ["M b.ts", "A c.ts"] };
      },
      git: { repo: true, branch: "feat/x", main: "main", changed: 0 },
    });
    await h.run();
    const commits = h.ipc.callsOf("git_commit");
    expect(commits.map((c) => c.files)).toEqual([["a.ts", "b.ts"], ["c.ts"]]);
    expect(commits[0]!.message).toBe("Uno\n\nPetición: Plan corto\n\nHecho con Savrun por Codex.");
    expect(h.texts()).toContain("2 commits en feat/x:\n- h2 Uno (2 archivos)\n- h1 Dos (1 archivo)");
  });

  it.each([
    [
      "a failed group is told and the rest listed",
      (files: string[]) => (files.includes("c.ts") ? (() => { throw "[GIT_COMMIT_FAILED] falló"; })() : "h2"),
      ["1 commit en feat/x:\n- h2 Uno (2 archivos)"],
      true,
    ],
    ["groups whose commits answer null list nothing and say nothing", () => null, [], false],
  ] as const)("commits: %s", async (_name, answer, lists, failed) => {
    const h = harness({
      script: (req) => {
        const t = taskOf(req);
        if (t === "PLAN") return { stdout: planOf({ titulo: "Uno" }, { titulo: "Dos" }) };
        return { changes: t === "Uno" ? ["M a.ts", "M b.ts"] : ["A c.ts"] };
      },
      git: { repo: true, branch: "feat/x", main: "main", changed: 0 },
    });
    h.ipc.on("git_commit", ({ files }) => answer(files ?? []));
    await h.run();
    expect(h.ipc.callsOf("git_commit")).toHaveLength(2);
    expect(h.texts().filter((t) => /^\d+ commits? en /.test(t))).toEqual(lists);
    const failure = h.tables.rows("messages").filter((m) => String(m.content).startsWith("No se pudo hacer el commit"));
    expect(failure.map((m) => m.content)).toEqual(failed ? [expect.stringMatching(/^No se pudo hacer el commit «Dos» \(.+\); esos archivos siguen sin guardar en git\.$/)] : []);
    expect(h.texts()).not.toContain("No se hizo commit: los archivos que tocaron los agentes están ignorados por .gitignore o ya no existen.");
  });

  it("a request asking for a branch to commit switches to chore/guardar-cambios", async () => {
    const h = harness({ script: () => ({ changes: ["M a.ts"] }) });
    await h.run({ text: "@codex crea una rama y haz commit" });
    expect(h.ipc.callsOf("git_switch").map((c) => c.name)).toEqual(["chore/guardar-cambios"]);
    expect(h.texts()).toContain("Rama chore/guardar-cambios · desde main");
    expect(h.ipc.callsOf("git_commit")).toHaveLength(1);
  });
});

describe("memory compression", () => {
  const mem = (n: number, extra: Row = {}) =>
    Array.from({ length: n }, (_, i) => ({ id: `m${i}`, project_id: "p1", kind: "hecho", text: `dato ${i} ${"z".repeat(8000)}`, source: "Codex", agent: "codex", pinned: false, ...extra }));
  const compressor = (stdout: string) => (req: RunRequest) => (String(req.prompt).startsWith("Eres el compresor") ? { stdout } : { changes: ["M a.ts"] });

  it("five unpinned items never compress, nor does compressAt 0", async () => {
    const five = harness({ script: compressor("## MEMORIA\n- [hecho] uno"), tables: { memory: mem(5) } });
    await five.run({ text: "@codex x" });
    const never = harness({ script: compressor("## MEMORIA\n- [hecho] uno"), tables: { memory: mem(8) } });
    await never.run({ text: "@codex x", settings: { ...SETTINGS, compressAt: 0 } });
    for (const h of [five, never]) expect(h.runs.map((r) => String(r.prompt).startsWith("Eres el compresor"))).toEqual([false]);
  });

  it.each([
    ["as many entries", Array.from({ length: 8 }, (_, i) => `- [hecho] d${i}`).join("\n")],
    ["over 70 % of the tokens", `- [hecho] ${"y".repeat(48000)}`],
  ])("an answer with %s changes nothing and says so", async (_n, body) => {
    const h = harness({ script: compressor(`## MEMORIA\n${body}`), tables: { memory: mem(8) } });
    await h.run({ text: "@codex x" });
    expect(h.texts().some((t) => /^El contexto está al \d+%, pero no se pudo comprimir la memoria \(el resultado no redujo lo suficiente\); se envía lo fijado y lo más reciente\.$/.test(t))).toBe(true);
    expect(h.tables.rows("memory")).toHaveLength(8);
  });

  it("a failed copy compresses nothing", async () => {
    const h = harness({ script: compressor("## MEMORIA\n- [hecho] todo junto"), tables: { memory: mem(8) } });
    h.ipc.on("save_artifact", () => {
      throw "[ARTIFACT] disco lleno";
    });
    await h.run({ text: "@codex x" });
    expect(h.texts()).toContain("No se pudo guardar la copia de la memoria; por seguridad no se comprimió.");
    expect(h.tables.rows("memory")).toHaveLength(8);
  });

  it("adds the new entries before removing old ones and never sends or deletes pinned items", async () => {
    const pinned = { id: "pin", project_id: "p1", kind: "preferencia", text: "SECRETO fijado", source: "tú", agent: null, pinned: true };
    const h = harness({ script: compressor("## MEMORIA\n- [hecho] todo junto\n- [archivo] src/a.ts"), tables: { memory: [...mem(7), pinned] } });
    await h.run({ text: "@codex x" });
    const prompt = String(h.runs[0]!.prompt);
    expect(prompt).not.toContain("SECRETO");
    const log = h.tables.log.filter((l) => l.endsWith(" memory") && l !== "GET memory");
    expect(log[0]).toBe("POST memory");
    expect(log.slice(1).every((l) => l === "DELETE memory")).toBe(true);
    expect(h.tables.rows("memory").map((m) => m.text)).toEqual(["SECRETO fijado", "todo junto", "src/a.ts"]);
    expect(h.texts().some((t) => t.includes("Antigravity condensó 7 entradas de memoria en 2") || t.includes("condensó 7 entradas de memoria en 2"))).toBe(true);
    expect(h.ipc.callsOf("save_artifact")[0]!.name).toBe("2025-05-06-memoria-antes-de-compresion");
  });
});

describe("an account change mid-request", () => {
  it("silences every hook and ends the request at its next step", async () => {
    let h!: ReturnType<typeof harness>;
    h = harness({
      script: (req) => {
        if (taskOf(req) === "PLAN") return { stdout: planOf({ titulo: "Uno" }, { titulo: "Dos" }) };
        h.calls.setCurrentIdentity({ userId: "otra", generation: 9 });
        return { changes: ["M a.ts"] };
      },
    });
    const seenAfter: string[] = [];
    await expect(h.run({}, { onWorking: (a) => seenAfter.push(String(a)) })).rejects.toMatch("La cuenta cambió; operación invalidada");
    expect(seenAfter).toEqual(["claude", "null", "codex"]);
    expect(h.runs.map(taskOf)).toEqual(["PLAN", "Uno"]);
  });
});

describe("the code map", () => {
  it("asks for the map's status and its lines at once, and gives the lines to the agent", async () => {
    const h = harness({ script: () => ({ changes: ["M a.ts"] }) });
    const mapAsked = deferred<void>();
    let mapAskedFirst = false;
    h.ipc.on("graph_status", async () => {
      // Answered once graph_map is asked too, or after a while without it.
      mapAskedFirst = await Promise.race([mapAsked.promise.then(() => true), new Promise<boolean>((r) => setTimeout(() => r(false), 1000))]);
      return { available: true, mcp: false, exists: true, path: "/w/p1/.savrun/graphify-out/graph.json", nodes: 2, edges: 1, files: 1, updated: 1, error: null };
    });
    h.ipc.on("graph_map", () => {
      mapAsked.resolve();
      return ["parse() — src/io.rs:40 (7 conexiones)"];
    });
    await h.run({ text: "@codex arregla el login", settings: { ...SETTINGS, codeGraph: true } });
    expect(mapAskedFirst).toBe(true);
    expect(h.ipc.callsOf("graph_map")).toEqual([{ dir: "/w/p1", top: 10, identity: IDENTITY }]);
    expect(String(h.runs[0]!.prompt)).toContain("- parse() — src/io.rs:40 (7 conexiones)");
  });
});
