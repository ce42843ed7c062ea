/**
 * The "Modelos" card of the agents screen: the selected agent's models,
 * searchable, with favourite stars and the agent's default model. Lists are
 * kept per agent until the account, the agent's sign-in status or its
 * detection record changes; an answer that arrives after such a change is
 * dropped.
 */
import { useCallback, useEffect, useRef, useState } from "react";
import { agentName, availabilityText, type AgentId, type AgentInfo } from "../base/agentCatalog";
import { describeFailure } from "../base/errors";
import { SearchField } from "../base/SearchField";
import { identityKey, type Identity } from "../base/identity";
import { accessOf, isConnected, type AuthAnswer } from "../base/usageViews";
import { favouriteKey, modelCountText, rankModels, readModelList, toggleFavourite, type ModelEntry } from "./modelChoice";
import "./agents.css";

export type ModelLoad = { state: "loading" } | { state: "ok"; list: ModelEntry[] } | { state: "error"; text: string };

/** What makes an agent's list stale: the account, its sign-in status and its detection record. */
export const listKey = (identity: Identity | null, auth: AuthAnswer | undefined, info: AgentInfo | undefined): string =>
  `${identityKey(identity)}:${JSON.stringify(auth ?? null)}:${JSON.stringify(info ?? null)}`;

const allowed = (auth: AuthAnswer | undefined) => accessOf(auth) === "allowed";

export interface AgentFacts {
  identity: Identity | null;
  info: AgentInfo | undefined;
  auth: AuthAnswer | undefined;
}

/**
 * The screen's model lists: `loadOf` gives an agent's list while its key
 * holds; `ensure` asks once for an agent that can answer; `retry` asks again.
 */
export function useModelLists(listModels: (agent: AgentId) => Promise<unknown>, factsOf: (agent: AgentId) => AgentFacts) {
  const [lists, setLists] = useState<Partial<Record<AgentId, { key: string; ask: number; load: ModelLoad }>>>({});
  const facts = useRef(factsOf);
  facts.current = factsOf;
  const asks = useRef(0);
  const keyOf = useCallback((agent: AgentId) => {
    const f = facts.current(agent);
    return listKey(f.identity, f.auth, f.info);
  }, []);

  // A list whose key changed is forgotten, so the agent is asked again when selected.
  const keptKeys = (Object.keys(lists) as AgentId[]).map((a) => `${a}=${keyOf(a)}`).join("\n");
  useEffect(() => {
    const stale = (Object.keys(lists) as AgentId[]).filter((a) => lists[a]!.key !== keyOf(a));
    if (stale.length === 0) return;
    setLists((l) => {
      const next = { ...l };
      for (const a of stale) if (next[a] && next[a]!.key !== keyOf(a)) delete next[a];
      return next;
    });
  }, [lists, keyOf, keptKeys]);

  const ask = useCallback(
    (agent: AgentId) => {
      const key = keyOf(agent);
      const ask = ++asks.current;
      setLists((l) => ({ ...l, [agent]: { key, ask, load: { state: "loading" } } }));
      const settle = (load: ModelLoad) => {
        const now = facts.current(agent);
        // The account, the sign-in status or the detection changed meanwhile: the answer is stale.
        if (keyOf(agent) !== key || now.info?.enabled !== true || !allowed(now.auth)) return;
        setLists((l) => (l[agent]?.ask === ask ? { ...l, [agent]: { key, ask, load } } : l));
      };
      listModels(agent).then(
        (answer) => settle({ state: "ok", list: readModelList(answer) }),
        (err) => settle({ state: "error", text: describeFailure(err) }),
      );
    },
    [listModels, keyOf],
  );

  const loadOf = (agent: AgentId): ModelLoad | null => {
    const kept = lists[agent];
    return kept && kept.key === keyOf(agent) ? kept.load : null;
  };

  /** Asks for the agent's list when it may answer and none is kept for its present key. */
  const ensure = (agent: AgentId) => {
    const { info, auth } = facts.current(agent);
    if (info?.capabilities?.modelList !== true || !isConnected(agent, info, auth)) return;
    if (lists[agent]?.key !== keyOf(agent)) ask(agent);
  };

  return { loadOf, ensure, retry: ask };
}

export interface ModelsCardProps {
  agent: AgentId;
  info: AgentInfo | undefined;
  auth: AuthAnswer | undefined;
  load: ModelLoad | null;
  /** The agent's default model ("" for its own default). */
  model: string;
  favourites: readonly string[];
  onModel: (id: string) => void;
  onFavourites: (keys: string[]) => void;
  onRetry: () => void;
}

export function ModelsCard(p: ModelsCardProps) {
  const agent = agentName(p.agent);
  const connected = isConnected(p.agent, p.info, p.auth);
  const count = p.load?.state === "ok" && connected ? ` ${modelCountText(p.load.list.length)}` : "";
  return (
    <section className="card models-card" aria-label={`Modelos de ${agent}`}>
      <p className="card-title">
        Modelos{count ? <span className="muted">{count}</span> : null}
      </p>
      <ModelsBody {...p} connected={connected} />
    </section>
  );
}

function ModelsBody(p: ModelsCardProps & { connected: boolean }) {
  const agent = agentName(p.agent);
  const guard = availabilityText(p.info, "modelList");
  if (p.info && guard !== null) return <p className="muted">{guard}</p>;
  if (p.info && !p.info.installed)
    return (
      <p className="muted">
        {p.agent === "ollama"
          ? "Aún no hay modelos locales. Aparecerán aquí cuando instales Ollama."
          : `Aún no hay modelos. Aparecerán aquí cuando instales ${agent}.`}
      </p>
    );
  const noSession = p.info?.enabled !== true || !allowed(p.auth) || p.auth?.loggedIn === false || p.auth?.subscription === false;
  if (p.info && noSession)
    return (
      <div>
        <p>No se pudieron leer los modelos</p>
        <p className="muted">Necesitas una sesión activa.</p>
        <button type="button" className="btn btn-small" disabled>
          Reintentar
        </button>
      </div>
    );
  if (!p.load || p.load.state === "loading")
    return (
      <div role="status" className="models-loading">
        <span className="spinner" aria-hidden="true" />
        <span>{p.agent === "antigravity" ? "Cargando modelos… la primera vez tarda unos segundos." : "Cargando modelos…"}</span>
        <span className="skeleton-bar" aria-hidden="true" />
        <span className="skeleton-bar" aria-hidden="true" />
        <span className="skeleton-bar" aria-hidden="true" />
      </div>
    );
  if (p.load.state === "error")
    return (
      <div>
        <p>No se pudieron leer los modelos</p>
        <p className="muted">{p.load.text}</p>
        <button type="button" className="btn btn-small" onClick={p.onRetry}>
          Reintentar
        </button>
      </div>
    );
  if (p.load.list.length === 0)
    return <p className="muted">{p.agent === "ollama" ? "Aún no hay modelos locales. Aparecerán aquí cuando descargues uno." : "Sin modelos"}</p>;
  return <ModelList {...p} list={p.load.list} />;
}

function ModelList(p: ModelsCardProps & { list: ModelEntry[] }) {
  const [query, setQuery] = useState("");
  const isFavourite = (e: ModelEntry) => p.favourites.includes(favouriteKey(p.agent, e.id));
  const rows = rankModels(p.list, query, isFavourite);
  return (
    <div className="models-list">
      <SearchField label="Buscar modelo" value={query} onChange={setQuery} />
      {rows.length === 0 ? <p className="muted">{`Sin resultados para «${query}»`}</p> : null}
      <ul aria-label="Modelos">
        {rows.map((e) => {
          const fav = isFavourite(e);
          const title = e.id === "" ? e.label : e.id;
          return (
            <li key={e.id} className="models-row">
              <button
                type="button"
                className="icon-btn"
                aria-pressed={fav}
                title={fav ? "Quitar de favoritos" : "Marcar como favorito"}
                aria-label={`${fav ? "Quitar de favoritos" : "Marcar como favorito"}: ${title}`}
                onClick={() => p.onFavourites(toggleFavourite(p.favourites, favouriteKey(p.agent, e.id)))}
              >
                {fav ? "★" : "☆"}
              </button>
              <button type="button" className="link-btn models-pick" aria-current={e.id === p.model ? "true" : undefined} onClick={() => p.onModel(e.id)}>
                <span className={e.id === "" ? undefined : "mono"}>{title}</span>
                {e.id !== "" && e.label !== e.id ? <span className="muted"> {e.label}</span> : null}
              </button>
              {e.id === p.model ? <span className="pill">Predeterminado</span> : null}
            </li>
          );
        })}
      </ul>
    </div>
  );
}
