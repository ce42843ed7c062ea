/**
 * An agent team in a fake backend, for the tests of a team's planning and
 * plan runs: the base Dornell bundle imported as version 1 in force, its
 * run configurations, a thread bound to it, and a scripted agent layer
 * that answers by engine and by the task a prompt asks for.
 */
import { AGENT_IDS } from "../../base/agentCatalog";
import { DataMemory } from "../../data/dataLayer";
import type { RunRequest } from "../../ipc/commands";
import type { RequestInput } from "../../orchestration/request";
import { storedContract, type BundleOptions } from "./teamContract";
import { FakeTables } from "../../test/fakeBackend";
import { FakeIpc, IDENTITY, signedInCalls } from "../../test/fakeIpc";
import { testSettings } from "../../test/threadHost";

export { storedContract, type BundleOptions } from "./teamContract";

type Row = Record<string, unknown>;

/** The thread tests' settings, with the command lists a team's terminal is given. */
export const teamSettings = () => testSettings({ commands: { project: ["npm", " git ", "npm"], network: ["ssh"] }, codeGraph: false });

export interface Answer {
  stdout?: string;
  failure?: string | null;
  stderr?: string;
  changes?: string[];
}

/** The task a worker's prompt asks for, "DIRECTOR" for the director's request. */
export const taskOf = (req: RunRequest) =>
  String(req.prompt).includes("# Pedido de Savrun para el director") ? "DIRECTOR" : (/## Tu tarea: (.*)/.exec(String(req.prompt))?.[1] ?? "OTRO");

export async function teamHarness(o: {
  script: (req: RunRequest, n: number) => Answer;
  bundle?: BundleOptions;
  configs?: Row[];
  tables?: Record<string, Row[]>;
  thread?: Row;
}) {
  const { contract, digest } = await storedContract(o.bundle);
  const ipc = new FakeIpc();
  const tables = new FakeTables({
    threads: [{ id: "th1", project_id: "p1", title: "Hilo del equipo", team: [], agent_team_id: "eq1", ...o.thread }],
    agent_teams: [{ id: "eq1", dornell_id: "equipo-web", name: "Equipo web" }],
    agent_team_versions: [{ id: "v1", team_id: "eq1", number: 1, digest, status: "vigente", contract }],
    agent_run_configs: (o.configs ?? []).map((c) => ({ version_id: "v1", env_keys: [], terminal: "project", ...c })),
    ...o.tables,
  });
  const runs: RunRequest[] = [];
  let pendingChanges: string[] = [];
  // Answers are copies, as from a real backend: nothing the page holds changes with the stored rows.
  ipc.on("db_request", (args) => structuredClone(tables.handle(args)));
  ipc.on("detect_agents", () => AGENT_IDS.map((id) => ({ id, installed: true, enabled: true, capabilities: { runMcp: true } })));
  ipc.on("run_agent", ({ req }) => {
    runs.push(req);
    const a = o.script(req, runs.length);
    pendingChanges = a.changes ?? [];
    return { exitCode: 0, stdout: a.stdout ?? "", stderr: a.stderr ?? "", failure: a.failure ?? null, durationMs: 1000, usage: null, graphCalls: [], sessionId: null, progress: [], toolsUsed: [], steps: [] };
  });
  ipc.on("list_artifacts", () => []);
  ipc.on("git_snapshot", () => "tree-1");
  ipc.on("git_changes", () => pendingChanges);
  const calls = signedInCalls(ipc);
  await calls.detectAgents();
  let n = 0;
  const input = (over: Partial<RequestInput> = {}): RequestInput => ({
    project: { id: "p1", path: "/w/p1", brief: "Brief del proyecto" },
    thread: { id: "th1", title: "Hilo del equipo", team: [], agent_team_id: "eq1" },
    text: "Arregla el login",
    available: ["claude", "codex"],
    settings: teamSettings(),
    effort: 2,
    identity: IDENTITY,
    permMode: "auto",
    installed: { claude: true, codex: true },
    ...over,
  });
  const messages = () => tables.rows("messages");
  const texts = () => messages().map((m) => m.content as string);
  return { ipc, tables, runs, calls, input, messages, texts, contract, digest, dataMemory: new DataMemory(), uuid: () => `run-${++n}` };
}
