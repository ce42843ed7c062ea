/**
 * The composer's "Quién responde" popup: a rail of Favoritos, Automático and
 * the installed agents, a search over the available agents' models, and
 * the models of the chosen tab with their stars.
 */
import { useEffect, useMemo, useRef, useState, type KeyboardEvent, type ReactNode } from "react";
import { agentName, type AgentId } from "../base/agentCatalog";
import { describeFailure } from "../base/errors";
import {
  agentTabRows,
  favouriteKey,
  modelCountText,
  rankModels,
  toggleFavourite,
  withDefaultEntry,
  type ModelEntry,
  type ModelListLoader,
} from "./modelChoice";

export type ModelChoice = { agent: AgentId; id: string } | null;

type Tab = "fav" | "auto" | AgentId;
type Load = { state: "loading" } | { state: "ok"; list: ModelEntry[] } | { state: "error"; text: string };
interface Row {
  agent: AgentId;
  entry: ModelEntry;
}

export interface AgentModelPickerProps {
  /** Installed agents that are not removed, in catalogue order. */
  installed: AgentId[];
  /** Why the agent cannot work now ("Desactivado", …); null when it can. */
  unavailableReason: (agent: AgentId) => string | null;
  choice: ModelChoice;
  favourites: readonly string[];
  loader: ModelListLoader;
  onFavourites: (keys: string[]) => void;
  onPick: (choice: ModelChoice) => void;
  onClose: () => void;
  /** "⌘" on a Mac. */
  mac?: boolean;
}

export function AgentModelPicker(p: AgentModelPickerProps) {
  const [tab, setTab] = useState<Tab>(p.choice ? p.choice.agent : "auto");
  const [query, setQuery] = useState("");
  const [highlight, setHighlight] = useState(0);
  const [expanded, setExpanded] = useState(false);
  const [loads, setLoads] = useState<Partial<Record<AgentId, Load>>>({});
  const asked = useRef(new Set<AgentId>());
  const search = useRef<HTMLInputElement>(null);
  const mounted = useRef(true);
  useEffect(() => () => void (mounted.current = false), []);

  const available = p.installed.filter((a) => p.unavailableReason(a) === null);
  const isFavourite = (agent: AgentId, e: ModelEntry) => p.favourites.includes(favouriteKey(agent, e.id));
  const searching = query.trim() !== "";
  const needed: AgentId[] = searching
    ? available
    : tab === "fav"
      ? p.installed.filter((a) => p.favourites.some((k) => k.startsWith(`${a}:`)))
      : tab === "auto"
        ? []
        : [tab];

  useEffect(() => {
    for (const agent of needed) {
      if (p.unavailableReason(agent) !== null || asked.current.has(agent)) continue;
      asked.current.add(agent);
      setLoads((l) => ({ ...l, [agent]: { state: "loading" } }));
      p.loader.load(agent).then(
        (list) => mounted.current && setLoads((l) => ({ ...l, [agent]: { state: "ok", list: withDefaultEntry(agent, list) } })),
        (err) => mounted.current && setLoads((l) => ({ ...l, [agent]: { state: "error", text: describeFailure(err) } })),
      );
    }
  }, [needed.join(",")]); // eslint-disable-line react-hooks/exhaustive-deps -- asks when the needed agents change, not for a new array of the same

  useEffect(() => search.current?.focus(), [tab]);

  const listOf = (agent: AgentId) => {
    const load = loads[agent];
    return load?.state === "ok" ? load.list : [];
  };
  const { rows, hidden } = useMemo((): { rows: Row[]; hidden: number } => {
    if (searching) {
      const all = needed.flatMap((agent) =>
        listOf(agent).map((entry) => ({ agent, entry, id: entry.id, label: entry.label, desc: `${agentName(agent)} ${entry.desc}` })),
      );
      return { rows: rankModels(all, query, (r) => isFavourite(r.agent, r.entry)), hidden: 0 };
    }
    if (tab === "auto") return { rows: [], hidden: 0 };
    if (tab === "fav")
      return {
        rows: needed.flatMap((agent) => listOf(agent).filter((e) => isFavourite(agent, e)).map((entry) => ({ agent, entry }))),
        hidden: 0,
      };
    if (p.unavailableReason(tab) !== null) return { rows: [], hidden: 0 };
    const current = p.choice?.agent === tab ? p.choice.id : null;
    const shown = agentTabRows(listOf(tab), (e) => isFavourite(tab, e), current, expanded);
    return { rows: shown.rows.map((entry) => ({ agent: tab, entry })), hidden: shown.hidden };
  }, [searching, query, tab, loads, p.favourites, expanded, p.choice]); // eslint-disable-line react-hooks/exhaustive-deps -- the helpers it calls read only these

  function chooseTab(next: Tab) {
    setTab(next);
    setQuery("");
    setHighlight(0);
    setExpanded(false);
  }

  function pick(row: Row) {
    p.onPick({ agent: row.agent, id: row.entry.id });
    p.onClose();
  }

  // Keys handled here stop here: the window's own shortcuts use Ctrl with a digit too.
  function onKeyDown(e: KeyboardEvent<HTMLDivElement>) {
    if (e.key === "Escape") {
      e.preventDefault();
      e.stopPropagation();
      p.onClose();
      return;
    }
    if ((e.ctrlKey || e.metaKey) && /^[1-9]$/.test(e.key)) {
      const row = rows[Number(e.key) - 1];
      e.preventDefault();
      e.stopPropagation();
      if (row) pick(row);
    }
  }

  function onSearchKey(e: KeyboardEvent<HTMLInputElement>) {
    if (e.key === "ArrowDown" || e.key === "ArrowUp") {
      e.preventDefault();
      if (rows.length === 0) return;
      setHighlight((h) => (h + (e.key === "ArrowDown" ? 1 : rows.length - 1)) % rows.length);
    } else if (e.key === "Enter") {
      e.preventDefault();
      const row = rows[highlight];
      if (row) pick(row);
    }
  }

  const heading = tab === "fav" ? "Favoritos" : tab === "auto" ? "Quién responde" : agentName(tab);
  const reason = !searching && tab !== "fav" && tab !== "auto" ? p.unavailableReason(tab) : null;
  let empty: string | null = null;
  if (rows.length === 0 && tab !== "auto" && reason === null) {
    const error = needed.map((a) => loads[a]).find((l) => l?.state === "error");
    if (needed.some((a) => loads[a]?.state === "loading")) empty = "Cargando modelos…";
    else if (error?.state === "error") empty = `No se pudieron leer los modelos: ${error.text}`;
    else if (searching) empty = `Sin resultados para «${query}»`;
    else if (tab === "fav") empty = "Marca modelos con la estrella (★) para tenerlos aquí.";
    else empty = "Sin modelos";
  }

  return (
    <div className="composer-popup model-picker" role="dialog" aria-label="Quién responde" onKeyDown={onKeyDown}>
      <div className="model-picker-rail" role="tablist">
        <button type="button" role="tab" aria-selected={tab === "fav"} title="Favoritos" aria-label="Favoritos" onClick={() => chooseTab("fav")}>
          ★
        </button>
        <button type="button" role="tab" aria-selected={tab === "auto"} title="Automático" aria-label="Automático" onClick={() => chooseTab("auto")}>
          ✦
        </button>
        {p.installed.map((a) => (
          <button
            key={a}
            type="button"
            role="tab"
            aria-selected={tab === a}
            title={agentName(a)}
            aria-label={agentName(a)}
            style={p.unavailableReason(a) !== null ? { opacity: 0.45 } : undefined}
            onClick={() => chooseTab(a)}
          >
            {agentName(a).slice(0, 1)}
          </button>
        ))}
      </div>
      <div className="model-picker-main">
        <input
          ref={search}
          type="search"
          aria-label="Buscar modelos…"
          placeholder="Buscar modelos…"
          value={query}
          onChange={(e) => {
            setQuery(e.target.value);
            setHighlight(0);
          }}
          onKeyDown={onSearchKey}
        />
        {!searching ? <p className="card-title">{heading}</p> : null}
        {!searching && tab === "auto" ? (
          <button type="button" className="composer-choice" aria-pressed={p.choice === null} onClick={() => (p.onPick(null), p.onClose())}>
            <strong>Automático</strong> <span>El orquestador elige según la tarea</span>
          </button>
        ) : null}
        {reason !== null ? <p className="muted">{reason}</p> : null}
        {empty !== null ? <p className="muted">{empty}</p> : null}
        <ul className="model-picker-rows" role="listbox">
          {rows.map((row, i) => {
            const fav = isFavourite(row.agent, row.entry);
            const current = p.choice?.agent === row.agent && p.choice.id === row.entry.id;
            return (
              <li
                key={`${row.agent}:${row.entry.id}`}
                role="option"
                aria-selected={i === highlight}
                aria-current={current ? "true" : undefined}
                onMouseEnter={() => setHighlight(i)}
              >
                <button type="button" className="model-picker-row" onClick={() => pick(row)}>
                  <strong>{row.entry.label}</strong>
                  <span className="muted">
                    {agentName(row.agent)}
                    {row.entry.desc ? ` · ${row.entry.desc}` : ""}
                  </span>
                  {i < 9 ? <kbd>{p.mac ? `⌘${i + 1}` : `Ctrl+${i + 1}`}</kbd> : null}
                </button>
                <button
                  type="button"
                  className="btn btn-small btn-ghost"
                  title={fav ? "Quitar de favoritos" : "Marcar como favorito"}
                  aria-label={fav ? "Quitar de favoritos" : "Marcar como favorito"}
                  onClick={() => p.onFavourites(toggleFavourite(p.favourites, favouriteKey(row.agent, row.entry.id)))}
                >
                  {fav ? "★" : "☆"}
                </button>
              </li>
            );
          })}
        </ul>
        {hidden > 0 ? (
          <button type="button" className="link" onClick={() => setExpanded(true)}>
            Más modelos <span className="muted">{modelCountText(hidden)} ›</span>
          </button>
        ) : null}
      </div>
    </div>
  );
}

/** The route button's text for a choice. */
export function choiceText(choice: ModelChoice, known: (agent: AgentId) => ModelEntry[] | undefined): string {
  if (choice === null) return "Automático";
  if (choice.id === "") return agentName(choice.agent);
  const label = known(choice.agent)?.find((e) => e.id === choice.id)?.label ?? choice.id;
  return `${agentName(choice.agent)} · ${label}`;
}

export type ModelRouteSource = Pick<AgentModelPickerProps, "installed" | "unavailableReason" | "favourites" | "loader" | "onFavourites" | "mac">;

/** What the composer mounts for its route button: the button's text and the popup. */
export function agentModelRoute(source: ModelRouteSource): {
  text: (choice: ModelChoice) => string;
  render: (choice: ModelChoice, onPick: (choice: ModelChoice) => void, onClose: () => void) => ReactNode;
} {
  return {
    text: (choice) => choiceText(choice, source.loader.known),
    render: (choice, onPick, onClose) => <AgentModelPicker {...source} choice={choice} onPick={onPick} onClose={onClose} />,
  };
}
