/**
 * Activating a team version: every agent of its contract needs an accepted
 * prompt and only the contract's own skills, and a contract installed from
 * a built-in template needs a run configuration for every agent. Then the
 * backend retires the version in force and activates this one in one step.
 */
import { translate } from "../../base/i18n";
import { isPlainObject } from "../../base/values";
import { promptDelAgente } from "./teamImport";
import { listaConY, listaOVacia } from "./versions";
import { failure } from "../../base/errors";

export interface PendingItem {
  agent: string;
  nombre: string;
  sinPrompt: boolean;
  skillsFaltantes: string[];
}

/** A stored contract: an object with a list of agents. */
export const isContract = (v: unknown): v is Record<string, unknown> & { agents: unknown[] } =>
  isPlainObject(v) && Array.isArray(v.agents);

const idOf = (v: unknown): string | null => (isPlainObject(v) && typeof v.id === "string" ? v.id : null);

/** The agents that lack an accepted prompt or use skills the contract does not have. */
export function pendientesDelContrato(contract: unknown): PendingItem[] {
  if (!isContract(contract)) return [];
  const skills = new Set(listaOVacia(contract.skills).map(idOf).filter((id): id is string => id !== null));
  const out: PendingItem[] = [];
  for (const agent of contract.agents) {
    const id = idOf(agent);
    if (id === null || !isPlainObject(agent)) continue;
    const withoutPrompt = promptDelAgente(contract, id) === null;
    const missingSkills = [
      ...new Set(listaOVacia(agent.skills).filter((s): s is string => typeof s === "string" && !skills.has(s))),
    ];
    if (withoutPrompt || missingSkills.length > 0) {
      out.push({ agent: id, nombre: typeof agent.name === "string" ? agent.name : id, sinPrompt: withoutPrompt, skillsFaltantes: missingSkills });
    }
  }
  return out;
}

/** "no tiene prompt y le falta la skill «revision»". */
export function textoDePendiente(p: Pick<PendingItem, "sinPrompt" | "skillsFaltantes">): string {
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

export interface TemplateOrigin {
  plugin: string;
  version: string;
  repo: string;
  ruta: string;
  commit: string;
}

const LABELS: Record<string, keyof TemplateOrigin> = {
  Plugin: "plugin",
  Versión: "version",
  Repo: "repo",
  Ruta: "ruta",
  Commit: "commit",
};

const ORIGIN_LINE = /^- (Plugin|Versión|Repo|Ruta|Commit): (.*)$/;

/** Where a contract installed from a built-in template came from: its shared skill "origen", when it names all five. */
export function origenDePlantilla(contract: unknown): TemplateOrigin | null {
  if (!isContract(contract)) return null;
  const skill = listaOVacia(contract.skills).find((s) => idOf(s) === "origen");
  const content = isPlainObject(skill) ? skill.content : undefined;
  if (typeof content !== "string") return null;
  const found: Partial<TemplateOrigin> = {};
  for (const line of content.split(/\r?\n/)) {
    const m = ORIGIN_LINE.exec(line);
    if (!m) continue;
    const key = LABELS[m[1]!]!;
    const value = m[2]!.trim();
    if (value !== "" && found[key] === undefined) found[key] = value;
  }
  const { plugin, version, repo, ruta: path, commit } = found;
  if (!plugin || !version || !repo || !path || !commit) return null;
  return { plugin, version, repo, ruta: path, commit };
}

/** What activation needs of the backend (the data layer's teams). */
export interface TeamsToActivate {
  contract(versionId: string): Promise<unknown>;
  configs(versionId: string): Promise<Array<Record<string, unknown>>>;
  activate(teamId: string, versionId: string): Promise<void>;
}

export type ActivationResult = { ok: true } | { ok: false; pendientes: PendingItem[]; avisoMotores: string | null };

export async function activarVersion(
  teams: TeamsToActivate,
  version: { id: string; team_id: string },
): Promise<ActivationResult> {
  const contract = await teams.contract(version.id);
  if (!isContract(contract)) throw failure("TEAM_CONTRACT_UNREADABLE", translate("lanzamientoEquipo.contratoIlegible"));
  const pendingItems = pendientesDelContrato(contract);
  if (pendingItems.length > 0) return { ok: false, pendientes: pendingItems, avisoMotores: null };
  if (origenDePlantilla(contract) !== null) {
    const rows = await teams.configs(version.id);
    const configured = new Set(rows.map((r) => r.agent_id));
    const agents = new Set(contract.agents.map(idOf).filter((id): id is string => id !== null));
    const missing = [...agents].filter((id) => !configured.has(id)).length;
    if (missing > 0) return { ok: false, pendientes: [], avisoMotores: avisoSinMotores(missing) };
  }
  await teams.activate(version.team_id, version.id);
  return { ok: true };
}
