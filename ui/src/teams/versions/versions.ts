/**
 * A team's numbered versions as the front end reads them: their order, the
 * one to open, their counts, the loaders that keep only the latest answer,
 * the roles of a contract's first flow and a new team's identity.
 */
import { LOCALE } from "../../base/format";
import { isPlainObject } from "../../base/values";

export type EstadoVersion = "borrador" | "vigente" | "retirada";

/** A row of the team's versions (the list columns: refs is the contract's project, pending its savrun.sin_prompt). */
export interface Version {
  id: string;
  team_id: string;
  number: number;
  digest?: string;
  status: EstadoVersion | string;
  created_by?: string | null;
  created_at?: string | null;
  activated_at?: string | null;
  retired_at?: string | null;
  refs?: unknown;
  pending?: unknown;
}

export interface Team {
  id: string;
  name?: string;
  dornell_id?: string;
}

/** A list, or the empty list for anything else. */
export const listaOVacia = (v: unknown): unknown[] => (Array.isArray(v) ? v : []);

export function ordenarVersiones<V extends Version>(versions: readonly V[]): { sorted: V[]; active: V | null; draft: V | null } {
  const sorted = [...versions].sort((a, b) => b.number - a.number);
  return {
    sorted,
    active: sorted.find((v) => v.status === "vigente") ?? null,
    draft: sorted.find((v) => v.status === "borrador") ?? null,
  };
}

export const VERSION_FOUND_NOT =
  "No se encontró la versión que ibas a abrir en la lista de versiones del equipo. Vuelve a cargar la lista o elige otra versión.";

/** The version to open: the one asked for, else the active one, else the newest draft, else the highest number. */
export function elegirVersion<V extends Version>(
  versions: readonly V[],
  requestedId?: string | null,
  openedId?: string | null,
): { ver: V | undefined; aviso: string | null } {
  const asked = requestedId ? versions.find((v) => v.id === requestedId) : undefined;
  if (openedId && requestedId === openedId && !asked) return { ver: undefined, aviso: VERSION_FOUND_NOT };
  const { sorted, active, draft } = ordenarVersiones(versions);
  return { ver: asked ?? active ?? draft ?? sorted[0], aviso: null };
}

export interface TeamSelection<V extends Version = Version> {
  id: string;
  team?: Team | null;
  /** A version just created elsewhere, not yet in the lists. */
  llegada?: V | null;
}

export interface VersionsLoad<V extends Version = Version> {
  team: string;
  versions: V[] | null;
  desactualizada?: boolean;
}

export function versionesDelEquipo<V extends Version>(
  selection: TeamSelection<V> | null | undefined,
  teams: readonly Team[],
  allVersions: readonly V[],
  loaded: VersionsLoad<V> | null | undefined,
): { team: Team | null; versions: V[]; desactualizado: boolean } {
  if (!selection) return { team: null, versions: [], desactualizado: false };
  const team = teams.find((t) => t.id === selection.id) ?? (selection.team?.id === selection.id ? selection.team : null);
  if (!team) return { team: null, versions: [], desactualizado: false };
  const mine = loaded?.team === team.id ? loaded : null;
  const outdated = mine?.desactualizada === true;
  if (mine?.versions && mine.versions.length > 0) {
    return { team, versions: mine.versions.filter((v) => v.team_id === team.id), desactualizado: outdated };
  }
  const versions = allVersions.filter((v) => v.team_id === team.id);
  const arrived = selection.llegada;
  if (arrived && arrived.team_id === team.id && !versions.some((v) => v.id === arrived.id)) versions.push(arrived);
  return { team, versions, desactualizado: outdated };
}

/**
 * Loads a team's versions; only the latest request's answer counts, and
 * only while the screen is alive. A failure keeps the versions of the same
 * team and marks them out of date.
 */
export function lectorDeVersiones<V extends Version>(
  load: (team: string) => Promise<V[]>,
  set: (value: VersionsLoad<V> | null) => void,
  alive: () => boolean,
): { leer: (team: string) => Promise<void>; soltar: () => void } {
  let latest = 0;
  let previous: VersionsLoad<V> | null = null;
  const put = (value: VersionsLoad<V> | null) => {
    previous = value;
    set(value);
  };
  return {
    async leer(team) {
      const ticket = ++latest;
      try {
        const versions = await load(team);
        if (ticket === latest && alive()) put({ team, versions });
      } catch {
        if (ticket !== latest || !alive()) return;
        put({ team, versions: previous?.team === team ? previous.versions : null, desactualizada: true });
      }
    },
    soltar() {
      latest += 1;
      put(null);
    },
  };
}

/** The versions panel: each opening gets a loader whose answers count only while it is the latest opening. */
export function panelDeVersiones<V extends Version>(
  load: (team: string) => Promise<V[]>,
  set: (value: VersionsLoad<V> | null) => void,
  alive: () => boolean,
): { abrir: () => ReturnType<typeof lectorDeVersiones<V>>; cerrar: () => void } {
  let opening = 0;
  return {
    abrir() {
      const mine = ++opening;
      set(null);
      return lectorDeVersiones(load, set, () => mine === opening && alive());
    },
    cerrar() {
      opening += 1;
      set(null);
    },
  };
}

export function conteoDeVersion(version: Pick<Version, "refs"> | null | undefined): { agents: number; flows: number } {
  const refs = isPlainObject(version?.refs) ? version.refs : {};
  return { agents: listaOVacia(refs.agents).length, flows: listaOVacia(refs.workflows).length };
}

/** The agents without a prompt; a contract stored without the savrun key counts every agent. */
export function pendientesDeVersion(version: Pick<Version, "refs" | "pending"> | null | undefined): number {
  if (Array.isArray(version?.pending)) return version.pending.length;
  const refs = version?.refs;
  if (isPlainObject(refs) && Array.isArray(refs.agents)) return refs.agents.length;
  return 0;
}

export function permisosDeAcciones(busy: boolean): { activar: boolean; duplicar: boolean; eliminar: boolean; motores: boolean } {
  const free = !busy;
  return { activar: free, duplicar: free, eliminar: free, motores: free };
}

export interface FlowRoles {
  director: string | null;
  workers: string[];
  qa: string[];
  fuera: string[];
}

const idOf = (v: unknown): string | null => (isPlainObject(v) && typeof v.id === "string" ? v.id : null);
const textos = (vs: unknown[]): string[] => vs.filter((v): v is string => typeof v === "string");

/** The roles in a stored contract's first flow, and the agents outside it. */
export function rolesDelFlujo(contract: unknown): FlowRoles {
  const c = isPlainObject(contract) ? contract : {};
  const agents = listaOVacia(c.agents).map(idOf).filter((id): id is string => id !== null);
  const flow = listaOVacia(c.workflows)[0];
  if (!isPlainObject(flow)) return { director: null, workers: [], qa: [], fuera: agents };
  const director = typeof flow.director === "string" ? flow.director : null;
  const workers = textos(listaOVacia(flow.workers).map((w) => (isPlainObject(w) ? w.agent : undefined)));
  const qaAgent = isPlainObject(flow.qa) ? flow.qa.agent : undefined;
  const qa = typeof qaAgent === "string" ? [qaAgent] : [];
  const inFlow = new Set([...(director === null ? [] : [director]), ...workers, ...qa]);
  return { director, workers, qa, fuera: agents.filter((a) => !inFlow.has(a)) };
}

export function rolDe(roles: FlowRoles, agentId: string): "Director" | "Worker" | "QA" | "Fuera del flujo" {
  if (roles.director === agentId) return "Director";
  if (roles.workers.includes(agentId)) return "Worker";
  if (roles.qa.includes(agentId)) return "QA";
  return "Fuera del flujo";
}

// ---- a new team's identity ------------------------------------------------------

const TEAM_ID = /^[a-z][a-z0-9]*(-[a-z0-9]+)*$/;

export const idDeEquipoValido = (id: unknown): boolean => typeof id === "string" && id.length <= 64 && TEAM_ID.test(id);

/** A slug made from a name: "Equipo de Diseño 2" gives "equipo-de-diseno-2". */
export function idDesdeNombre(name: string): string {
  return name
    .normalize("NFD")
    .replace(/[\u0300-\u036f]/g, "")
    .toLowerCase()
    .replace(/[^a-z0-9]+/g, "-")
    .replace(/^-+|-+$/g, "")
    .replace(/^[0-9-]+/, "")
    .slice(0, 64)
    .replace(/-+$/, "");
}

export function nombreDeEquipoValido(name: unknown): boolean {
  if (typeof name !== "string") return false;
  const trimmed = name.trim();
  return trimmed.length >= 1 && trimmed.length <= 120;
}

let conjunction: Intl.ListFormat | null = null;

/** Texts joined as a Spanish list: "a, b y c". */
export function listaConY(texts: readonly string[]): string {
  conjunction ??= new Intl.ListFormat(LOCALE, { style: "long", type: "conjunction" });
  return conjunction.format(texts);
}
