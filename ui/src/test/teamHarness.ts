/**
 * An agent team in a fake backend, for the tests of a team's planning and
 * plan runs: the base Dornell bundle imported as version 1 in force, its
 * run configurations, a thread bound to it, and a scripted agent layer
 * that answers by engine and by the task a prompt asks for.
 */
import { AGENT_IDS } from "../base/agentCatalog";
import { DataMemory } from "../data/dataLayer";
import type { RunRequest } from "../ipc/commands";
import type { OrchestratorSettings, RequestInput } from "../orchestration/request";
import { importarCarpeta } from "../teams/importar";
import { agente, capacidad, escribir, pares, valoresBase, type JsonObject } from "./dornellBundle";
import { FakeTables } from "./fakeBackend";
import { FakeIpc, IDENTITY, signedInCalls } from "./fakeIpc";

type Row = Record<string, unknown>;

export const TEAM_SETTINGS: OrchestratorSettings & { commands: Record<string, string[]> } = {
  agents: Object.fromEntries(AGENT_IDS.map((a) => [a, { effort: "auto", model: "", terminal: a === "codex" ? "project" : "none", enabled: true }])) as never,
  projectTerminal: {},
  commands: { project: ["npm", " git ", "npm"], network: ["ssh"] },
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

export interface BundleOptions {
  /** The worker's agent may edit files. */
  edits?: boolean;
  /** A second worker "apoyo" on its own agent "ayudante". */
  apoyo?: boolean;
  /** The flow's task limit. */
  maxTasks?: number;
}

/** The stored contract of the base bundle with the asked changes. */
export async function storedContract(o: BundleOptions = {}): Promise<{ contract: Row; digest: string }> {
  const values = valoresBase();
  const flow = values["workflows/entrega.json"] as JsonObject;
  if (o.maxTasks) (flow.limits as JsonObject).max_tasks = o.maxTasks;
  if (o.edits) {
    const project = values["project.json"] as JsonObject;
    ((project.shared as JsonObject).capabilities as string[]).push("capabilities/editar.json");
    values["capabilities/editar.json"] = { ...capacidad("editar"), effect: "write", handler: "archivos-escribir", description: "Edita archivos." };
    values["agents/hacedor/agent.json"] = agente("hacedor", { capabilities: ["leer-repo", "editar"] });
    ((values["policies/base.json"] as JsonObject).allowed_capabilities as string[]).push("editar");
  }
  if (o.apoyo) {
    const workers = flow.workers as JsonObject[];
    workers.push({ ...workers[0]!, id: "apoyo", agent: "ayudante", capabilities: [] });
    ((values["project.json"] as JsonObject).agents as string[]).push("agents/ayudante/agent.json");
    values["agents/ayudante/agent.json"] = agente("ayudante");
    values["agents/ayudante/prompt.md"] = "Ayudas.\n";
  }
  const imported = await importarCarpeta(pares(escribir(values)));
  if (!imported.ok) throw new Error(`${imported.where}: ${imported.message}`);
  return { contract: imported.contract as unknown as Row, digest: imported.digest };
}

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
  ipc.on("db_request", tables.handle);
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
    settings: structuredClone(TEAM_SETTINGS),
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
