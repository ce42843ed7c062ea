/**
 * The team tables the teams screens read and write, kept in memory: teams
 * with a unique Dornell id, numbered versions (one "vigente" at a time) and
 * run configurations per version and agent, as the backend keeps them. A
 * call can be made to fail, and a team can be slipped in just before a
 * creation (another window).
 */
import type { TemplateData } from "../builtin/templates";

type Row = Record<string, unknown>;

export class TeamsInMemory implements TemplateData {
  teams: Row[] = [];
  versions: Array<Row & { contract: unknown }> = [];
  configsRows: Row[] = [];
  /** Calls that fail with the given error, by method name. */
  failures = new Map<string, unknown>();
  /** Runs once before the next creation: another client creating the same team. */
  beforeOfCreate: (() => void) | null = null;
  calls: string[] = [];
  private next = 1;

  private paso(name: string) {
    this.calls.push(name);
    if (this.failures.has(name)) throw this.failures.get(name);
  }

  addTeam(dornell_id: string, name: string): Row {
    if (this.teams.some((t) => t.dornell_id === dornell_id)) {
      throw new Error('[23505] duplicate key value violates unique constraint "savrun_agent_teams_owner_dornell_id"');
    }
    const team = { id: `t${this.next++}`, dornell_id, name };
    this.teams.push(team);
    return team;
  }

  addVersionRow(teamId: string, contract: unknown, digest: string, status = "borrador"): Row {
    const number = this.versions.filter((v) => v.team_id === teamId).length + 1;
    const row = { id: `v${this.next++}`, team_id: teamId, number, digest, status, contract };
    this.versions.push(row);
    return row;
  }

  /** Version rows as the list reads them: without their contracts, with the project section and the agents without prompt. */
  versionRows(): Row[] {
    return this.versions.map(({ contract, ...rest }) => {
      const c = (contract ?? {}) as { project?: unknown; savrun?: { sin_prompt?: unknown } };
      return { ...rest, refs: structuredClone(c.project ?? null), pending: structuredClone(c.savrun?.sin_prompt ?? null) };
    });
  }

  list = async () => {
    this.paso("list");
    return this.teams.map((t) => ({ ...t }));
  };

  allVersions = async () => {
    this.paso("allVersions");
    return this.versionRows();
  };

  byDornellId = async (id: string) => {
    this.paso("byDornellId");
    return this.teams.find((t) => t.dornell_id === id) ?? null;
  };

  versionsByDigest = async (teamId: string, digest: string) => {
    this.paso("versionsByDigest");
    return this.versionRows().filter((v) => v.team_id === teamId && v.digest === digest);
  };

  contract = async (versionId: string) => {
    this.paso("contract");
    return structuredClone(this.versions.find((v) => v.id === versionId)?.contract ?? null);
  };

  configs = async (versionId: string) => {
    this.paso("configs");
    return this.configsRows.filter((c) => c.version_id === versionId).map((c) => ({ ...c }));
  };

  create = async (dornellId: string, name: string) => {
    const before = this.beforeOfCreate;
    this.beforeOfCreate = null;
    before?.();
    this.paso("create");
    return this.addTeam(dornellId, name);
  };

  addVersionWithConfigs = async (teamId: string, contract: unknown, digest: string, configs: Row[]) => {
    this.paso("addVersionWithConfigs");
    const row = this.addVersionRow(teamId, structuredClone(contract), digest);
    for (const c of configs) this.configsRows.push({ ...c, version_id: row.id });
    const { contract: _c, ...rest } = row;
    return rest;
  };

  addConfigs = async (versionId: string, configs: Row[]) => {
    this.paso("addConfigs");
    for (const c of configs) {
      if (!this.configsRows.some((r) => r.version_id === versionId && r.agent_id === c.agent_id)) {
        this.configsRows.push({ ...c, version_id: versionId });
      }
    }
  };

  versionsByTeam = async (teamId: string) => {
    this.paso("versionsByTeam");
    return this.versionRows()
      .filter((v) => v.team_id === teamId)
      .sort((a, b) => (b.number as number) - (a.number as number));
  };

  addVersion = async (teamId: string, contract: unknown, digest: string) => {
    this.paso("addVersion");
    const { contract: _c, ...rest } = this.addVersionRow(teamId, structuredClone(contract), digest);
    return rest;
  };

  duplicate = async (teamId: string, source: { id: string }) => {
    this.paso("duplicate");
    const from = this.versions.find((v) => v.id === source.id && v.team_id === teamId);
    if (!from) throw new Error("no existe la versión");
    const row = this.addVersionRow(teamId, structuredClone(from.contract), String(from.digest));
    for (const c of this.configsRows.filter((r) => r.version_id === from.id)) this.configsRows.push({ ...c, version_id: row.id });
    return row.id;
  };

  activate = async (teamId: string, versionId: string) => {
    this.paso("activate");
    for (const v of this.versions) {
      if (v.team_id === teamId && v.status === "vigente") v.status = "retirada";
    }
    const v = this.versions.find((x) => x.id === versionId)!;
    v.status = "vigente";
  };

  deleteVersion = async (versionId: string) => {
    this.paso("deleteVersion");
    this.versions = this.versions.filter((v) => v.id !== versionId || v.status !== "borrador");
    this.configsRows = this.configsRows.filter((c) => c.version_id !== versionId);
    return [];
  };

  saveConfigs = async (versionId: string, configs: Row[]) => {
    this.paso("saveConfigs");
    this.configsRows = [...this.configsRows.filter((c) => c.version_id !== versionId), ...configs.map((c) => ({ ...c, version_id: versionId }))];
  };
}
