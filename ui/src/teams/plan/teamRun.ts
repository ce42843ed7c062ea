/**
 * What a team's director and its workers share when they run from a thread:
 * the agent team as it stands in the backend, the engines the request may
 * use, the shared context package, one agent run with its run row, the
 * JSON an agent answers and the sentence about model-provider keys.
 */
import { failureText } from "../../base/agentCatalog";
import { describeFailure } from "../../base/errors";
import type { Identity } from "../../base/identity";
import { quotaBrief, type QuotaBrief, type UsageReport } from "../../base/usage";
import { isPlainObject } from "../../base/values";
import { createDataLayer, rowsOf, type DataLayer, type DataMemory, type Row } from "../../data/dataLayer";
import type { AccountCalls, AccountDoor } from "../../ipc/accountCalls";
import { buildSharedContext, type ArtifactRef, type DecisionItem, type MemoryItem, type Relay } from "../../orchestration/context";
import type { BoundHooks, RequestInput } from "../../orchestration/requestContext";
import { readRunResult, runRow, thrownResult, type RunResult } from "../../orchestration/runs";
import { isTeamEngine, type TeamEngine } from "../../orchestration/teamModels";
import { estimateTokens } from "../../orchestration/text";
import { configPorDefecto, type AgentConfig } from "../versions/config";
import { motoresLocales, type LocalSettings, type EngineEnvironment } from "./engine";
import type { TeamRequest } from "./launch";
import type { ContratoGuardado } from "../contract/types";
import { listaConY, listaOVacia } from "../versions/versions";

/** The engines a request may use; the failed ones are added per choice. */
export type MotoresPedido = Omit<EngineEnvironment, "failed">;

/** What a team's run reaches the account through. */
export interface TeamEnvironment {
  calls: AccountCalls;
  dataMemory?: DataMemory;
  uuid?: () => string;
}

export const ONE_KEY =
  "{lista} es una llave de un proveedor de modelos: los CLIs de IA corren solo con la suscripción. Quítala de sus variables del llavero en una versión nueva del equipo.";
export const SEVERAL_KEY =
  "{lista} son llaves de proveedores de modelos: los CLIs de IA corren solo con la suscripción. Quítalas de sus variables del llavero en una versión nueva del equipo.";

/** "«A» es una llave de un proveedor de modelos: …" */
export function providerKeysText(keys: readonly string[]): string {
  const list = listaConY(keys.map((k) => `«${k}»`));
  return (keys.length === 1 ? ONE_KEY : SEVERAL_KEY).replace("{lista}", list);
}

/** The engines of a request: installed and quota as the caller gives them, the local facts of the project. */
export function motoresDelPedido(input: RequestInput): MotoresPedido {
  const installed = isPlainObject(input.installed) ? (input.installed as Partial<Record<string, boolean>>) : {};
  const quota: Partial<Record<string, QuotaBrief>> = isPlainObject(input.quotaPct) ? { ...input.quotaPct } : {};
  const local = motoresLocales(input.settings as unknown as LocalSettings, input.project.id);
  const usage = isPlainObject(input.usage) ? (input.usage as Partial<Record<string, UsageReport>>) : null;
  return {
    installed,
    quota,
    local,
    ...(usage
      ? { quotaFor: (engine: TeamEngine, model: string | null) => quotaBrief(usage[engine], model ?? local[engine]?.model ?? null) }
      : {}),
  };
}

/** The shared context package of a team's agents: brief, memory, decisions, the thread's relays and private results. */
export async function contextoCompartido(environment: TeamEnvironment, input: RequestInput, identity: Identity): Promise<string> {
  const db = createDataLayer(environment.calls, identity, environment.dataMemory);
  const commands = environment.calls.forAccount(identity);
  const [memory, decisions, relays, artifacts] = await Promise.all([
    db.memory.list(input.project.id),
    db.decisions.list(input.project.id),
    db.subtasks.recentRelays(input.thread.id, 12),
    commands.call("list_artifacts", { dir: input.project.id, limit: 10 }).then(rowsOf, () => [] as Row[]),
  ]);
  return buildSharedContext({
    brief: String(input.project.brief ?? ""),
    memory: memory as unknown as MemoryItem[],
    decisions: decisions as unknown as DecisionItem[],
    relays: relays as unknown as Relay[],
    artifacts: artifacts.filter((a) => typeof a.path === "string") as unknown as ArtifactRef[],
    codeMap: [],
    pending: [],
    requests: [],
    limit: input.settings.contextLimit,
  });
}

// ---- the agent's JSON ---------------------------------------------------------------

export const WITHOUT_JSON =
  "La respuesta del director no trae un plan JSON legible. Se esperaba un objeto JSON con la llave «tasks».";

/** The longest candidate text that is parsed, and its deepest nesting: larger answers are not plans. */
export const MAX_JSON_CHARS = 1_048_576;
export const MAX_JSON_DEPTH = 64;

/** Whether a text's brackets, outside strings, nest deeper than the limit. */
function nestsTooDeep(text: string, max: number): boolean {
  let depth = 0;
  let inString = false;
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i);
    if (inString) {
      if (c === 92) i++;
      else if (c === 34) inString = false;
    } else if (c === 34) inString = true;
    else if (c === 123 || c === 91) {
      if (++depth > max) return true;
    } else if (c === 125 || c === 93) depth--;
  }
  return false;
}

function readJson(text: string): { ok: true; value: unknown } | { ok: false } {
  if (text.length > MAX_JSON_CHARS || nestsTooDeep(text, MAX_JSON_DEPTH)) return { ok: false };
  try {
    return { ok: true, value: JSON.parse(text) };
  } catch {
    return { ok: false };
  }
}

export type ExtractionJson = { ok: true; plan: unknown } | { ok: false; error: { ruta: ""; mensaje: string } };

/** The JSON of an answer: its first fenced json block, else the text from the first "{" to the last "}". */
export function extraerPlanJson(text: string): ExtractionJson {
  const candidates: string[] = [];
  const fence = text.indexOf("```json");
  if (fence >= 0) {
    const start = fence + 7;
    const end = text.indexOf("```", start);
    candidates.push(text.slice(start, end < 0 ? text.length : end));
  }
  const open = text.indexOf("{");
  candidates.push(open < 0 ? "" : text.slice(open, text.lastIndexOf("}") + 1));
  for (const c of candidates) {
    const read = readJson(c);
    if (read.ok) return { ok: true, plan: read.value };
  }
  return { ok: false, error: { ruta: "", mensaje: WITHOUT_JSON } };
}

// ---- the team in the backend -----------------------------------------------------------

export interface LoadedTeam {
  equipo: Row | null;
  vigente: Row | null;
  contrato: ContratoGuardado | null;
  configs: AgentConfig[];
}

const engineOr = (v: unknown, fallback: string) => (typeof v === "string" && v !== "" ? v : fallback);

/** A stored run configuration as the engine choice reads it. */
export function rowConfig(r: Row): AgentConfig {
  const base = configPorDefecto(String(r.agent_id ?? ""));
  return {
    agent_id: base.agent_id,
    engine: engineOr(r.engine, base.engine) as AgentConfig["engine"],
    model: typeof r.model === "string" && r.model !== "" ? r.model : null,
    effort: (typeof r.effort === "string" ? r.effort : null) as AgentConfig["effort"],
    terminal: (r.terminal === "project" || r.terminal === "network" ? r.terminal : "none") as AgentConfig["terminal"],
    fallback_engine: (isTeamEngine(r.fallback_engine) ? r.fallback_engine : null) as AgentConfig["fallback_engine"],
    env_keys: listaOVacia(r.env_keys).filter((k): k is string => typeof k === "string"),
  };
}

/** An agent's run configuration of the version, else the default one. */
export const configOf = (configs: readonly AgentConfig[], agent: string): AgentConfig =>
  configs.find((c) => c.agent_id === agent) ?? configPorDefecto(agent);

/** The agent team, its version in force, and that version's contract and run configurations. */
export async function loadTeam(db: DataLayer, teamId: string | null): Promise<LoadedTeam> {
  if (!teamId) return { equipo: null, vigente: null, contrato: null, configs: [] };
  const team = await db.teams.get(teamId);
  if (!team) return { equipo: null, vigente: null, contrato: null, configs: [] };
  const current = await db.teams.activeVersion(String(team.id));
  if (!current) return { equipo: team, vigente: null, contrato: null, configs: [] };
  const [contract, configs] = await Promise.all([db.teams.contract(String(current.id)), db.teams.configs(String(current.id))]);
  return {
    equipo: team,
    vigente: current,
    contrato: isPlainObject(contract) ? (contract as unknown as ContratoGuardado) : null,
    configs: rowsOf(configs).map(rowConfig),
  };
}

// ---- one agent run ---------------------------------------------------------------------

export interface Run {
  stdout: string;
  failure: string | null;
  razon: string;
  /** The files the run changed, as git lists them (none without a snapshot). */
  archivos: string[];
  result: RunResult | null;
}

export type Lock = (agent: string, model: string | null, rows: Row[]) => unknown;

/** The runs of one request and how each is started and recorded. */
export interface Runner {
  db: DataLayer;
  commands: AccountDoor;
  input: RequestInput;
  hooks: Pick<BoundHooks, "onDataChanged">;
  assertIdentity: () => void;
  /** The run rows stored so far in this request. */
  rows: Row[];
}

/** The words of a run's failure: the trimmed error output for "api" and "unconfirmed", else its label. */
export const reasonOf = (result: RunResult) => failureText(result);

/** The folder's snapshot before an editing run; none when it cannot be taken. */
async function snapshot(c: Runner): Promise<string | null> {
  try {
    const tree = await c.commands.call("git_snapshot", { dir: c.input.project.path });
    return tree || null;
  } catch {
    c.assertIdentity();
    return null;
  }
}

async function changesSince(c: Runner, tree: string | null): Promise<string[]> {
  if (!tree) return [];
  try {
    return (await c.commands.call("git_changes", { dir: c.input.project.path, tree })).changed.slice(0, 2000);
  } catch {
    c.assertIdentity();
    return [];
  }
}

/**
 * Runs one agent of the team: asks the availability check first, frames an
 * editing run with a snapshot when asked to, runs it with the given limits,
 * stores its run row and checks the account.
 */
export async function runAgent(
  c: Runner,
  request: TeamRequest,
  o: { runId: string; timeoutSecs: number; idleSecs: number; subtaskId: string | null; cambios?: boolean },
): Promise<Run> {
  const blocked = c.input.blocked;
  if (typeof blocked === "function") {
    const reason: unknown = await (blocked as Lock)(request.agent, request.model, [...c.rows]);
    if (typeof reason === "string" && reason !== "") return { stdout: "", failure: "blocked", razon: reason, archivos: [], result: null };
  }
  const tree = o.cambios && request.allowEdits ? await snapshot(c) : null;
  let result: RunResult;
  try {
    result = readRunResult(
      await c.commands.call("run_agent", { req: {
        ...request,
        runId: o.runId,
        cwd: c.input.project.path,
        projectId: c.input.project.id,
        timeoutSecs: o.timeoutSecs,
        idleSecs: o.idleSecs,
      } }),
    );
  } catch (err) {
    c.assertIdentity();
    const reason = `${reasonOf(thrownResult(err))}: ${describeFailure(err)}`;
    return { stdout: "", failure: "error", razon: reason, archivos: [], result: null };
  }
  const files = await changesSince(c, tree);
  const row = await c.db.runs.add(
    runRow({
      projectId: c.input.project.id,
      threadId: c.input.thread.id,
      subtaskId: o.subtaskId,
      agent: request.agent as never,
      model: request.model,
      result,
      contextTokens: estimateTokens(request.prompt),
      codeGraph: false,
    }),
  );
  c.rows.push(row ?? {});
  c.hooks.onDataChanged(["runs"]);
  c.assertIdentity();
  return { stdout: result.stdout, failure: result.failure, razon: reasonOf(result), archivos: files, result };
}
