import { describe, expect, it } from "vitest";
import type { Row } from "../data/dataLayer";
import type { RequestInput } from "../orchestration/request";
import { FakeTables } from "../test/fakeBackend";
import { testHost } from "../test/threadHost";
import { PREPARING, QUEUED_STEP, STOPPED_STEP, THREAD_NOT_CREATED, proposalOutcome, proposalRequest, type Proposal } from "./proposals";
import { ThreadWork } from "./work";

const settle = async (n = 8) => {
  for (let i = 0; i < n; i++) await new Promise((r) => setTimeout(r, 0));
};

const PROPOSAL: Proposal = {
  id: "pr1",
  title: "Cupones en el carrito",
  status: "approved",
  agent: "codex",
  projectId: "p1",
  threadId: "t1",
  reference: "propuesta-cupones",
  content: "",
  execution: null,
};
const CHOICE = { projectId: "p1", mode: "edits" as const, orchestrator: "claude" as const };

/** The orchestrator stand-in writes the given messages into the request's thread. */
function setup(answer: (threadId: string) => Row[]) {
  const tables = new FakeTables({ threads: [{ id: "t1", project_id: "p1", title: "Carrito" }] });
  const host = testHost(tables);
  host.ipc.on("proposal_update", () => null);
  const inputs: RequestInput[] = [];
  const work = new ThreadWork(host, {
    handle: async (input) => {
      inputs.push(input);
      tables.rows("messages").push(...answer(input.thread.id).map((m, i) => ({ id: `a${i}`, thread_id: input.thread.id, created_at: `2025-03-01T10:0${i}:00Z`, ...m })));
    },
  });
  work.start();
  return { host, work, tables, inputs };
}

describe("running an approved proposal", () => {
  it("runs it in its own thread with the chosen mode and agent, then stores it done with its summary, branch and files", async () => {
    const { host, work, tables, inputs } = setup(() => [
      { kind: "route", content: "Rama savrun/cupones · desde main" },
      { kind: "agent", agent: "claude", content: "AVANCE: modelo listo\nLos cupones ya se aplican en el carrito.", meta: { files: ["M src/carrito.ts", "A src/cupon.ts"] } },
    ]);
    expect(await work.executeProposal(PROPOSAL, "Agregar cupones al carrito.", CHOICE)).toBe(true);
    await settle();

    const thread = tables.rows("threads").find((t) => t.title === "Propuesta: Cupones en el carrito")!;
    expect(host.state.settings.threadPerm[String(thread.id)]).toBe("edits");
    expect(inputs[0]).toMatchObject({ forcedAgent: "claude", permMode: "edits", thread: { id: thread.id } });
    expect(inputs[0]!.text).toBe(proposalRequest(PROPOSAL, "Agregar cupones al carrito."));
    expect(inputs[0]!.text).toContain("(la preparó Codex)");
    expect(inputs[0]!.text).toMatch(/\n\n# Cupones en el carrito\n\nAgregar cupones/);
    const updates = host.ipc.callsOf("proposal_update");
    // Claimed with its thread (only a pending proposal may start), times in milliseconds.
    expect(updates[0]).toMatchObject({
      id: "pr1",
      patch: { status: "running", execution: { projectId: "p1", mode: "edits", threadId: thread.id, orchestrator: "claude", step: QUEUED_STEP } },
    });
    expect(typeof (updates[0]!.patch as { execution: { startedAt: unknown } }).execution.startedAt).toBe("number");
    expect(updates[1]).toMatchObject({
      id: "pr1",
      patch: { status: "done", result: { summary: "Los cupones ya se aplican en el carrito.", files: ["rama savrun/cupones", "src/carrito.ts", "src/cupon.ts"] } },
    });
    expect(typeof (updates[1]!.patch as { result: { finishedAt: unknown } }).result.finishedAt).toBe("number");
  });

  it("leaves the agent to the orchestrator when the choice is automatic", async () => {
    const { work, inputs } = setup(() => [{ kind: "agent", agent: "codex", content: "Hecho." }]);
    await work.executeProposal(PROPOSAL, "# Ya con título\n\nTexto largo del plan.", { ...CHOICE, orchestrator: "auto" });
    await settle();
    expect(inputs[0]!.forcedAgent).toBeNull();
    expect(inputs[0]!.text.match(/^# /gm)).toHaveLength(1);
  });

  it("is refused during a preparation and the proposal is not touched", async () => {
    const h = setup(() => []);
    h.host.state.blocked = true;
    expect(await h.work.executeProposal(PROPOSAL, "doc", CHOICE)).toBe(false);
    expect(h.host.state.errors).toEqual([PREPARING]);
    expect(h.host.ipc.callsOf("proposal_update")).toEqual([]);
  });

  it("leaves the proposal pending when its thread cannot be created", async () => {
    const h = setup(() => []);
    h.tables.failing.set("POST threads", new Error("sin red"));
    expect(await h.work.executeProposal(PROPOSAL, "doc", CHOICE)).toBe(false);
    expect(h.host.state.errors).toEqual([THREAD_NOT_CREATED]);
    expect(h.host.ipc.callsOf("proposal_update")).toEqual([]);
    expect(h.inputs).toEqual([]);
  });

  it("leaves the proposal pending when the account changes while its thread is created", async () => {
    const h = setup(() => []);
    h.host.calls.isCurrentIdentity = () => false;
    expect(await h.work.executeProposal(PROPOSAL, "doc", CHOICE)).toBe(false);
    expect(h.host.ipc.callsOf("proposal_update")).toEqual([]);
    expect(h.inputs).toEqual([]);
  });

  it("removes the thread it made when the store refuses the start (the proposal no longer pending)", async () => {
    const h = setup(() => []);
    h.host.ipc.on("proposal_update", () => {
      throw "[PROPOSALS_NOT_PENDING] La propuesta ya no está pendiente: no se ejecuta otra vez";
    });
    expect(await h.work.executeProposal(PROPOSAL, "doc", CHOICE)).toBe(false);
    await settle();
    expect(h.tables.rows("threads").filter((t) => String(t.title).startsWith("Propuesta:"))).toEqual([]);
    expect(h.inputs).toEqual([]);
  });
});

describe("how far a proposal's thread got", () => {
  const EXEC = { threadId: "t9", step: QUEUED_STEP };
  const agent = (content: string, meta: Row = {}) => ({ kind: "agent", agent: "codex", content, meta });
  it.each([
    ["no agent answered", [{ kind: "user", content: "Ejecuta…" }]],
    ["the last answer was cut", [agent("Iba a medias", { cut: "tiempo agotado" })]],
    ["an error is among the last three messages", [agent("Listo."), { kind: "system", content: "La verificación falló", meta: { tone: "error" } }, { kind: "route", content: "x" }]],
  ])("goes back to approved when %s", (_name, messages) => {
    expect(proposalOutcome(messages, EXEC, 1740830400000)).toEqual({ status: "approved", execution: { threadId: "t9", step: STOPPED_STEP } });
  });

  it("is done with the fallback summary when the answer has only progress marks", () => {
    const out = proposalOutcome([{ kind: "system", content: "x", meta: { tone: "error" } }, { kind: "user" }, { kind: "route" }, agent("AVANCE: paso 1\nAVANCE: paso 2")], EXEC, 1740830400000);
    expect(out).toMatchObject({ status: "done", result: { summary: "Se ejecutó el plan.", files: [], finishedAt: 1740830400000 } });
  });
});
