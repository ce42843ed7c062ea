import { describe, expect, it } from "vitest";
import { deferred, IDENTITY } from "../test/fakeIpc";
import { testRuns, type AgentAnswer } from "./testing/meetingRuns";
import { readRunResult } from "../orchestration/runs";
import { openRun, runInMeeting, inRun, notAvailable, TASK_OTHER, outputOf } from "./meetingRun";

const STOPPED = "Ejecución detenida o sesión cambiada";
const base = { identity: IDENTITY, projectId: "p1", titulo: "Junta · Revisión", detenido: STOPPED };

describe("meeting runs", () => {
  it("runs without edits, terminal or servers in the project's folder, listed as the meeting's work, and frees the slot", async () => {
    const t = await testRuns();
    let listed: unknown = null;
    const r = await runInMeeting(t.host, {
      ...base,
      agente: "claude",
      prompt: "¿Qué se decidió?",
      toText: () => (listed ??= [...t.listadas.values()][0]),
    });
    expect(r.stdout).toBe("Listo.");
    const [req] = t.pedidos;
    expect(req).toMatchObject({
      agent: "claude",
      prompt: "¿Qué se decidió?",
      cwd: "/w/p1",
      projectId: "p1",
      model: "claude-modelo",
      allowEdits: false,
      terminal: "none",
      mcpServers: [],
      privateSkills: [],
      timeoutSecs: 1200,
      idleSecs: 240,
    });
    expect(t.ipc.callsOf("run_agent")[0]!.req).toMatchObject({ identity: IDENTITY });
    expect(t.slots.count).toBe(0);
    expect(t.listadas.size).toBe(0);
  });

  it("lists the run under its title with the run id that the running-work list stops", async () => {
    const step = deferred<AgentAnswer>();
    const t = await testRuns({ responder: () => step.promise });
    const done = runInMeeting(t.host, { ...base, titulo: "Tablero · Revisión", agente: "codex", prompt: "x" });
    await Promise.resolve();
    await Promise.resolve();
    const [run] = [...t.listadas.values()];
    expect(run).toMatchObject({ title: "Tablero · Revisión", projectId: "p1", agent: "codex", runId: t.pedidos[0]!.runId });
    step.resolve({ stdout: "ok" });
    await done;
  });

  it.each([
    ["other work editing the project", TASK_OTHER, undefined],
    ["the summary's own refusal", "Hay otra tarea en curso. Espera a que termine o detenla antes de generar el resumen.", "Hay otra tarea en curso. Espera a que termine o detenla antes de generar el resumen."],
  ])("refuses while %s holds the project, before any run", async (_name, text, busy) => {
    const t = await testRuns();
    t.ocupar();
    expect(() => openRun(t.host, { ...base, ...(busy ? { ocupado: busy } : {}) })).toThrow(text);
    expect(t.pedidos).toHaveLength(0);
    expect(t.listadas.size).toBe(0);
  });

  it("shares the project with other read-only work", async () => {
    const t = await testRuns();
    const a = openRun(t.host, base);
    const b = openRun(t.host, base);
    expect(t.slots.count).toBe(2);
    a.close();
    b.close();
    expect(t.slots.count).toBe(0);
  });

  it("drops a result that arrives after the account changed", async () => {
    const step = deferred<AgentAnswer>();
    const t = await testRuns({ responder: () => step.promise });
    const done = runInMeeting(t.host, { ...base, agente: "claude", prompt: "x" });
    await Promise.resolve();
    t.calls.setCurrentIdentity({ userId: IDENTITY.userId, generation: IDENTITY.generation + 1 });
    step.resolve({ stdout: "respuesta de la otra sesión" });
    await expect(done).rejects.toThrow(STOPPED);
    expect(t.slots.count).toBe(0);
  });

  it("stops: the running step is cancelled and its result dropped", async () => {
    const step = deferred<AgentAnswer>();
    const t = await testRuns({ responder: () => step.promise });
    const done = inRun(t.host, base, async (c) => {
      const r = c.correr({ agente: "claude", prompt: "x" });
      await Promise.resolve();
      c.stop();
      step.resolve({ stdout: "tarde" });
      return r;
    });
    await expect(done).rejects.toThrow(STOPPED);
    expect(t.ipc.callsOf("cancel_run")).toEqual([expect.objectContaining({ runId: t.pedidos[0]!.runId })]);
    expect(t.slots.count).toBe(0);
  });

  it("streams only its own run's standard output of the current account", async () => {
    const step = deferred<AgentAnswer>();
    const t = await testRuns({ responder: () => step.promise });
    const seen: string[] = [];
    const done = runInMeeting(t.host, { ...base, agente: "claude", prompt: "x", toText: (s) => seen.push(s) });
    await Promise.resolve();
    const runId = t.pedidos[0]!.runId as string;
    t.emitir(runId, "Hola");
    t.emitir("otra-corrida", "ajeno");
    t.emitir(runId, "ajeno", { userId: "otro", generation: 1 });
    t.ipc.emit("agent-output", { identity: IDENTITY, runId, stream: "stderr", chunk: "ruido" });
    t.emitir(runId, ", equipo");
    step.resolve({ stdout: "Hola, equipo" });
    await done;
    expect(seen).toEqual(["Hola", "Hola, equipo"]);
  });

  it("refuses an agent that is no longer usable in the project", async () => {
    const t = await testRuns({ disponibles: ["codex"] });
    await expect(runInMeeting(t.host, { ...base, agente: "claude", prompt: "x" })).rejects.toThrow(notAvailable("claude"));
    expect(t.pedidos).toHaveLength(0);
    expect(t.slots.count).toBe(0);
  });
});

describe("a step's output", () => {
  const r = (o: Record<string, unknown>) => readRunResult({ exitCode: 0, stdout: "", stderr: "", failure: null, ...o });
  it.each([
    ["an answer, trimmed", r({ stdout: "  Hecho.\n" }), false, "Hecho."],
    ["an empty answer", r({ stdout: "  " }), false, new Error("Sin respuesta")],
    ["a failure with its standard error", r({ failure: "timeout", stderr: " tardó demasiado \n" }), true, new Error("tardó demasiado")],
    ["a failure without standard error, named", r({ failure: "timeout" }), true, new Error("Sin respuesta (timeout)")],
    ["a non-zero exit", r({ exitCode: 2, stdout: "parcial" }), false, new Error("Sin respuesta")],
  ])("%s", (_name, result, withFailure, esperado) => {
    if (esperado instanceof Error) expect(() => outputOf(result, "Sin respuesta", withFailure)).toThrow(esperado.message);
    else expect(outputOf(result, "Sin respuesta", withFailure)).toBe(esperado);
  });
});
