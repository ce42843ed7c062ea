/**
 * Activating a team version: every agent of its contract needs an accepted
 * prompt and only the contract's own skills, and a contract installed from
 * a built-in template needs a run configuration for every agent. Then the
 * backend retires the version in force and activates this one in one step.
 */
import { translate } from "../base/i18n";
import { isPlainObject } from "../base/values";
import { promptDelAgente } from "./teamImport";
import { listaConY, listaOVacia } from "./versions";
import { failure } from "../base/errors";

export interface Pendiente {
  agent: string;
  nombre: string;
  sinPrompt: boolean;
  skillsFaltantes: string[];
}

/** A stored contract: an object with a list of agents. */
export const esContrato = (v: unknown): v is Record<string, unknown> & { agents: unknown[] } =>
  isPlainObject(v) && Array.isArray(v.agents);

const idDe = (v: unknown): string | null => (isPlainObject(v) && typeof v.id === "string" ? v.id : null);

/** The agents that lack an accepted prompt or use skills the contract does not have. */
export function pendientesDelContrato(contract: unknown): Pendiente[] {
  if (!esContrato(contract)) return [];
  const skills = new Set(listaOVacia(contract.skills).map(idDe).filter((id): id is string => id !== null));
  const out: Pendiente[] = [];
  for (const agent of contract.agents) {
    const id = idDe(agent);
    if (id === null || !isPlainObject(agent)) continue;
    const sinPrompt = promptDelAgente(contract, id) === null;
    const skillsFaltantes = [
      ...new Set(listaOVacia(agent.skills).filter((s): s is string => typeof s === "string" && !skills.has(s))),
    ];
    if (sinPrompt || skillsFaltantes.length > 0) {
      out.push({ agent: id, nombre: typeof agent.name === "string" ? agent.name : id, sinPrompt, skillsFaltantes });
    }
  }
  return out;
}

/** "no tiene prompt y le falta la skill «revision»". */
export function textoDePendiente(p: Pick<Pendiente, "sinPrompt" | "skillsFaltantes">): string {
  const parts: string[] = [];
  if (p.sinPrompt) parts.push(translate("lanzamientoEquipo.pendienteSinPrompt"));
  const named = p.skillsFaltantes.map((s) => `«${s}»`);
  if (named.length === 1) parts.push(translate("lanzamientoEquipo.pendienteFaltaSkill", { skill: named[0] }));
  else if (named.length > 1) parts.push(translate("lanzamientoEquipo.pendienteFaltanSkills", { skills: listaConY(named) }));
  return listaConY(parts);
}

export function avisoSinMotores(n: number): string {
  return n === 1
    ? translate("lanzamientoEquipo.sinMotoresUno")
    : translate("lanzamientoEquipo.sinMotoresVarios", { cantidad: n });
}

export interface OrigenDePlantilla {
  plugin: string;
  version: string;
  repo: string;
  ruta: string;
  commit: string;
}

const ETIQUETAS: Record<string, keyof OrigenDePlantilla> = {
  Plugin: "plugin",
  Versión: "version",
  Repo: "repo",
  Ruta: "ruta",
  Commit: "commit",
};

const LINEA_DE_ORIGEN = /^- (Plugin|Versión|Repo|Ruta|Commit): (.*)$/;

/** Where a contract installed from a built-in template came from: its shared skill "origen", when it names all five. */
export function origenDePlantilla(contract: unknown): OrigenDePlantilla | null {
  if (!esContrato(contract)) return null;
  const skill = listaOVacia(contract.skills).find((s) => idDe(s) === "origen");
  const content = isPlainObject(skill) ? skill.content : undefined;
  if (typeof content !== "string") return null;
  const found: Partial<OrigenDePlantilla> = {};
  for (const line of content.split(/\r?\n/)) {
    const m = LINEA_DE_ORIGEN.exec(line);
    if (!m) continue;
    const key = ETIQUETAS[m[1]!]!;
    const value = m[2]!.trim();
    if (value !== "" && found[key] === undefined) found[key] = value;
  }
  const { plugin, version, repo, ruta, commit } = found;
  if (!plugin || !version || !repo || !ruta || !commit) return null;
  return { plugin, version, repo, ruta, commit };
}

/** What activation needs of the backend (the data layer's teams). */
export interface EquiposParaActivar {
  contract(versionId: string): Promise<unknown>;
  configs(versionId: string): Promise<Array<Record<string, unknown>>>;
  activate(teamId: string, versionId: string): Promise<void>;
}

export type ResultadoDeActivacion = { ok: true } | { ok: false; pendientes: Pendiente[]; avisoMotores: string | null };

export async function activarVersion(
  teams: EquiposParaActivar,
  version: { id: string; team_id: string },
): Promise<ResultadoDeActivacion> {
  const contract = await teams.contract(version.id);
  if (!esContrato(contract)) throw failure("TEAM_CONTRACT_UNREADABLE", translate("lanzamientoEquipo.contratoIlegible"));
  const pendientes = pendientesDelContrato(contract);
  if (pendientes.length > 0) return { ok: false, pendientes, avisoMotores: null };
  if (origenDePlantilla(contract) !== null) {
    const rows = await teams.configs(version.id);
    const configured = new Set(rows.map((r) => r.agent_id));
    const agents = new Set(contract.agents.map(idDe).filter((id): id is string => id !== null));
    const missing = [...agents].filter((id) => !configured.has(id)).length;
    if (missing > 0) return { ok: false, pendientes: [], avisoMotores: avisoSinMotores(missing) };
  }
  await teams.activate(version.team_id, version.id);
  return { ok: true };
}
