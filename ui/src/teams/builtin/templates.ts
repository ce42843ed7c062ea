/**
 * The ready-made agent teams that come with Savrun: complete Dornell
 * projects compiled into the front end as text, validated like an imported
 * folder, and stored in the account as a team with a draft version and
 * default run configurations. Using a template again recognises what is
 * already stored (same digest, same prompts) instead of storing it twice.
 */
import type { TerminalLevel } from "../../base/agentCatalog";
import { backendFailureNames } from "../../base/backendFailure";
import { describeFailure, failure } from "../../base/errors";
import { isPlainObject } from "../../base/values";
import { isDuplicateKey } from "../../data/failures";
import type { TeamData } from "../../data/teams";
import { isContract, origenDePlantilla, type TemplateOrigin } from "../versions/activation";
import { engineDisplayName, type AgentConfig, type TeamEngine } from "../versions/config";
import { importarCarpeta, type FolderFiles } from "../versions/teamImport";
import type { ContratoGuardado } from "../contract/types";
import { listaConY, listaOVacia, rolesDelFlujo, type FlowRoles } from "../versions/versions";

export interface BuiltinTemplate {
  id: string;
  nombre: string;
  descripcion: string;
  /** Added after the names of the agents outside the flow. */
  notaFuera: string;
  /** The engine each agent runs on by default. */
  motores: Readonly<Record<string, TeamEngine>>;
}

export const BUILTIN_TEMPLATES: readonly BuiltinTemplate[] = [
  {
    id: "equipo-desarrollo",
    nombre: "Equipo de desarrollo",
    descripcion:
      "Lleva un ticket del spec al PR con spec-kit: un Líder dirige a siete especialistas, un Revisor independiente revisa y un Evaluador mide la corrida al final.",
    notaFuera: "después del PR",
    motores: {
      lider: "claude",
      arquitecto: "claude",
      disenador: "claude",
      programador: "codex",
      blindador: "codex",
      seguridad: "claude",
      probador: "codex",
      cierre: "codex",
      revisor: "claude",
      evaluador: "claude",
    },
  },
];

// ---- the compiled-in files ------------------------------------------------------

const FILE_KEY = /^\.\.\/plantillas\/([^/]+)\/dornell\/(.+)$/;

/** The table of compiled-in files grouped by template id, each list sorted by path; keys of another shape are ignored. */
export function groupFiles(table: Readonly<Record<string, unknown>>): Map<string, Array<[string, string]>> {
  const out = new Map<string, Array<[string, string]>>();
  for (const [key, text] of Object.entries(table)) {
    const m = FILE_KEY.exec(key);
    if (!m || typeof text !== "string") continue;
    const list = out.get(m[1]!) ?? [];
    list.push([m[2]!, text]);
    out.set(m[1]!, list);
  }
  for (const list of out.values()) list.sort(([a], [b]) => (a < b ? -1 : a > b ? 1 : 0));
  return out;
}

let archivos: Promise<Map<string, Array<[string, string]>>> | null = null;

/** The compiled-in files of every template, loaded once with the first template. */
export function includedFiles(): Promise<Map<string, Array<[string, string]>>> {
  archivos ??= import("./builtinFiles").then((m) => groupFiles(m.INCLUDED_FILES));
  return archivos;
}

/** The compiled-in files of a template, or none. */
export const templateFiles = async (id: string): Promise<FolderFiles | undefined> => (await includedFiles()).get(id);

// ---- loading --------------------------------------------------------------------

export type PlantillaCargada =
  | { ok: false; plantilla: BuiltinTemplate; message: string }
  | {
      ok: true;
      plantilla: BuiltinTemplate;
      contract: ContratoGuardado;
      digest: string;
      dornellId: string;
      nombreEquipo: string;
      roles: FlowRoles;
      origen: TemplateOrigin | null;
      agentes: number;
      flujos: number;
      motoresTexto: string;
    };

export type ReadyTemplate = Extract<PlantillaCargada, { ok: true }>;

const idOf = (v: unknown): string | null => (isPlainObject(v) && typeof v.id === "string" ? v.id : null);

/**
 * The terminal a template agent gets: "network" when a capability its policy
 * allows, without approval, is handled by "terminal-red", else "project"
 * for "terminal", else "none".
 */
export function terminalDePlantilla(contract: unknown, agentId: string): TerminalLevel {
  if (!isContract(contract)) return "none";
  const agent = contract.agents.find((a) => idOf(a) === agentId);
  if (!isPlainObject(agent)) return "none";
  const policy = listaOVacia(contract.policies).find((p) => idOf(p) === agent.policy);
  const allowed = isPlainObject(policy) ? listaOVacia(policy.allowed_capabilities) : [];
  const granted = listaOVacia(agent.capabilities).filter((c) => allowed.includes(c));
  const handlers = new Set(
    listaOVacia(contract.capabilities)
      .filter((c) => isPlainObject(c) && granted.includes(c.id) && c.approval === "none")
      .map((c) => (c as Record<string, unknown>).handler),
  );
  return handlers.has("terminal-red") ? "network" : handlers.has("terminal") ? "project" : "none";
}

/** The default run configuration of every agent of a template's contract, in contract order. */
export function configsDePlantilla(template: BuiltinTemplate, contract: unknown): AgentConfig[] {
  const ids = isContract(contract) ? contract.agents.map(idOf).filter((id): id is string => id !== null) : [];
  return ids.map((agent_id) => ({
    agent_id,
    engine: Object.hasOwn(template.motores, agent_id) ? template.motores[agent_id]! : "claude",
    model: null,
    effort: null,
    terminal: terminalDePlantilla(contract, agent_id),
    fallback_engine: null,
    env_keys: [],
  }));
}


/** One template validated from its files. */
export async function loadTemplate(template: BuiltinTemplate, files: FolderFiles | undefined): Promise<PlantillaCargada> {
  try {
    if (!files || files.length === 0) return { ok: false, plantilla: template, message: "no viene en esta versión de Savrun" };
    const imported = await importarCarpeta(files);
    if (!imported.ok) return { ok: false, plantilla: template, message: imported.message };
    const refused = imported.prompts.rechazados;
    if (refused.length > 0) {
      return { ok: false, plantilla: template, message: `faltan los prompts de ${listaConY(refused.map((r) => r.agent))}` };
    }
    const contract = imported.contract;
    const roles = rolesDelFlujo(contract);
    const engines = new Map(configsDePlantilla(template, contract).map((c) => [c.agent_id, c.engine]));
    const inRoleOrder = [...(roles.director === null ? [] : [roles.director]), ...roles.workers, ...roles.qa, ...roles.fuera];
    const distinct = [...new Set(inRoleOrder.map((id) => engines.get(id)).filter((e): e is string => e !== undefined))];
    return {
      ok: true,
      plantilla: template,
      contract,
      digest: imported.digest,
      dornellId: imported.summary.projectId,
      nombreEquipo: imported.summary.projectName,
      roles,
      origen: origenDePlantilla(contract),
      agentes: contract.agents.length,
      flujos: contract.workflows.length,
      motoresTexto: listaConY(distinct.map(engineDisplayName)),
    };
  } catch (err) {
    return { ok: false, plantilla: template, message: describeFailure(err) };
  }
}

let loaded: Promise<PlantillaCargada[]> | null = null;

/** Every built-in template, loaded once per run of the front end, in list order. */
export function loadTemplates(): Promise<PlantillaCargada[]> {
  loaded ??= includedFiles().then(
    (all) => Promise.all(BUILTIN_TEMPLATES.map((p) => loadTemplate(p, all.get(p.id)))),
    (err: unknown) => BUILTIN_TEMPLATES.map((template): PlantillaCargada => ({ ok: false, plantilla: template, message: describeFailure(err) })),
  );
  return loaded;
}

// ---- the account ----------------------------------------------------------------

type Row = Record<string, unknown>;

/** What the card and the install need of the data layer. */
export type TemplateData = Pick<
  TeamData,
  "byDornellId" | "versionsByDigest" | "contract" | "configs" | "create" | "addVersionWithConfigs" | "addConfigs"
>;

/** A stored team and the versions of it with the template's digest. */
export interface Found {
  equipo: Row | null;
  versiones: Row[];
}

/** The account lookup: the team, its versions in walking order, and what was read of them. */
export interface Search extends Found {
  contratos: Map<string, unknown>;
  configs: Map<string, Row[]>;
}

export type Decision =
  | { tipo: "crear" }
  | { tipo: "abrir"; equipo: Row; version: Row }
  | { tipo: "agregar"; equipo: Row };

const texto = (v: unknown): string => (typeof v === "string" ? v : v === null || v === undefined ? "" : String(v));
const RANGE: Record<string, number> = { vigente: 0, borrador: 1 };

/** "vigente" first, then "borrador", then the rest; each group by number from highest to lowest. */
export function searchOrder(versions: readonly Row[]): Row[] {
  const range = (v: Row) => RANGE[texto(v.status)] ?? 2;
  const number = (v: Row) => (typeof v.number === "number" ? v.number : Number(v.number) || 0);
  return [...versions].sort((a, b) => range(a) - range(b) || number(b) - number(a));
}

const isDraft = (v: Row) => v.status === "borrador";

/** The prompt records of a contract as sorted triples, or null when it is no contract. */
function promptsOf(contract: unknown): string[] | null {
  const savrun = isPlainObject(contract) ? contract.savrun : undefined;
  if (!isPlainObject(savrun) || !Array.isArray(savrun.prompts)) return null;
  return savrun.prompts.map((p) => (isPlainObject(p) ? JSON.stringify([p.agent, p.path, p.text]) : "")).sort();
}

/** Whether a stored version is the template itself: no agent without prompt, the same prompts, and every engine unless a draft. */
export function coincide(cargada: ReadyTemplate, version: Row, contract: unknown, configs: readonly Row[] | undefined): boolean {
  const savrun = isPlainObject(contract) ? contract.savrun : undefined;
  if (!isPlainObject(savrun) || !Array.isArray(savrun.sin_prompt) || savrun.sin_prompt.length > 0) return false;
  const stored = promptsOf(contract);
  const own = promptsOf(cargada.contract)!;
  if (stored === null || stored.length !== own.length || stored.some((p, i) => p !== own[i])) return false;
  if (isDraft(version)) return true;
  const configured = new Set((configs ?? []).map((c) => c.agent_id));
  return cargada.contract.agents.every((a) => configured.has(a.id));
}

/** What using the template does now; null while a version that comes before a match is not read yet. */
export function decidirUso(cargada: ReadyTemplate, search: Search): Decision | null {
  if (!search.equipo) return { tipo: "crear" };
  for (const version of search.versiones) {
    const id = texto(version.id);
    if (!search.contratos.has(id)) return null;
    if (!isDraft(version) && !search.configs.has(id)) return null;
    if (coincide(cargada, version, search.contratos.get(id), search.configs.get(id))) {
      return { tipo: "abrir", equipo: search.equipo, version };
    }
  }
  return { tipo: "agregar", equipo: search.equipo };
}

/** Reads contracts (and configurations of versions that are no drafts) in walking order, up to the first match. */
export async function buscarEnCuenta(data: TemplateData, cargada: ReadyTemplate, found: Found): Promise<Search> {
  const search: Search = {
    equipo: found.equipo,
    versiones: found.equipo ? searchOrder(found.versiones) : [],
    contratos: new Map(),
    configs: new Map(),
  };
  for (const version of search.versiones) {
    const id = texto(version.id);
    const [contract, configs] = await Promise.all([
      data.contract(id),
      isDraft(version) ? Promise.resolve(undefined) : data.configs(id),
    ]);
    search.contratos.set(id, contract);
    if (configs !== undefined) search.configs.set(id, configs);
    if (coincide(cargada, version, contract, configs)) break;
  }
  return search;
}

/** The template's team and its versions with the template's digest, as given lists hold them. */
export function findInLists(cargada: ReadyTemplate, teams: readonly Row[], versions: readonly Row[]): Found {
  const team = teams.find((t) => t.dornell_id === cargada.dornellId) ?? null;
  if (!team) return { equipo: null, versiones: [] };
  return { equipo: team, versiones: versions.filter((v) => v.team_id === team.id && v.digest === cargada.digest) };
}

/** The same, read afresh from the backend. */
async function findInAccount(data: TemplateData, cargada: ReadyTemplate): Promise<Found> {
  const team = await data.byDornellId(cargada.dornellId);
  if (!team) return { equipo: null, versiones: [] };
  return { equipo: team, versiones: await data.versionsByDigest(texto(team.id), cargada.digest) };
}

export interface Installed {
  accion: "creado" | "agregado" | "abierto";
  equipo: Row;
  version: Row;
}

/** A team created elsewhere with the same Dornell id, as the backend refuses it. */
const alreadyExists = (err: unknown) => isDuplicateKey(err) || backendFailureNames(err, "savrun_agent_teams_owner_dornell_id");

/** The one row of an answer that is a row or a list of rows. */
function rowOf(answer: unknown): Row | null {
  const row = Array.isArray(answer) ? answer[0] : answer;
  return isPlainObject(row) ? row : null;
}

const decideAgain = async (data: TemplateData, cargada: ReadyTemplate) => {
  const search = await buscarEnCuenta(data, cargada, await findInAccount(data, cargada));
  const decision = decidirUso(cargada, search);
  if (!decision) throw failure("TEMPLATE_USE_UNCHECKED", "No se pudo revisar si ya usaste la plantilla.");
  return decision;
};

/** Stores the template in the account, or recognises it stored: the new or found version of its team. */
export async function instalarPlantilla(data: TemplateData, cargada: ReadyTemplate): Promise<Installed> {
  let decision = await decideAgain(data, cargada);
  let action: Installed["accion"] = "agregado";
  if (decision.tipo === "crear") {
    try {
      const team = await data.create(cargada.dornellId, cargada.nombreEquipo);
      if (!team) throw failure("TEMPLATE_TEAM_NOT_RETURNED", "El servidor no devolvió el equipo creado");
      decision = { tipo: "agregar", equipo: team };
      action = "creado";
    } catch (err) {
      if (!alreadyExists(err)) throw err;
      decision = await decideAgain(data, cargada);
      if (decision.tipo === "crear") throw err;
    }
  }
  if (decision.tipo === "abrir") {
    const { equipo: team, version } = decision;
    if (isDraft(version)) {
      const have = new Set((await data.configs(texto(version.id))).map((c) => c.agent_id));
      const missing = configsDePlantilla(cargada.plantilla, cargada.contract).filter((c) => !have.has(c.agent_id));
      if (missing.length > 0) await data.addConfigs(texto(version.id), missing as unknown as Row[]);
    }
    return { accion: "abierto", equipo: team, version };
  }
  const configs = configsDePlantilla(cargada.plantilla, cargada.contract) as unknown as Row[];
  const version = rowOf(await data.addVersionWithConfigs(texto(decision.equipo.id), cargada.contract, cargada.digest, configs));
  if (!version) throw failure("TEMPLATE_VERSION_NOT_RETURNED", "El servidor no devolvió la versión creada");
  return { accion: action, equipo: decision.equipo, version };
}

/** The notice the teams screen shows with the opened version: none when it was only opened. */
export function installedNotice(cargada: ReadyTemplate, installed: Installed): string | null {
  if (installed.accion === "abierto") return null;
  const fill: Record<string, string> = { n: texto(installed.version.number), nombre: cargada.plantilla.nombre };
  return "Borrador v{n} creado desde la plantilla «{nombre}».".replace(/\{(n|nombre)\}/g, (_whole, key: string) => fill[key]!);
}
