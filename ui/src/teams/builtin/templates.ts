/**
 * The ready-made agent teams that come with Savrun: complete Dornell
 * projects compiled into the front end as text, validated like an imported
 * folder, and stored in the account as a team with a draft version and
 * default run configurations. Using a template again recognises what is
 * already stored (same digest, same prompts) instead of storing it twice.
 */
import type { TerminalLevel } from "../../base/agentCatalog";
import { describeFailure, failureMentions, failure } from "../../base/errors";
import { isPlainObject } from "../../base/values";
import { isDuplicateKey } from "../../data/failures";
import type { TeamData } from "../../data/teams";
import { esContrato, origenDePlantilla, type OrigenDePlantilla } from "../activation";
import { nombreDeMotor, type ConfigDeAgente, type TeamEngine } from "../config";
import { importarCarpeta, type ArchivosCarpeta } from "../teamImport";
import type { ContratoGuardado } from "../types";
import { listaConY, listaOVacia, rolesDelFlujo, type RolesDelFlujo } from "../versions";

export interface PlantillaIncluida {
  id: string;
  nombre: string;
  descripcion: string;
  /** Added after the names of the agents outside the flow. */
  notaFuera: string;
  /** The engine each agent runs on by default. */
  motores: Readonly<Record<string, TeamEngine>>;
}

export const PLANTILLAS_INCLUIDAS: readonly PlantillaIncluida[] = [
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

const CLAVE_DE_ARCHIVO = /^\.\.\/plantillas\/([^/]+)\/dornell\/(.+)$/;

/** The table of compiled-in files grouped by template id, each list sorted by path; keys of another shape are ignored. */
export function agruparArchivos(table: Readonly<Record<string, unknown>>): Map<string, Array<[string, string]>> {
  const out = new Map<string, Array<[string, string]>>();
  for (const [key, text] of Object.entries(table)) {
    const m = CLAVE_DE_ARCHIVO.exec(key);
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
export function archivosIncluidos(): Promise<Map<string, Array<[string, string]>>> {
  archivos ??= import("./builtinFiles").then((m) => agruparArchivos(m.ARCHIVOS_INCLUIDOS));
  return archivos;
}

/** The compiled-in files of a template, or none. */
export const archivosDePlantilla = async (id: string): Promise<ArchivosCarpeta | undefined> => (await archivosIncluidos()).get(id);

// ---- loading --------------------------------------------------------------------

export type PlantillaCargada =
  | { ok: false; plantilla: PlantillaIncluida; message: string }
  | {
      ok: true;
      plantilla: PlantillaIncluida;
      contract: ContratoGuardado;
      digest: string;
      dornellId: string;
      nombreEquipo: string;
      roles: RolesDelFlujo;
      origen: OrigenDePlantilla | null;
      agentes: number;
      flujos: number;
      motoresTexto: string;
    };

export type PlantillaLista = Extract<PlantillaCargada, { ok: true }>;

const idDe = (v: unknown): string | null => (isPlainObject(v) && typeof v.id === "string" ? v.id : null);

/**
 * The terminal a template agent gets: "network" when a capability its policy
 * allows, without approval, is handled by "terminal-red", else "project"
 * for "terminal", else "none".
 */
export function terminalDePlantilla(contract: unknown, agentId: string): TerminalLevel {
  if (!esContrato(contract)) return "none";
  const agent = contract.agents.find((a) => idDe(a) === agentId);
  if (!isPlainObject(agent)) return "none";
  const policy = listaOVacia(contract.policies).find((p) => idDe(p) === agent.policy);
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
export function configsDePlantilla(plantilla: PlantillaIncluida, contract: unknown): ConfigDeAgente[] {
  const ids = esContrato(contract) ? contract.agents.map(idDe).filter((id): id is string => id !== null) : [];
  return ids.map((agent_id) => ({
    agent_id,
    engine: Object.prototype.hasOwnProperty.call(plantilla.motores, agent_id) ? plantilla.motores[agent_id]! : "claude",
    model: null,
    effort: null,
    terminal: terminalDePlantilla(contract, agent_id),
    fallback_engine: null,
    env_keys: [],
  }));
}


/** One template validated from its files. */
export async function cargarPlantilla(plantilla: PlantillaIncluida, files: ArchivosCarpeta | undefined): Promise<PlantillaCargada> {
  try {
    if (!files || files.length === 0) return { ok: false, plantilla, message: "no viene en esta versión de Savrun" };
    const imported = await importarCarpeta(files);
    if (!imported.ok) return { ok: false, plantilla, message: imported.message };
    const refused = imported.prompts.rechazados;
    if (refused.length > 0) {
      return { ok: false, plantilla, message: `faltan los prompts de ${listaConY(refused.map((r) => r.agent))}` };
    }
    const contract = imported.contract;
    const roles = rolesDelFlujo(contract);
    const engines = new Map(configsDePlantilla(plantilla, contract).map((c) => [c.agent_id, c.engine]));
    const inRoleOrder = [...(roles.director === null ? [] : [roles.director]), ...roles.workers, ...roles.qa, ...roles.fuera];
    const distinct = [...new Set(inRoleOrder.map((id) => engines.get(id)).filter((e): e is string => e !== undefined))];
    return {
      ok: true,
      plantilla,
      contract,
      digest: imported.digest,
      dornellId: imported.summary.projectId,
      nombreEquipo: imported.summary.projectName,
      roles,
      origen: origenDePlantilla(contract),
      agentes: contract.agents.length,
      flujos: contract.workflows.length,
      motoresTexto: listaConY(distinct.map(nombreDeMotor)),
    };
  } catch (err) {
    return { ok: false, plantilla, message: describeFailure(err) };
  }
}

let cargadas: Promise<PlantillaCargada[]> | null = null;

/** Every built-in template, loaded once per run of the front end, in list order. */
export function cargarPlantillas(): Promise<PlantillaCargada[]> {
  cargadas ??= archivosIncluidos().then(
    (all) => Promise.all(PLANTILLAS_INCLUIDAS.map((p) => cargarPlantilla(p, all.get(p.id)))),
    (err: unknown) => PLANTILLAS_INCLUIDAS.map((plantilla): PlantillaCargada => ({ ok: false, plantilla, message: describeFailure(err) })),
  );
  return cargadas;
}

// ---- the account ----------------------------------------------------------------

type Fila = Record<string, unknown>;

/** What the card and the install need of the data layer. */
export type DatosDePlantilla = Pick<
  TeamData,
  "byDornellId" | "versionsByDigest" | "contract" | "configs" | "create" | "addVersionWithConfigs" | "addConfigs"
>;

/** A stored team and the versions of it with the template's digest. */
export interface Encontrado {
  equipo: Fila | null;
  versiones: Fila[];
}

/** The account lookup: the team, its versions in walking order, and what was read of them. */
export interface Busqueda extends Encontrado {
  contratos: Map<string, unknown>;
  configs: Map<string, Fila[]>;
}

export type Decision =
  | { tipo: "crear" }
  | { tipo: "abrir"; equipo: Fila; version: Fila }
  | { tipo: "agregar"; equipo: Fila };

const texto = (v: unknown): string => (typeof v === "string" ? v : v === null || v === undefined ? "" : String(v));
const RANGO: Record<string, number> = { vigente: 0, borrador: 1 };

/** "vigente" first, then "borrador", then the rest; each group by number from highest to lowest. */
export function ordenDeBusqueda(versiones: readonly Fila[]): Fila[] {
  const rango = (v: Fila) => RANGO[texto(v.status)] ?? 2;
  const numero = (v: Fila) => (typeof v.number === "number" ? v.number : Number(v.number) || 0);
  return [...versiones].sort((a, b) => rango(a) - rango(b) || numero(b) - numero(a));
}

const esBorrador = (v: Fila) => v.status === "borrador";

/** The prompt records of a contract as sorted triples, or null when it is no contract. */
function promptsDe(contract: unknown): string[] | null {
  const savrun = isPlainObject(contract) ? contract.savrun : undefined;
  if (!isPlainObject(savrun) || !Array.isArray(savrun.prompts)) return null;
  return savrun.prompts.map((p) => (isPlainObject(p) ? JSON.stringify([p.agent, p.path, p.text]) : "")).sort();
}

/** Whether a stored version is the template itself: no agent without prompt, the same prompts, and every engine unless a draft. */
export function coincide(cargada: PlantillaLista, version: Fila, contract: unknown, configs: readonly Fila[] | undefined): boolean {
  const savrun = isPlainObject(contract) ? contract.savrun : undefined;
  if (!isPlainObject(savrun) || !Array.isArray(savrun.sin_prompt) || savrun.sin_prompt.length > 0) return false;
  const stored = promptsDe(contract);
  const own = promptsDe(cargada.contract)!;
  if (stored === null || stored.length !== own.length || stored.some((p, i) => p !== own[i])) return false;
  if (esBorrador(version)) return true;
  const configured = new Set((configs ?? []).map((c) => c.agent_id));
  return cargada.contract.agents.every((a) => configured.has(a.id));
}

/** What using the template does now; null while a version that comes before a match is not read yet. */
export function decidirUso(cargada: PlantillaLista, busqueda: Busqueda): Decision | null {
  if (!busqueda.equipo) return { tipo: "crear" };
  for (const version of busqueda.versiones) {
    const id = texto(version.id);
    if (!busqueda.contratos.has(id)) return null;
    if (!esBorrador(version) && !busqueda.configs.has(id)) return null;
    if (coincide(cargada, version, busqueda.contratos.get(id), busqueda.configs.get(id))) {
      return { tipo: "abrir", equipo: busqueda.equipo, version };
    }
  }
  return { tipo: "agregar", equipo: busqueda.equipo };
}

/** Reads contracts (and configurations of versions that are no drafts) in walking order, up to the first match. */
export async function buscarEnCuenta(datos: DatosDePlantilla, cargada: PlantillaLista, encontrado: Encontrado): Promise<Busqueda> {
  const busqueda: Busqueda = {
    equipo: encontrado.equipo,
    versiones: encontrado.equipo ? ordenDeBusqueda(encontrado.versiones) : [],
    contratos: new Map(),
    configs: new Map(),
  };
  for (const version of busqueda.versiones) {
    const id = texto(version.id);
    const [contract, configs] = await Promise.all([
      datos.contract(id),
      esBorrador(version) ? Promise.resolve(undefined) : datos.configs(id),
    ]);
    busqueda.contratos.set(id, contract);
    if (configs !== undefined) busqueda.configs.set(id, configs);
    if (coincide(cargada, version, contract, configs)) break;
  }
  return busqueda;
}

/** The template's team and its versions with the template's digest, as given lists hold them. */
export function encontrarEnListas(cargada: PlantillaLista, teams: readonly Fila[], versions: readonly Fila[]): Encontrado {
  const equipo = teams.find((t) => t.dornell_id === cargada.dornellId) ?? null;
  if (!equipo) return { equipo: null, versiones: [] };
  return { equipo, versiones: versions.filter((v) => v.team_id === equipo.id && v.digest === cargada.digest) };
}

/** The same, read afresh from the backend. */
async function encontrarEnCuenta(datos: DatosDePlantilla, cargada: PlantillaLista): Promise<Encontrado> {
  const equipo = await datos.byDornellId(cargada.dornellId);
  if (!equipo) return { equipo: null, versiones: [] };
  return { equipo, versiones: await datos.versionsByDigest(texto(equipo.id), cargada.digest) };
}

export interface Instalado {
  accion: "creado" | "agregado" | "abierto";
  equipo: Fila;
  version: Fila;
}

/** A team created elsewhere with the same Dornell id, as the backend refuses it. */
const yaExiste = (err: unknown) => isDuplicateKey(err) || failureMentions(err, /savrun_agent_teams_owner_dornell_id/i);

/** The one row of an answer that is a row or a list of rows. */
function filaDe(answer: unknown): Fila | null {
  const row = Array.isArray(answer) ? answer[0] : answer;
  return isPlainObject(row) ? row : null;
}

const decidirDeNuevo = async (datos: DatosDePlantilla, cargada: PlantillaLista) => {
  const busqueda = await buscarEnCuenta(datos, cargada, await encontrarEnCuenta(datos, cargada));
  const decision = decidirUso(cargada, busqueda);
  if (!decision) throw failure("TEMPLATE_USE_UNCHECKED", "No se pudo revisar si ya usaste la plantilla.");
  return decision;
};

/** Stores the template in the account, or recognises it stored: the new or found version of its team. */
export async function instalarPlantilla(datos: DatosDePlantilla, cargada: PlantillaLista): Promise<Instalado> {
  let decision = await decidirDeNuevo(datos, cargada);
  let accion: Instalado["accion"] = "agregado";
  if (decision.tipo === "crear") {
    try {
      const equipo = await datos.create(cargada.dornellId, cargada.nombreEquipo);
      if (!equipo) throw failure("TEMPLATE_TEAM_NOT_RETURNED", "El servidor no devolvió el equipo creado");
      decision = { tipo: "agregar", equipo };
      accion = "creado";
    } catch (err) {
      if (!yaExiste(err)) throw err;
      decision = await decidirDeNuevo(datos, cargada);
      if (decision.tipo === "crear") throw err;
    }
  }
  if (decision.tipo === "abrir") {
    const { equipo, version } = decision;
    if (esBorrador(version)) {
      const have = new Set((await datos.configs(texto(version.id))).map((c) => c.agent_id));
      const missing = configsDePlantilla(cargada.plantilla, cargada.contract).filter((c) => !have.has(c.agent_id));
      if (missing.length > 0) await datos.addConfigs(texto(version.id), missing as unknown as Fila[]);
    }
    return { accion: "abierto", equipo, version };
  }
  const configs = configsDePlantilla(cargada.plantilla, cargada.contract) as unknown as Fila[];
  const version = filaDe(await datos.addVersionWithConfigs(texto(decision.equipo.id), cargada.contract, cargada.digest, configs));
  if (!version) throw failure("TEMPLATE_VERSION_NOT_RETURNED", "El servidor no devolvió la versión creada");
  return { accion, equipo: decision.equipo, version };
}

/** The notice the teams screen shows with the opened version: none when it was only opened. */
export function avisoDeInstalado(cargada: PlantillaLista, instalado: Instalado): string | null {
  if (instalado.accion === "abierto") return null;
  return `Borrador v${texto(instalado.version.number)} creado desde la plantilla «${cargada.plantilla.nombre}».`;
}
