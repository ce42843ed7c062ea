import { describe, expect, it } from "vitest";
import { deferred, IDENTITY } from "../test/fakeIpc";
import { corridasDePrueba, type RespuestaDeAgente } from "../test/meetingRuns";
import { readRunResult } from "../orchestration/runs";
import { abrirCorrida, correrEnJunta, enCorrida, noDisponible, OTRA_TAREA, salidaDe } from "./meetingRun";

const DETENIDO = "Ejecución detenida o sesión cambiada";
const base = { identity: IDENTITY, proyectoId: "p1", titulo: "Junta · Revisión", detenido: DETENIDO };

describe("meeting runs", () => {
  it("runs without edits, terminal or servers in the project's folder, listed as the meeting's work, and frees the slot", async () => {
    const t = await corridasDePrueba();
    let listada: unknown = null;
    const r = await correrEnJunta(t.host, {
      ...base,
      agente: "claude",
      prompt: "¿Qué se decidió?",
      alTexto: () => (listada ??= [...t.listadas.values()][0]),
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
    const paso = deferred<RespuestaDeAgente>();
    const t = await corridasDePrueba({ responder: () => paso.promise });
    const hecho = correrEnJunta(t.host, { ...base, titulo: "Tablero · Revisión", agente: "codex", prompt: "x" });
    await Promise.resolve();
    await Promise.resolve();
    const [run] = [...t.listadas.values()];
    expect(run).toMatchObject({ title: "Tablero · Revisión", projectId: "p1", agent: "codex", runId: t.pedidos[0]!.runId });
    paso.resolve({ stdout: "ok" });
    await hecho;
  });

  it.each([
    ["other work editing the project", OTRA_TAREA, undefined],
    ["the summary's own refusal", "Hay otra tarea en curso. Espera a que termine o detenla antes de generar el resumen.", "Hay otra tarea en curso. Espera a que termine o detenla antes de generar el resumen."],
  ])("refuses while %s holds the project, before any run", async (_name, texto, ocupado) => {
    const t = await corridasDePrueba();
    t.ocupar();
    expect(() => abrirCorrida(t.host, { ...base, ...(ocupado ? { ocupado } : {}) })).toThrow(texto);
    expect(t.pedidos).toHaveLength(0);
    expect(t.listadas.size).toBe(0);
  });

  it("shares the project with other read-only work", async () => {
    const t = await corridasDePrueba();
    const a = abrirCorrida(t.host, base);
    const b = abrirCorrida(t.host, base);
    expect(t.slots.count).toBe(2);
    a.cerrar();
    b.cerrar();
    expect(t.slots.count).toBe(0);
  });

  it("drops a result that arrives after the account changed", async () => {
    const paso = deferred<RespuestaDeAgente>();
    const t = await corridasDePrueba({ responder: () => paso.promise });
    const hecho = correrEnJunta(t.host, { ...base, agente: "claude", prompt: "x" });
    await Promise.resolve();
    t.calls.setCurrentIdentity({ userId: IDENTITY.userId, generation: IDENTITY.generation + 1 });
    paso.resolve({ stdout: "respuesta de la otra sesión" });
    await expect(hecho).rejects.toThrow(DETENIDO);
    expect(t.slots.count).toBe(0);
  });

  it("stops: the running step is cancelled and its result dropped", async () => {
    const paso = deferred<RespuestaDeAgente>();
    const t = await corridasDePrueba({ responder: () => paso.promise });
    const hecho = enCorrida(t.host, base, async (c) => {
      const r = c.correr({ agente: "claude", prompt: "x" });
      await Promise.resolve();
      c.detener();
      paso.resolve({ stdout: "tarde" });
      return r;
    });
    await expect(hecho).rejects.toThrow(DETENIDO);
    expect(t.ipc.callsOf("cancel_run")).toEqual([expect.objectContaining({ runId: t.pedidos[0]!.runId })]);
    expect(t.slots.count).toBe(0);
  });

  it("streams only its own run's standard output of the current account", async () => {
    const paso = deferred<RespuestaDeAgente>();
    const t = await corridasDePrueba({ responder: () => paso.promise });
    const vistos: string[] = [];
    const hecho = correrEnJunta(t.host, { ...base, agente: "claude", prompt: "x", alTexto: (s) => vistos.push(s) });
    await Promise.resolve();
    const runId = t.pedidos[0]!.runId as string;
    t.emitir(runId, "Hola");
    t.emitir("otra-corrida", "ajeno");
    t.emitir(runId, "ajeno", { userId: "otro", generation: 1 });
    t.ipc.emit("agent-output", { identity: IDENTITY, runId, stream: "stderr", chunk: "ruido" });
    t.emitir(runId, ", equipo");
    paso.resolve({ stdout: "Hola, equipo" });
    await hecho;
    expect(vistos).toEqual(["Hola", "Hola, equipo"]);
  });

  it("refuses an agent that is no longer usable in the project", async () => {
    const t = await corridasDePrueba({ disponibles: ["codex"] });
    await expect(correrEnJunta(t.host, { ...base, agente: "claude", prompt: "x" })).rejects.toThrow(noDisponible("claude"));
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
  ])("%s", (_name, result, conFallo, esperado) => {
    if (esperado instanceof Error) expect(() => salidaDe(result, "Sin respuesta", conFallo)).toThrow(esperado.message);
    else expect(salidaDe(result, "Sin respuesta", conFallo)).toBe(esperado);
  });
});
