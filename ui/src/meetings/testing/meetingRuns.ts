/**
 * A meeting run host over a fake native side, for the tests of meeting
 * work: the real run slots (so read-only work shares a project and editing
 * work holds it), the running-work list as the frame would show it, and a
 * scripted `run_agent` that records every request.
 */
import { AGENT_IDS, agentName, type AgentId } from "../../base/agentCatalog";
import type { Identity } from "../../base/identity";
import type { RunRequest } from "../../ipc/commands";
import type { MeetingAgent, ListedRun, MeetingRuns, MeetingSlot } from "../meetingsFace";
import { RunSlots, type RunSlot } from "../../thread/slots";
import { FakeTables } from "../../test/fakeBackend";
import { FakeIpc, IDENTITY, signedInCalls } from "../../test/fakeIpc";

export interface AgentAnswer {
  stdout?: string;
  stderr?: string;
  failure?: string | null;
  exitCode?: number;
}

export interface TestOptions {
  /** The answer of the n-th run (from 1); may wait, to test what happens meanwhile. */
  responder?: (req: RunRequest, n: number) => AgentAnswer | Promise<AgentAnswer>;
  /** The project's usable agents (claude and codex by default). */
  disponibles?: AgentId[];
  contextLimit?: number;
  identity?: Identity;
  proyecto?: { id: string; ruta: string; brief: string };
  /** The backend's rows (threads, messages, memory, decisions). */
  tablas?: Record<string, Record<string, unknown>[]>;
}

export async function testRuns(o: TestOptions = {}) {
  const ipc = new FakeIpc();
  const requests: RunRequest[] = [];
  ipc.on("detect_agents", () => AGENT_IDS.map((id) => ({ id, installed: true, enabled: true })));
  ipc.on("run_agent", async ({ req }) => {
    requests.push(req);
    const a: AgentAnswer = await (o.responder ?? (() => ({ stdout: "Listo." })))(req, requests.length);
    return { exitCode: a.exitCode ?? 0, stdout: a.stdout ?? "", stderr: a.stderr ?? "", failure: a.failure ?? null, durationMs: 10 };
  });
  ipc.on("cancel_run", () => null);
  const tables = new FakeTables(o.tablas ?? {});
  // The light view of messages is the messages table here.
  ipc.on("db_request", ({ req }) => structuredClone(tables.handle({ req: { ...req, table: req.table.replace(/_light$/, "") } })));
  const calls = signedInCalls(ipc, o.identity ?? IDENTITY);
  await calls.detectAgents();
  const slots = new RunSlots(3);
  /** The running work by slot, as the frame lists it. */
  const listed = new Map<MeetingSlot, ListedRun>();
  const project = o.proyecto ?? { id: "p1", ruta: "/w/p1", brief: "Brief del proyecto" };
  const available = o.disponibles ?? ["claude", "codex"];
  const runs: MeetingRuns = {
    acquire: (identity, projectId) => slots.acquire(identity, projectId, null, true),
    has: (slot) => slots.has(slot as RunSlot),
    release: (slot) => slots.release(slot as RunSlot),
    started: (slot, run) => void listed.set(slot, run),
    finished: (slot) => void listed.delete(slot),
    agents: (projectId) =>
      projectId !== project.id
        ? []
        : (["claude", "codex", "qwen"] as AgentId[]).map(
            (id): MeetingAgent => ({ id, nombre: agentName(id), available: available.includes(id), model: `${id}-modelo`, esfuerzo: null }),
          ),
    defaultAgent: () => "codex",
    proyecto: (projectId) => (projectId === project.id ? { ruta: project.ruta, brief: project.brief } : null),
    contextLimit: () => o.contextLimit ?? 16_000,
  };
  /** Sends a piece of a run's standard output to the page. */
  const emitir = (runId: string, chunk: string, identity: Identity = o.identity ?? IDENTITY) =>
    ipc.emit("agent-output", { identity, runId, stream: "stdout", chunk });
  /** Other work of the project that edits (a thread's run), holding it. */
  const take = (projectId = project.id) => slots.acquire(calls.currentIdentity!, projectId, "hilo-ajeno", false);
  return { ipc, calls, tablas: tables, slots, corridas: runs, listadas: listed, pedidos: requests, emitir, ocupar: take, host: { calls, runs } };
}
