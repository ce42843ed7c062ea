/**
 * "Buscar en tu historial": the account's messages, threads, decisions,
 * memory, private results and local proposals. Only the newest search can
 * show its answer; one for older text, another project, an earlier attempt
 * or another account is dropped. The frame re-creates the screen whenever
 * the account changes.
 */
import { Fragment, useEffect, useRef, useState, type KeyboardEvent } from "react";
import type { Identity } from "../base/identity";
import {
  HIT_KINDS,
  KIND_LABELS,
  MARK_CLOSE,
  MARK_OPEN,
  MAX_QUERY,
  MERGED_LIMIT,
  queryText,
  searchHistory,
  type HitKind,
  type LocalProposal,
  type Searchable,
  type SearchAnswer,
  type SearchHit,
  type SearchProject,
} from "../data/search";
import "./palette.css";

export interface SearchScreenProps {
  identity: Identity;
  /** Whether that account is still the current one. */
  isCurrent: (identity: Identity) => boolean;
  /** The data layer bound to the screen's account. */
  db: Searchable;
  projects: readonly SearchProject[];
  proposals: readonly LocalProposal[];
  /** Grows when search is asked for again while it shows: the field takes the focus. */
  focusSignal?: number;
  onOpen: (hit: SearchHit) => void;
  onBack: () => void;
}

type Result = { state: "idle" } | { state: "pending" } | { state: "error" } | ({ state: "done" } & SearchAnswer);

const DELAY_MS = 300;
const REDUCED_NOTE =
  "Búsqueda reducida: solo títulos de hilos, decisiones, memoria y propuestas locales. Los mensajes y resultados no están disponibles; el respaldo consulta hasta 20 filas por tabla.";
const SAMPLE_NOTE =
  "Los conteos corresponden a esta muestra, no al total del historial. Las propuestas se buscan por título, resumen y contenido ya disponible.";
const LIMIT_NOTE = "Se alcanzaron 40 resultados. Afina la consulta o elige un proyecto para buscar con más precisión.";

/** Whether a hit can be opened here, else why not. */
export function hitAccess(hit: SearchHit, projects: readonly SearchProject[]): true | "Otro equipo" | "Apertura no disponible" {
  const project = hit.projectId === null ? undefined : projects.find((p) => p.id === hit.projectId);
  if (hit.projectId === null && hit.kind === "propuesta") return true;
  if (hit.kind === "resultado" && project) return true;
  if (project?.here && (hit.kind === "decision" || hit.kind === "memoria" || hit.kind === "propuesta" || hit.threadId !== null)) return true;
  return project && !project.here ? "Otro equipo" : "Apertura no disponible";
}

/** The snippet with its marked stretches. */
function Marked({ text }: { text: string }) {
  const parts: Array<{ mark: boolean; text: string }> = [];
  let rest = text;
  while (rest !== "") {
    const open = rest.indexOf(MARK_OPEN);
    if (open < 0) {
      parts.push({ mark: false, text: rest });
      break;
    }
    if (open > 0) parts.push({ mark: false, text: rest.slice(0, open) });
    const close = rest.indexOf(MARK_CLOSE, open + 1);
    const end = close < 0 ? rest.length : close;
    parts.push({ mark: true, text: rest.slice(open + 1, end) });
    rest = close < 0 ? "" : rest.slice(close + 1);
  }
  return (
    <>
      {parts.map((p, i) => (
        <Fragment key={i}>{p.mark ? <mark>{p.text.replace(/[\uE000\uE001]/g, "")}</mark> : p.text.replace(/\uE001/g, "")}</Fragment>
      ))}
    </>
  );
}

export function SearchScreen(props: SearchScreenProps) {
  const { identity, projects } = props;
  const [text, setText] = useState("");
  const [projectId, setProjectId] = useState<string | null>(null);
  const [kind, setKind] = useState<HitKind | "all">("all");
  const [attempt, setAttempt] = useState(0);
  const [result, setResult] = useState<Result>({ state: "idle" });
  const field = useRef<HTMLInputElement>(null);
  const hitRefs = useRef<Array<HTMLButtonElement | null>>([]);
  const seq = useRef(0);
  const mounted = useRef(true);
  const latest = useRef(props);
  latest.current = props;

  const query = queryText(text);
  const current = props.isCurrent(identity);
  const projectMissing = projectId !== null && !projects.some((p) => p.id === projectId);

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  useEffect(() => {
    field.current?.focus();
  }, [props.focusSignal]);

  useEffect(() => {
    const mine = ++seq.current;
    if (query === "" || projectMissing || !current) {
      setResult({ state: "idle" });
      return;
    }
    setResult({ state: "pending" });
    const timer = setTimeout(() => {
      const { db, proposals, isCurrent } = latest.current;
      const accepted = () => mounted.current && seq.current === mine && isCurrent(identity);
      searchHistory(db, query, { projectId, proposals }).then(
        (answer) => accepted() && setResult({ state: "done", ...answer }),
        () => accepted() && setResult({ state: "error" }),
      );
    }, DELAY_MS);
    return () => clearTimeout(timer);
  }, [query, projectId, attempt, projectMissing, current, identity]);

  const all = result.state === "done" ? result.hits : [];
  const visible = kind === "all" ? all : all.filter((h) => h.kind === kind);
  const access = visible.map((h) => hitAccess(h, projects));
  const openable = visible.map((_, i) => i).filter((i) => access[i] === true);

  const status = !current
    ? "La cuenta cambió. Vuelve a abrir la búsqueda."
    : projectMissing
      ? "El proyecto seleccionado ya no está disponible. Elige otro proyecto."
      : query === ""
        ? "Escribe al menos 2 caracteres para buscar."
        : result.state === "pending" || result.state === "idle"
          ? "Buscando…"
          : result.state === "error"
            ? "No se pudo buscar. Puedes reintentar."
            : all.length > 0 && visible.length === 0
              ? "Sin resultados de este tipo."
              : all.length === 0
                ? "No se encontraron resultados."
                : `${visible.length} resultados visibles de ${all.length} en esta muestra.`;

  const focusHit = (from: number, step: 1 | -1) => {
    if (openable.length === 0) return;
    let next: number;
    if (from < 0) next = step === 1 ? openable[0]! : openable[openable.length - 1]!;
    else {
      const at = openable.indexOf(from);
      next = openable[(at + step + openable.length) % openable.length]!;
    }
    hitRefs.current[next]?.focus();
  };

  const onFieldKey = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.nativeEvent.isComposing) return;
    if (e.key === "ArrowDown" || e.key === "ArrowUp") {
      e.preventDefault();
      focusHit(-1, e.key === "ArrowDown" ? 1 : -1);
    } else if (e.key === "Escape") {
      e.preventDefault();
      e.stopPropagation();
      if (text !== "") setText("");
      else props.onBack();
    }
  };

  const onHitKey = (i: number) => (e: KeyboardEvent<HTMLButtonElement>) => {
    if (e.nativeEvent.isComposing) return;
    if (e.key === "ArrowDown" || e.key === "ArrowUp") {
      e.preventDefault();
      focusHit(i, e.key === "ArrowDown" ? 1 : -1);
    } else if (e.key === "Escape") {
      e.preventDefault();
      e.stopPropagation();
      field.current?.focus();
    }
  };

  const counts = (k: HitKind) => all.filter((h) => h.kind === k).length;
  const projectName = (h: SearchHit) =>
    h.projectId === null ? "Sin proyecto" : (projects.find((p) => p.id === h.projectId)?.name ?? "Proyecto no disponible");
  const valid = result.state === "done" && current && !projectMissing && query !== "";

  return (
    <section className="search-screen" aria-labelledby="search-title">
      <header className="search-top">
        <div>
          <h2 id="search-title" className="section-title">
            Buscar en tu historial
          </h2>
          <p className="muted">Busca mensajes, hilos, decisiones, memoria, resultados y propuestas.</p>
        </div>
        <button type="button" className="btn btn-ghost" onClick={props.onBack}>
          Volver
        </button>
      </header>
      <div className="search-head">
        <label className="field search-label">
          <span className="field-label">Buscar</span>
          <input
            ref={field}
            type="search"
            className="search-field"
            value={text}
            maxLength={MAX_QUERY}
            spellCheck={false}
            autoComplete="off"
            aria-describedby="search-help"
            onChange={(e) => setText(e.currentTarget.value)}
            onKeyDown={onFieldKey}
          />
        </label>
        <button
          type="button"
          className="btn"
          onClick={() => {
            setText("");
            field.current?.focus();
          }}
        >
          Limpiar
        </button>
        <label className="field">
          <span className="field-label">Proyecto</span>
          <select value={projectId ?? ""} onChange={(e) => setProjectId(e.currentTarget.value === "" ? null : e.currentTarget.value)}>
            <option value="">Todos los proyectos</option>
            {projects.map((p) => (
              <option key={p.id} value={p.id}>
                {p.here ? p.name : `${p.name} · Otro equipo`}
              </option>
            ))}
            {projectMissing ? <option value={projectId!}>Proyecto no disponible</option> : null}
          </select>
        </label>
      </div>
      <p id="search-help" className="settings-note">
        De 2 a 200 caracteres. Usa ↑ y ↓ para recorrer los resultados y Enter para abrir. Escape limpia el campo; si está vacío, vuelve.
      </p>

      <div className="chips" role="group" aria-label="Filtrar resultados por tipo">
        <button type="button" className="chip" aria-pressed={kind === "all"} onClick={() => setKind("all")}>
          Todo ({all.length})
        </button>
        {HIT_KINDS.map((k) => (
          <button key={k} type="button" className="chip" aria-pressed={kind === k} onClick={() => setKind(k)}>
            {KIND_LABELS[k]} ({counts(k)})
          </button>
        ))}
      </div>

      <p className="search-status" role="status">
        {status}
        {result.state === "error" && current && !projectMissing && query !== "" ? (
          <>
            {" "}
            <button type="button" className="link-btn" onClick={() => setAttempt((a) => a + 1)}>
              Reintentar
            </button>
          </>
        ) : null}
      </p>
      {valid && result.reduced ? <p className="note">{REDUCED_NOTE}</p> : null}
      {valid ? <p className="settings-note">{SAMPLE_NOTE}</p> : null}
      {valid && all.length === MERGED_LIMIT ? <p className="settings-note">{LIMIT_NOTE}</p> : null}

      {valid ? (
        <ul className="search-hits" aria-label="Resultados de búsqueda">
          {visible.map((h, i) => {
            const can = access[i];
            return (
              <li key={`${h.kind}:${h.id}`}>
                <button
                  ref={(el) => {
                    hitRefs.current[i] = el;
                  }}
                  type="button"
                  className="search-hit"
                  disabled={can !== true}
                  onClick={() => can === true && props.onOpen(h)}
                  onKeyDown={onHitKey(i)}
                >
                  <span className="search-hit-meta muted">
                    {KIND_LABELS[h.kind]} · {projectName(h)} · {h.createdAt.slice(0, 10)}
                    {can !== true ? <span className="pill">{can}</span> : null}
                  </span>
                  <span className="search-hit-title">{h.title || KIND_LABELS[h.kind]}</span>
                  <span className="search-hit-snippet">
                    <Marked text={h.snippet} />
                  </span>
                </button>
              </li>
            );
          })}
        </ul>
      ) : null}
    </section>
  );
}
