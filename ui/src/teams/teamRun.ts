/**
 * What a team's director and its workers share when they run from a thread:
 * the agent team as it stands in the backend, the engines the request may
 * use, the shared context package, one agent run with its run row, the
 * JSON an agent answers and the sentence about model-provider keys.
 */
import { failureText } from "../base/agentCatalog";
import { describeFailure } from "../base/errors";
import type { Identity } from "../base/identity";
import { quotaBrief, type QuotaBrief, type UsageReport } from "../base/usage";
import { isPlainObject } from "../base/values";
import { createDataLayer, rowsOf, type DataLayer, type DataMemory, type Row } from "../data/dataLayer";
import type { AccountCalls, AccountDoor } from "../ipc/accountCalls";
import { buildSharedContext, type ArtifactRef, type DecisionItem, type MemoryItem, type Relay } from "../orchestration/context";
import type { BoundHooks, RequestInput } from "../orchestration/requestContext";
import { readRunResult, runRow, thrownResult, type RunResult } from "../orchestration/runs";
import { isTeamEngine, type TeamEngine } from "../orchestration/teamModels";
import { estimateTokens } from "../orchestration/text";
import { configPorDefecto, type ConfigDeAgente } from "./config";
import { motoresLocales, type AjustesLocales, type EntornoDeMotor } from "./engine";
import type { SolicitudDeEquipo } from "./launch";
import type { ContratoGuardado } from "./types";
import { listaConY, listaOVacia } from "./versions";

/** The engines a request may use; the failed ones are added per choice. */
export type MotoresPedido = Omit<EntornoDeMotor, "failed">;

/** What a team's run reaches the account through. */
export interface EntornoEquipo {
  calls: AccountCalls;
  dataMemory?: DataMemory;
  uuid?: () => string;
}

export const LLAVE_UNA =
  "{lista} es una llave de un proveedor de modelos: los CLIs de IA corren solo con la suscripción. Quítala de sus variables del llavero en una versión nueva del equipo.";
export const LLAVE_VARIAS =
  "{lista} son llaves de proveedores de modelos: los CLIs de IA corren solo con la suscripción. Quítalas de sus variables del llavero en una versión nueva del equipo.";

/** "«A» es una llave de un proveedor de modelos: …" */
export function textoLlavesProveedor(keys: readonly string[]): string {
  const lista = listaConY(keys.map((k) => `«${k}»`));
  return (keys.length === 1 ? LLAVE_UNA : LLAVE_VARIAS).replace("{lista}", lista);
}

/** The engines of a request: installed and quota as the caller gives them, the local facts of the project. */
export function motoresDelPedido(input: RequestInput): MotoresPedido {
  const installed = isPlainObject(input.installed) ? (input.installed as Partial<Record<string, boolean>>) : {};
  const quota: Partial<Record<string, QuotaBrief>> = isPlainObject(input.quotaPct) ? { ...input.quotaPct } : {};
  const local = motoresLocales(input.settings as unknown as AjustesLocales, input.project.id);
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
export async function contextoCompartido(entorno: EntornoEquipo, input: RequestInput, identity: Identity): Promise<string> {
  const db = createDataLayer(entorno.calls, identity, entorno.dataMemory);
  const commands = entorno.calls.forAccount(identity);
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

export const SIN_JSON =
  "La respuesta del director no trae un plan JSON legible. Se esperaba un objeto JSON con la llave «tasks».";

/** The longest candidate text that is parsed, and its deepest nesting: larger answers are not plans. */
export const MAX_JSON_CHARS = 1_048_576;
export const MAX_JSON_DEPTH = 64;

/** Whether a text's brackets, outside strings, nest deeper than the limit. */
function anidaDeMas(text: string, max: number): boolean {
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

function leerJson(text: string): { ok: true; value: unknown } | { ok: false } {
  if (text.length > MAX_JSON_CHARS || anidaDeMas(text, MAX_JSON_DEPTH)) return { ok: false };
  try {
    return { ok: true, value: JSON.parse(text) };
  } catch {
    return { ok: false };
  }
}

export type ExtraccionJson = { ok: true; plan: unknown } | { ok: false; error: { ruta: ""; mensaje: string } };

/** The JSON of an answer: its first fenced json block, else the text from the first "{" to the last "}". */
export function extraerPlanJson(text: string): ExtraccionJson {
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
    const read = leerJson(c);
    if (read.ok) return { ok: true, plan: read.value };
  }
  return { ok: false, error: { ruta: "", mensaje: SIN_JSON } };
}

// ---- the team in the backend -----------------------------------------------------------

export interface EquipoCargado {
  equipo: Row | null;
  vigente: Row | null;
  contrato: ContratoGuardado | null;
  configs: ConfigDeAgente[];
}

const engineOr = (v: unknown, fallback: string) => (typeof v === "string" && v !== "" ? v : fallback);

/** A stored run configuration as the engine choice reads it. */
export function configDeFila(r: Row): ConfigDeAgente {
  const base = configPorDefecto(String(r.agent_id ?? ""));
  return {
    agent_id: base.agent_id,
    engine: engineOr(r.engine, base.engine) as ConfigDeAgente["engine"],
    model: typeof r.model === "string" && r.model !== "" ? r.model : null,
    effort: (typeof r.effort === "string" ? r.effort : null) as ConfigDeAgente["effort"],
    terminal: (r.terminal === "project" || r.terminal === "network" ? r.terminal : "none") as ConfigDeAgente["terminal"],
    fallback_engine: (isTeamEngine(r.fallback_engine) ? r.fallback_engine : null) as ConfigDeAgente["fallback_engine"],
    env_keys: listaOVacia(r.env_keys).filter((k): k is string => typeof k === "string"),
  };
}

/** An agent's run configuration of the version, else the default one. */
export const configDe = (configs: readonly ConfigDeAgente[], agent: string): ConfigDeAgente =>
  configs.find((c) => c.agent_id === agent) ?? configPorDefecto(agent);

/** The agent team, its version in force, and that version's contract and run configurations. */
export async function cargarEquipo(db: DataLayer, teamId: string | null): Promise<EquipoCargado> {
  if (!teamId) return { equipo: null, vigente: null, contrato: null, configs: [] };
  const equipo = await db.teams.get(teamId);
  if (!equipo) return { equipo: null, vigente: null, contrato: null, configs: [] };
  const vigente = await db.teams.activeVersion(String(equipo.id));
  if (!vigente) return { equipo, vigente: null, contrato: null, configs: [] };
  const [contrato, configs] = await Promise.all([db.teams.contract(String(vigente.id)), db.teams.configs(String(vigente.id))]);
  return {
    equipo,
    vigente,
    contrato: isPlainObject(contrato) ? (contrato as unknown as ContratoGuardado) : null,
    configs: rowsOf(configs).map(configDeFila),
  };
}

// ---- one agent run ---------------------------------------------------------------------

export interface Corrida {
  stdout: string;
  failure: string | null;
  razon: string;
  /** The files the run changed, as git lists them (none without a snapshot). */
  archivos: string[];
  result: RunResult | null;
}

export type Bloqueo = (agent: string, model: string | null, rows: Row[]) => unknown;

/** The runs of one request and how each is started and recorded. */
export interface Corredor {
  db: DataLayer;
  commands: AccountDoor;
  input: RequestInput;
  hooks: Pick<BoundHooks, "onDataChanged">;
  assertIdentity: () => void;
  /** The run rows stored so far in this request. */
  rows: Row[];
}

/** The words of a run's failure: the trimmed error output for "api" and "unconfirmed", else its label. */
export const razonDe = (result: RunResult) => failureText(result);

/** The folder's snapshot before an editing run; none when it cannot be taken. */
async function instantanea(c: Corredor): Promise<string | null> {
  try {
    const tree = await c.commands.call("git_snapshot", { dir: c.input.project.path });
    return tree || null;
  } catch {
    c.assertIdentity();
    return null;
  }
}

async function cambiosDesde(c: Corredor, tree: string | null): Promise<string[]> {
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
export async function correrAgente(
  c: Corredor,
  request: SolicitudDeEquipo,
  o: { runId: string; timeoutSecs: number; idleSecs: number; subtaskId: string | null; cambios?: boolean },
): Promise<Corrida> {
  const blocked = c.input.blocked;
  if (typeof blocked === "function") {
    const reason: unknown = await (blocked as Bloqueo)(request.agent, request.model, [...c.rows]);
    if (typeof reason === "string" && reason !== "") return { stdout: "", failure: "blocked", razon: reason, archivos: [], result: null };
  }
  const tree = o.cambios && request.allowEdits ? await instantanea(c) : null;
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
    const razon = `${razonDe(thrownResult(err))}: ${describeFailure(err)}`;
    return { stdout: "", failure: "error", razon, archivos: [], result: null };
  }
  const archivos = await cambiosDesde(c, tree);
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
  return { stdout: result.stdout, failure: result.failure, razon: razonDe(result), archivos, result };
}
