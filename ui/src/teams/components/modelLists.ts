/**
 * The model lists that a team version's configuration keeps while it is
 * shown: asked once per installed engine in use, again on "Reintentar" and
 * before a save. The engines tab hands each list to the "Modelo" field.
 */
import { useCallback, useEffect, useRef, useState } from "react";
import { describeFailure } from "../../base/errors";
import {
  TEAM_ENGINES,
  checkTeamModel,
  readModelList,
  type EngineModels,
  type TeamEngine,
  type TeamModelListsOptions,
} from "../../orchestration/teamModels";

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
