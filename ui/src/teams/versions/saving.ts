/**
 * Saving and reading a version's run configurations. A save checks the
 * configurations against a fresh detection of the installed engines and
 * fresh model lists, and writes only while the account it started for is
 * still the current one. One save per version at a time; a read that
 * overlaps a save is discarded. The set of versions being saved is shared
 * by every screen for as long as the page lives.
 */
import type { AgentId, AgentInfo } from "../../base/agentCatalog";
import { describeFailure } from "../../base/errors";
import { TEAM_ENGINES, readModelList, type EngineModels, type TeamEngine } from "../../orchestration/teamModels";
import { revisarConfig, type AgentConfig } from "./config";

/** What a detection answers: the inventory by agent id. */
export type Inventory = Partial<Record<AgentId, AgentInfo>>;

export type Detection =
  | { state: "ok"; installed: Partial<Record<TeamEngine, true>> }
  | { state: "error"; error: string };

export type ModelLists = Partial<Record<string, EngineModels>>;

export interface SaveOperations {
  /** A fresh detection of the installed agents (the start gate's). */
  detect: () => Promise<Inventory>;
  /** The models an engine offers now (`agent_models`). */
  readModels: (engine: TeamEngine) => Promise<unknown>;
  write: (configs: AgentConfig[]) => Promise<void>;
  /** Whether the account the save started for is still the current one. */
  current: () => boolean;
}

export type SaveResult =
  | { state: "busy" }
  | { state: "stale" }
  | { state: "rejected"; agents: number; detection: Detection; models: ModelLists }
  | { state: "saved"; detection: Detection; models: ModelLists };

function instalados(inventory: unknown): Partial<Record<TeamEngine, true>> {
  const out: Partial<Record<TeamEngine, true>> = {};
  if (typeof inventory !== "object" || inventory === null) return out;
  for (const engine of TEAM_ENGINES) {
    if ((inventory as Inventory)[engine]?.installed === true) out[engine] = true;
  }
  return out;
}

async function detectar(detect: () => Promise<Inventory>): Promise<Detection> {
  try {
    return { state: "ok", installed: instalados(await detect()) };
  } catch (err) {
    return { state: "error", error: describeFailure(err) };
  }
}

async function leerModelos(readModels: (engine: TeamEngine) => Promise<unknown>, engine: TeamEngine): Promise<EngineModels> {
  try {
    return { state: "ok", list: readModelList(await readModels(engine)) };
  } catch (err) {
    return { state: "error", text: describeFailure(err) };
  }
}

/** The check and the write of one save, without the save set. */
export async function intentarGuardar(
  configs: readonly AgentConfig[],
  models: ModelLists,
  ops: SaveOperations,
): Promise<Exclude<SaveResult, { state: "busy" }>> {
  if (!ops.current()) return { state: "stale" };
  const detection = await detectar(ops.detect);
  if (!ops.current()) return { state: "stale" };
  const installed = detection.state === "ok" ? detection.installed : null;
  const lists: ModelLists = { ...models };
  if (installed !== null) {
    const wanted = TEAM_ENGINES.filter(
      (engine) =>
        installed[engine] === true &&
        lists[engine]?.state !== "ok" &&
        configs.some((c) => c.engine === engine && (engine === "ollama" || c.model !== null)),
    );
    const read = await Promise.all(wanted.map((engine) => leerModelos(ops.readModels, engine)));
    wanted.forEach((engine, i) => (lists[engine] = read[i]!));
    if (!ops.current()) return { state: "stale" };
  }
  const problems = revisarConfig(configs, { installed, models: lists });
  if (problems.length > 0) {
    return { state: "rejected", agents: new Set(problems.map((p) => p.agent)).size, detection, models: lists };
  }
  await ops.write([...configs]);
  return ops.current() ? { state: "saved", detection, models: lists } : { state: "stale" };
}

// ---- the save set -------------------------------------------------------------

const saving = new Set<string>();
const generations = new Map<string, number>();
const listeners = new Set<(versions: ReadonlySet<string>) => void>();

function tell(): void {
  const now = versionesGuardando();
  for (const listener of [...listeners]) listener(now);
}

const generationOf = (versionId: string) => generations.get(versionId) ?? 0;

/** The versions whose configurations are being saved now. */
export function versionesGuardando(): ReadonlySet<string> {
  return new Set(saving);
}

/** Tells the listener of every change of the save set; answers the function that stops it. */
export function suscribirGuardados(listener: (versions: ReadonlySet<string>) => void): () => void {
  listeners.add(listener);
  return () => {
    listeners.delete(listener);
  };
}

/** Saves a version's configurations, unless a save of that version is already running. */
export async function guardarConfigs(
  versionId: string,
  configs: readonly AgentConfig[],
  models: ModelLists,
  ops: SaveOperations,
): Promise<SaveResult> {
  if (saving.has(versionId)) return { state: "busy" };
  saving.add(versionId);
  tell();
  let outcome: SaveResult | null = null;
  try {
    outcome = await intentarGuardar(configs, models, ops);
    return outcome;
  } finally {
    saving.delete(versionId);
    if (outcome?.state === "saved") generations.set(versionId, generationOf(versionId) + 1);
    tell();
  }
}

export type ConfigsRead<T> =
  | { state: "read"; value: T; generation: number }
  | { state: "wait" }
  | { state: "failed"; error: string };

/** Reads a version's contract and configurations; a read that meets a save answers "wait". */
export async function leerConfigs<T>(versionId: string, read: () => Promise<T>): Promise<ConfigsRead<T>> {
  if (saving.has(versionId)) return { state: "wait" };
  const generation = generationOf(versionId);
  let value: T;
  try {
    value = await read();
  } catch (err) {
    return { state: "failed", error: describeFailure(err) };
  }
  if (saving.has(versionId) || generationOf(versionId) !== generation) return { state: "wait" };
  return { state: "read", value, generation };
}

/** Whether a value read earlier still belongs to the version and the generation in force. */
export function configsAlDia(loaded: { id: string; generation: number } | null | undefined, versionId: string, generation: number): boolean {
  return !!loaded && loaded.id === versionId && loaded.generation === generation;
}

/** The generation of a version's configurations in force (how many saves succeeded). */
export const generacionDe = generationOf;

// ---- save notices ---------------------------------------------------------------

export interface SaveNotice {
  versionId: string;
  text: string;
  failed: boolean;
}

export interface SaveNotices {
  visible: string | null;
  ok: string | null;
  err: string | null;
  notices: SaveNotice[];
}

export const INITIALS_NOTICES: SaveNotices = { visible: null, ok: null, err: null, notices: [] };

export type SaveOutput = null | { ok: string } | { error: string } | { rejected: number; shown: boolean };

const without = (notices: readonly SaveNotice[], versionId: string) => notices.filter((n) => n.versionId !== versionId);

/** The editor now shows a version: its notices go, and so do the editor's own lines. */
export function mostrarVersion(n: SaveNotices, versionId: string | null): SaveNotices {
  return { visible: versionId, ok: null, err: null, notices: versionId === null ? n.notices : without(n.notices, versionId) };
}

/** Records the outcome of a save of a version: in the editor when it shows the version, else as a notice. */
export function anotarResultado(
  n: SaveNotices,
  { versionId, number, outcome }: { versionId: string; number: number; outcome: SaveOutput },
): SaveNotices {
  let notices = n.notices;
  let { ok, err } = n;
  if (outcome !== null && "rejected" in outcome) {
    notices = without(notices, versionId);
    if (!outcome.shown) {
      const agents = outcome.rejected === 1 ? "1 agente" : `${outcome.rejected} agentes`;
      notices = [...notices, { versionId, text: `No se guardó la configuración de la versión ${number}: hay errores en ${agents}`, failed: true }];
    }
  }
  if (n.visible === versionId) {
    ok = outcome !== null && "ok" in outcome ? outcome.ok : null;
    err = outcome !== null && "error" in outcome ? outcome.error : null;
    notices = without(notices, versionId);
  } else if (outcome === null) {
    notices = without(notices, versionId);
  } else if ("ok" in outcome) {
    notices = [...without(notices, versionId), { versionId, text: `La configuración de la versión ${number} se guardó.`, failed: false }];
  } else if ("error" in outcome) {
    notices = [
      ...without(notices, versionId),
      { versionId, text: `No se guardó la configuración de la versión ${number}: ${outcome.error}`, failed: true },
    ];
  }
  return { ...n, ok, err, notices };
}
