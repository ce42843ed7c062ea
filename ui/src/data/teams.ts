/**
 * Agent teams in the backend: the team rows that mirror Dornell projects,
 * their numbered versions (one "vigente" at a time) and each version's run
 * configurations per agent. Part of the data layer (`db.teams`).
 */
import { backendFailureIs, backendFailureNames, readBackendFailure } from "../base/backendFailure";
import { failure } from "../base/errors";
import type { DbRequest } from "../ipc/commands";
import { isDuplicateKey } from "./failures";

type Row = Record<string, unknown>;

export const TEAM_COLUMNS = "id,dornell_id,name,created_at,updated_at";
export const VERSION_COLUMNS = "id,team_id,number,digest,status,created_by,created_at,activated_at,retired_at";
export const VERSION_LIST_COLUMNS = `${VERSION_COLUMNS},refs:contract->project,pending:contract->savrun->sin_prompt`;
export const CONFIG_COLUMNS = "agent_id,engine,model,effort,terminal,fallback_engine,env_keys";
export const ACTIVE_STATUS = "vigente";

const VERSION_PAGE = 100;
const ACTIVE_PAGE = 200;

export const DUPLICATE_NEEDS_SCHEMA =
  "No se creó ningún borrador: para duplicar con su configuración de motores falta aplicar db/equipos-agentes-v9.sql en el SQL Editor de Supabase (pídeselo a quien administra la base)";
export const ADD_WITH_CONFIGS_NEEDS_SCHEMA =
  "No se creó ningún borrador: para crear la versión con sus motores falta aplicar db/equipos-agentes-v11.sql en el SQL Editor de Supabase (pídeselo a quien administra la base)";

/** The layer's request path, as the team operations use it. */
export interface TeamRequests {
  send(method: DbRequest["method"], name: string, query: string | null, body?: unknown): Promise<unknown>;
  rpc(fn: string, body: unknown): Promise<unknown>;
  get(name: string, query: string): Promise<Row[]>;
  eqFilter(value: string | number | boolean): string;
  /** The rows of an answer. */
  rowsOf(answer: unknown): Row[];
}

/** The function is missing from this backend's schema (an older one). */
const lacksFunction = (error: unknown, fn: string) =>
  readBackendFailure(error).code === "PGRST202" || (backendFailureIs(error, "missingFunction") && backendFailureNames(error, `public.${fn}`));

export function createTeamData({ send, rpc, get, eqFilter, rowsOf: rowsOfAnswer }: TeamRequests) {
  const enc = encodeURIComponent;
  const first = (rows: Row[]) => rows[0] ?? null;

  /** Every version of one team, newest first, by pages keyed on the version number. */
  async function versionPages(teamId: string, digest?: string): Promise<Row[]> {
    const all: Row[] = [];
    let cursor = "";
    for (;;) {
      const digestFilter = digest === undefined ? "" : `&digest=${eqFilter(digest)}`;
      const page = await get(
        "agent_team_versions",
        `select=${VERSION_LIST_COLUMNS}&team_id=${eqFilter(teamId)}${digestFilter}${cursor}&order=number.desc&limit=${VERSION_PAGE}`,
      );
      all.push(...page);
      if (page.length < VERSION_PAGE) return all;
      cursor = `&number=lt.${enc(String(page[page.length - 1]!.number))}`;
    }
  }

  async function activeVersions(): Promise<Row[]> {
    const all: Row[] = [];
    let cursor = "";
    for (;;) {
      const page = await get(
        "agent_team_versions",
        `select=${VERSION_COLUMNS}&status=eq.${ACTIVE_STATUS}${cursor}&order=team_id.asc&limit=${ACTIVE_PAGE}`,
      );
      all.push(...page);
      if (page.length < ACTIVE_PAGE) return all;
      cursor = `&team_id=gt.${enc(String(page[page.length - 1]!.team_id))}`;
    }
  }

  async function saveConfigs(versionId: string, configs: Row[]): Promise<void> {
    if (configs.length > 0) {
      await send(
        "POST",
        "agent_run_configs",
        "on_conflict=version_id,agent_id",
        configs.map((c) => ({ ...c, version_id: versionId })),
      );
    }
    const keep = configs.length > 0 ? `&agent_id=not.in.(${configs.map((c) => enc(String(c.agent_id))).join(",")})` : "";
    await send("DELETE", "agent_run_configs", `version_id=${eqFilter(versionId)}${keep}`);
  }

  async function addConfigs(versionId: string, configs: Row[]): Promise<void> {
    for (const c of configs) {
      try {
        await send("POST", "agent_run_configs", null, { ...c, version_id: versionId });
      } catch (err) {
        if (!isDuplicateKey(err)) throw err;
      }
    }
  }

  async function withSchemaHint<T>(call: Promise<T>, fn: string, text: string): Promise<T> {
    try {
      return await call;
    } catch (err) {
      if (lacksFunction(err, fn)) throw failure("SCHEMA_FUNCTION_MISSING", text);
      throw err;
    }
  }

  const teamQuery = `select=${TEAM_COLUMNS}`;

  return {
    list: () => get("agent_teams", `${teamQuery}&order=updated_at.desc&limit=200`),
    get: (id: string) => get("agent_teams", `${teamQuery}&id=${eqFilter(id)}`).then(first),
    byDornellId: (dornellId: string) => get("agent_teams", `${teamQuery}&dornell_id=${eqFilter(dornellId)}&limit=1`).then(first),
    create: (dornellId: string, name: string) =>
      send("POST", "agent_teams", null, { dornell_id: dornellId, name }).then((a) => first(rowsOfAnswer(a))),
    versions: (teamId: string) =>
      get("agent_team_versions", `select=${VERSION_LIST_COLUMNS}&team_id=${eqFilter(teamId)}&order=number.desc&limit=100`),
    allVersions: () => get("agent_team_versions", `select=${VERSION_LIST_COLUMNS}&order=number.desc&limit=500`),
    versionsByTeam: (teamId: string) => versionPages(teamId),
    versionsByDigest: (teamId: string, digest: string) => versionPages(teamId, digest),
    activeVersion: (teamId: string) =>
      get("agent_team_versions", `select=${VERSION_COLUMNS}&team_id=${eqFilter(teamId)}&status=eq.${ACTIVE_STATUS}&limit=1`).then(first),
    activeVersions,
    contract: async (versionId: string) => (await get("agent_team_versions", `select=contract&id=${eqFilter(versionId)}`))[0]?.contract ?? null,
    addVersion: (teamId: string, contract: unknown, digest: string) =>
      send("POST", "agent_team_versions", null, { team_id: teamId, contract, digest }).then((a) => first(rowsOfAnswer(a))),
    deleteVersion: (id: string) => send("DELETE", "agent_team_versions", `id=${eqFilter(id)}`).then(rowsOfAnswer),
    duplicate: (teamId: string, version: { id: string }) =>
      withSchemaHint(
        rpc("savrun_duplicate_team_version", { team: teamId, source: version.id }),
        "savrun_duplicate_team_version",
        DUPLICATE_NEEDS_SCHEMA,
      ),
    addVersionWithConfigs: (teamId: string, contract: unknown, digest: string, configs: Row[]) =>
      withSchemaHint(
        rpc("savrun_add_team_version_with_configs", { team: teamId, contract, digest, configs }),
        "savrun_add_team_version_with_configs",
        ADD_WITH_CONFIGS_NEEDS_SCHEMA,
      ),
    activate: async (teamId: string, versionId: string): Promise<void> => {
      await rpc("savrun_activate_team_version", { team: teamId, version: versionId });
    },
    configs: (versionId: string) =>
      get("agent_run_configs", `select=${CONFIG_COLUMNS}&version_id=${eqFilter(versionId)}&order=agent_id.asc`),
    saveConfigs,
    addConfigs,
  };
}

export type TeamData = ReturnType<typeof createTeamData>;
