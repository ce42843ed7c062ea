import { act, fireEvent, render, screen } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { FrameHostProvider } from "../base/frameHost";
import type { Row } from "../data/dataLayer";
import type { TeamPlanArgs } from "../orchestration/teamPlanCard";
import { FakeTables } from "../test/fakeBackend";
import { deferred } from "../test/fakeIpc";
import { testHost } from "../test/threadHost";
import { ThreadView } from "./ThreadView";
import { ThreadWork } from "./work";

const settle = async (n = 8) => {
  for (let i = 0; i < n; i++) await new Promise((r) => setTimeout(r, 0));
};

const HOSTILE = '<img src=x onerror="alert(1)">';

function planCard(over: Row = {}): Row {
  return {
    id: "card1",
    thread_id: "t1",
    kind: "system",
    agent: "claude",
    content: "Plan del director · Validado · 2 tareas en orden de ejecución",
    created_at: "2025-01-01T00:00:01Z",
    meta: {
      director: {
        tipo: "plan",
        equipo: "Equipo web",
        version: 3,
        workflow: "entrega",
        workers: [],
        plan: {
          equipo: { id: "eq1", nombre: "Equipo web" },
          version: { id: "v3", numero: 3, digest: "d".repeat(64) },
          workflow: "entrega",
          director: "lider",
          tareas: [
            { id: "t1", worker: "codigo", input: { tarea: `# Título\n${HOSTILE}` } },
            { id: HOSTILE, worker: "codigo", input: { tarea: "\u202Eal revés" }, depends_on: ["t1"] },
          ],
        },
      },
    },
    ...over,
  };
}

function view(tables: FakeTables, onTeamPlan: (m: Row, a: string) => void = () => undefined) {
  const host = testHost(tables);
  host.threadTeam = () => "eq1";
  const work = new ThreadWork(host, { handle: async () => undefined });
  const utils = render(
    <FrameHostProvider value={host}>
      <ThreadView
        work={work}
        selection={host.state.selection}
        settings={host.state.settings}
        chat={false}
        installed={[]}
        contextTokens={0}
        tools={[]}
        loadSkills={async () => []}
        attach={async () => ({ files: [], errors: [] })}
        projectPath="/home/ana/tienda"
        onOpenThread={() => undefined}
        onOpenMcpSettings={() => undefined}
        onOpenDecisions={() => undefined}
        onTeamPlan={onTeamPlan}
      />
    </FrameHostProvider>,
  );
  return { host, work, ...utils };
}

describe("the director's cards in the thread", () => {
  it("a plan read back shows a running step as paused, its texts as text, and offers to continue", async () => {
    const asked: Array<[unknown, string]> = [];
    const tables = new FakeTables({
      messages_light: [planCard()],
      subtasks: [
        { id: "s1", thread_id: "t1", plan_id: "card1", local_id: "t1", position: 0, status: "done", kind: "equipo" },
        { id: "s2", thread_id: "t1", plan_id: "card1", local_id: HOSTILE, position: 1, status: "running", kind: "equipo" },
      ],
    });
    const { container } = view(tables, (m, a) => asked.push([m.id, a]));
    await act(settle);
    expect(screen.getByText(`En pausa en «${HOSTILE}» · 1 de 2 hechas`)).toBeTruthy();
    expect(screen.getByText("Hecho")).toBeTruthy();
    expect(screen.getByText("En pausa")).toBeTruthy();
    expect(container.querySelector("img")).toBeNull();
    // A step left running is not rewritten by loading the thread.
    expect(tables.rows("subtasks")[1]!.status).toBe("running");
    fireEvent.click(screen.getByText("Continuar plan"));
    expect(asked).toEqual([["card1", "reanudar"]]);
  });

  it("a plan not started offers to run it; a refused plan lists its errors", async () => {
    const invalid = {
      id: "bad",
      thread_id: "t1",
      kind: "system",
      agent: "claude",
      content: "Plan del director · Tampoco pasó la validación · el pedido no se planeó",
      created_at: "2025-01-01T00:00:02Z",
      meta: { tone: "error", director: { tipo: "invalido", equipo: "Equipo web", version: 3, workflow: "entrega", errores: [{ ruta: "tasks[0].id", mensaje: HOSTILE }] } },
    };
    const { container } = view(new FakeTables({ messages_light: [planCard(), invalid] }));
    await act(settle);
    expect(screen.getByText("Ejecutar plan")).toBeTruthy();
    expect(screen.getByText(/Nada corre hasta que lo ejecutes.*v3;/)).toBeTruthy();
    expect(container.querySelector('[data-tipo="invalido"]')!.textContent).toContain(`tasks[0].id: ${HOSTILE}`);
    expect(container.querySelector("img")).toBeNull();
  });
});

describe("the plan card's texts", () => {
  it("shows a long input as folded readable lines, a worker's JSON result the same way, and says why edits wait in Pedir permiso", async () => {
    const task = Array.from({ length: 6 }, (_, i) => `Paso ${i + 1}`).join("\n");
    const card = planCard();
    const plan = (card.meta as Row).director as Row;
    ((plan.plan as Row).tareas as Row[])[0]!.input = { prioridad: 2, tarea: task, archivos: ["a.ts", "b.ts"] };
    const result = {
      id: "r1",
      thread_id: "t1",
      kind: "agent",
      agent: "claude",
      content: JSON.stringify({ resumen: "login revisado", archivos: ["x".repeat(300)] }),
      created_at: "2025-01-01T00:00:03Z",
      meta: {},
    };
    // The test settings' permission mode is "ask" (Pedir permiso).
    const { container } = view(new FakeTables({ messages_light: [card, result] }));
    await act(settle);
    expect(screen.getByText(/^Con el modo «Pedir permiso», un worker que edita archivos no corre/)).toBeTruthy();
    const input = container.querySelectorAll(".director-card .director-input")[0]!;
    expect([...input.querySelectorAll("p")].map((p) => p.textContent)).toEqual(["prioridad: 2", "tarea: Paso 1", "  Paso 2", "  Paso 3"]);
    fireEvent.click(screen.getAllByRole("button", { name: "Ver entrada completa · 8 líneas" })[0]!);
    expect([...input.querySelectorAll("p")].map((p) => p.textContent).slice(-2)).toEqual(["  Paso 6", "archivos: a.ts, b.ts"]);
    // The worker's one JSON line reads as fields, folded because a field is long.
    const answer = container.querySelector(".msg-agent .director-input")!;
    expect(answer.textContent).toContain("resumen: login revisado");
    expect(screen.getByRole("button", { name: "Ver respuesta completa · 2 líneas" })).toBeTruthy();
    expect(container.querySelector(".msg-agent .md")).toBeNull();
  });
});

describe("the plan card under the thread's permission mode", () => {
  const withWorkers = (edita: boolean) => {
    const card = planCard();
    ((card.meta as Row).director as Row).workers = [{ id: "codigo", agente: "programador", nombre: "Programador", edita }];
    return card;
  };
  const note = /^Con el modo «Pedir permiso», un worker que edita archivos no corre/;

  it.each([
    ["a worker that edits: the plan cannot start and the note says why", true, true, true],
    ["no worker edits: the plan runs and nothing warns", false, false, false],
  ])("%s", async (_name, edita, disabled, warned) => {
    // The test settings' permission mode is "ask" (Pedir permiso).
    view(new FakeTables({ messages_light: [withWorkers(edita)] }));
    await act(settle);
    const run = screen.getByRole("button", { name: "Ejecutar plan" }) as HTMLButtonElement;
    expect(run.disabled).toBe(disabled);
    expect(screen.queryByText(note) !== null).toBe(warned);
  });

  it("a step's state stands apart from its worker's name", async () => {
    const tables = new FakeTables({
      messages_light: [planCard()],
      subtasks: [{ id: "s1", thread_id: "t1", plan_id: "card1", local_id: "t1", position: 0, status: "done", kind: "equipo" }],
    });
    const { container } = view(tables);
    await act(settle);
    expect(container.querySelector(".director-tasks li")!.textContent).toMatch(/^t1 → codigo Hecho/);
  });
});

describe("queueing a plan run", () => {
  it("runs the card's plan with the team's input and refuses a second run of it meanwhile", async () => {
    const tables = new FakeTables({
      threads: [{ id: "t1", project_id: "p1", title: "Carrito", agent_team_id: "eq1" }],
      projects: [{ id: "p1", name: "Tienda", path: "/home/ana/tienda" }],
    });
    const host = testHost(tables);
    host.threadTeam = () => "eq1";
    host.usage = () => ({ claude: { agent: "claude", windows: [] } });
    const seen: TeamPlanArgs[] = [];
    const done = deferred<void>();
    const work = new ThreadWork(host, {
      handle: async () => undefined,
      teamPlan: async () => async (args) => {
        seen.push(args);
        await done.promise;
      },
    });
    work.start();
    expect(work.queueTeamPlan(planCard(), "ejecutar")).toBe(true);
    await settle();
    expect(seen).toHaveLength(1);
    expect(seen[0]!.plan).toEqual({ mensajeId: "card1", accion: "ejecutar" });
    expect(seen[0]!.input.thread.agent_team_id).toBe("eq1");
    expect(seen[0]!.input.installed).toEqual({ claude: true, codex: true });
    expect(seen[0]!.input.usage).toEqual({ claude: { agent: "claude", windows: [] } });
    expect((seen[0]!.input.blocked as (a: string) => string | null)("claude")).toBeNull();
    expect((seen[0]!.input.blocked as (a: string) => string | null)("ollama")).toMatch(/desactivado/);
    expect(work.queueTeamPlan(planCard(), "reanudar")).toBe(false);
    done.resolve();
    await settle();
    expect(work.queueTeamPlan(planCard({ thread_id: "otro" }), "ejecutar")).toBe(false);
  });

  it("a thread without a team says whose plan it was", () => {
    const host = testHost(new FakeTables());
    const work = new ThreadWork(host, { handle: async () => undefined });
    expect(work.queueTeamPlan(planCard(), "ejecutar")).toBe(false);
    expect(host.state.errors).toEqual([
      "Este plan es del equipo «Equipo web», que ya no es el equipo del hilo: no se ejecutó. Pide el pedido de nuevo al equipo del hilo.",
    ]);
  });
});
