/**
 * The "Modelo" field of one agent role in a team version, and the model
 * lists that the version's configuration keeps while it is shown: asked
 * once per installed engine in use, again on "Reintentar" and before a save.
 */
import { useCallback, useEffect, useRef, useState } from "react";
import { describeFailure } from "../base/errors";
import {
  TEAM_ENGINES,
  checkTeamModel,
  readModelList,
  teamModelOptions,
  type EngineModels,
  type TeamEngine,
  type TeamModelFieldProps,
  type TeamModelListsOptions,
} from "../orchestration/teamModels";

export type EngineLists = Partial<Record<TeamEngine, EngineModels>>;

export function useTeamModelLists(o: TeamModelListsOptions) {
  const [lists, setLists] = useState<EngineLists>({});
  const asked = useRef(new Set<TeamEngine>());
  const latest = useRef(new Map<TeamEngine, number>());
  const alive = useRef(true);
  const optionsNow = useRef(o);
  optionsNow.current = o;
  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);

  const load = useCallback(async (engine: TeamEngine): Promise<EngineModels> => {
    asked.current.add(engine);
    // Only the newest request of an engine lands.
    const n = (latest.current.get(engine) ?? 0) + 1;
    latest.current.set(engine, n);
    setLists((l) => ({ ...l, [engine]: { state: "loading" } }));
    let result: EngineModels;
    try {
      result = { state: "ok", list: readModelList(await optionsNow.current.ask(engine)) };
    } catch (err) {
      result = { state: "error", text: describeFailure(err) };
    }
    if (alive.current && latest.current.get(engine) === n) setLists((l) => ({ ...l, [engine]: result }));
    return result;
  }, []);

  const used = [...new Set(o.roles.map((r) => r.engine))].join(",");
  const { editable, installed } = o;
  useEffect(() => {
    if (!editable || !installed) return;
    for (const engine of used.split(",") as TeamEngine[]) {
      if (TEAM_ENGINES.includes(engine) && installed(engine) && !asked.current.has(engine)) void load(engine);
    }
  }, [editable, installed, used, load]);

  /**
   * Before a save: with the engines detected again, every installed engine
   * whose list is not loaded and that a role uses with a chosen model (Ollama
   * always) is asked again; then each role's check, null where it passes.
   */
  const checkForSave = useCallback(
    async (installed: (engine: TeamEngine) => boolean): Promise<Array<string | null>> => {
      const roles = optionsNow.current.roles;
      const now: EngineLists = { ...lists };
      const again = TEAM_ENGINES.filter(
        (e) => installed(e) && now[e]?.state !== "ok" && roles.some((r) => r.engine === e && (e === "ollama" || r.model !== "")),
      );
      await Promise.all(again.map(async (e) => (now[e] = await load(e))));
      return roles.map((r) => (installed(r.engine) ? checkTeamModel(r.engine, r.model, now[r.engine]) : null));
    },
    [lists, load],
  );

  return { lists, retry: load, checkForSave };
}

export function TeamModelField(p: TeamModelFieldProps) {
  const options = teamModelOptions(p.engine, p.model, p.models);
  const loading = p.models?.state === "loading";
  const helpId = p.id ? `${p.id}-ayuda` : undefined;
  return (
    <div className="team-model-field">
      <label>
        Modelo
        <select
          id={p.id}
          className="settings-input"
          value={p.model}
          disabled={!p.editable || loading}
          aria-invalid={p.problem ? true : undefined}
          aria-describedby={helpId}
          onChange={(e) => p.onChange(e.target.value)}
        >
          {options.map((opt) => (
            <option key={`${opt.value}|${opt.label}`} value={opt.value} disabled={opt.disabled}>
              {opt.label}
            </option>
          ))}
        </select>
      </label>
      <div id={helpId} className="gate-muted">
        {loading ? <span>Cargando modelos…</span> : null}
        {p.models?.state === "error" ? (
          <>
            <span>No se pudieron leer: {p.models.text}</span>{" "}
            <button type="button" className="btn btn-small" onClick={p.onRetry}>
              Reintentar
            </button>
          </>
        ) : null}
        {p.engine === "ollama" && p.models?.state === "ok" && p.models.list.length === 0 ? (
          <span>Aún no hay modelos descargados en Ollama (Ajustes → Modelos locales)</span>
        ) : null}
      </div>
      {p.problem ? (
        <p role="alert" className="card-error">
          {p.problem}
        </p>
      ) : null}
    </div>
  );
}

/** The model field and its lists, as a team's host hands them to the teams screen. */
export const TEAM_MODEL_PIECES = { ModelField: TeamModelField, useModelLists: useTeamModelLists };
