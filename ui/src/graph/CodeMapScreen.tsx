/**
 * "Mapa de código": the project's map with its build, a question field, the
 * neighbourhood lens or the module map, the chosen node's panel, the log of
 * questions with what they saved, and the map's switches.
 */
import { useCallback, useEffect, useRef, useState } from "react";
import { describeAttempt } from "../base/errors";
import { formatDateTime } from "../base/format";
import { translate } from "../base/i18n";
import { appendGraphLog, GRAPH_LOG_EVENT, readGraphLog, type GraphLogEntry } from "../orchestration/runs";
import {
  BREADCRUMB_KEPT,
  moduleColours,
  pinText,
  type GraphOverview,
  type GraphStatus,
  type NodeDetail,
  type NodeSummary,
  type Period,
  type QueryResult,
  type RelationSwitch,
} from "./codeMapModel";
import { graphify, graphifyStateText, useGraphifyState, type GraphifyStore } from "./graphifyPreparation";
import "./graph.css";
import type { CodeMapProject, CodeMapScreenProps, Crumb, View } from "./codeMapProps";
import { MapBody } from "./MapBody";

export function CodeMapScreen(props: CodeMapScreenProps) {
  const { project } = props;
  if (!project) {
    return (
      <div className="graph-screen">
        <p className="muted graph-empty">Elige o agrega un proyecto en la barra lateral.</p>
      </div>
    );
  }
  return <ProjectMap key={project.path} {...props} project={project} store={props.store ?? graphify} />;
}

function ProjectMap(props: CodeMapScreenProps & { project: CodeMapProject; store: GraphifyStore }) {
  const { project, store } = props;
  const dir = project.path;
  const commands = store.commands;
  const prep = useGraphifyState(store);

  const [status, setStatus] = useState<GraphStatus | null>(null);
  const [overview, setOverview] = useState<GraphOverview | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [selected, setSelected] = useState<string | null>(null);
  const [crumbs, setCrumbs] = useState<Crumb[]>([]);
  const [detail, setDetail] = useState<NodeDetail | null>(null);
  const [result, setResult] = useState<QueryResult | null>(null);
  const [building, setBuilding] = useState(false);
  const [question, setQuestion] = useState("");
  const [asking, setAsking] = useState(false);
  const [view, setView] = useState<View>("lens");
  const [off, setOff] = useState<ReadonlySet<RelationSwitch>>(() => new Set());
  const [period, setPeriod] = useState<Period>("today");
  const [log, setLog] = useState<GraphLogEntry[]>(() => readGraphLog(project.id));
  const [pinned, setPinned] = useState<ReadonlySet<string>>(() => new Set());

  // The screen's answers belong to this folder: the component is keyed by it and drops them once gone.
  const live = useRef(true);
  useEffect(() => {
    live.current = true;
    return () => {
      live.current = false;
    };
  }, []);
  const selectedRef = useRef<string | null>(null);
  selectedRef.current = selected;
  const statusRef = useRef<GraphStatus | null>(null);
  statusRef.current = status;

  const load = useCallback(async () => {
    setError(null);
    const found = await commands.call("graph_status", { dir }).catch(() => null);
    if (!live.current) return;
    setStatus(found);
    if (!found?.exists) {
      setOverview(null);
      setDetail(null);
      return;
    }
    let answers: [GraphOverview | null, NodeSummary[]];
    try {
      answers = await Promise.all([commands.call("graph_overview", { dir }), commands.call("graph_search", { dir, text: "", limit: 1 })]);
    } catch (err) {
      if (!live.current) return;
      setError(describeAttempt("No se pudo abrir el mapa de código", err));
      setOverview(null);
      return;
    }
    if (!live.current) return;
    setOverview(answers[0]);
    const first = answers[1][0];
    if (selectedRef.current === null && first) setSelected(first.id);
  }, [commands, dir]);

  useEffect(() => {
    void load();
  }, [load]);

  // The tool became ready while the map's status said it was missing: look again.
  useEffect(() => {
    if (prep.kind === "ready" && statusRef.current && !statusRef.current.available) void load();
  }, [prep.kind, load]);

  const fetchDetail = useCallback(
    async (id: string): Promise<boolean> => {
      try {
        const found = await commands.call("graph_node", { dir, id });
        if (live.current && selectedRef.current === id) setDetail(found);
        return true;
      } catch (err) {
        if (live.current && selectedRef.current === id) setError(describeAttempt("No se pudo leer este elemento del mapa", err));
        return false;
      }
    },
    [commands, dir],
  );

  useEffect(() => {
    if (selected !== null) void fetchDetail(selected);
  }, [selected, fetchDetail]);

  useEffect(() => {
    const reread = () => setLog(readGraphLog(project.id));
    reread();
    window.addEventListener(GRAPH_LOG_EVENT, reread);
    return () => window.removeEventListener(GRAPH_LOG_EVENT, reread);
  }, [project.id]);

  const pick = (node: NodeSummary) => {
    const current = selectedRef.current;
    if (node.id === current) return;
    if (current !== null) {
      const label = detail && detail.node.id === current ? detail.node.label : current;
      setCrumbs((prev) => [...prev.slice(-BREADCRUMB_KEPT), { id: current, label }]);
    }
    selectedRef.current = node.id;
    setSelected(node.id);
  };

  const back = () => {
    const last = crumbs[crumbs.length - 1];
    if (!last) return;
    setCrumbs(crumbs.slice(0, -1));
    selectedRef.current = last.id;
    setSelected(last.id);
  };

  const rebuild = async () => {
    setBuilding(true);
    let record: GraphStatus | null;
    try {
      record = await commands.call("graph_refresh", { dir });
    } catch {
      if (live.current) setBuilding(false);
      return;
    }
    if (!live.current) return;
    setStatus(record);
    await load();
    if (!live.current) return;
    if (record?.error) setError(describeAttempt("No se pudo actualizar el mapa de código", record.error));
    const id = selectedRef.current;
    if (id !== null && !(await fetchDetail(id)) && live.current) {
      selectedRef.current = null;
      setSelected(null);
      setDetail(null);
    }
    if (live.current) setBuilding(false);
  };

  const ask = async () => {
    const q = question.trim();
    if (!q || asking) return;
    setAsking(true);
    setError(null);
    try {
      const answer = await commands.call("graph_query", { dir, question: q, budget: 1500 });
      if (!live.current || !answer) return;
      setResult(answer);
      appendGraphLog(project.id, [
        { q, agent: null, tool: "consulta", tokens: answer.tokens, rawTokens: answer.rawTokens, files: answer.files, nodes: answer.nodes.map((n) => n.label), at: Date.now() },
      ]);
      const first = answer.nodes[0];
      if (first) pick(first);
      setView("lens");
    } catch (err) {
      if (live.current) setError(describeAttempt("No se pudo responder con el mapa de código", err));
    } finally {
      if (live.current) setAsking(false);
    }
  };

  const prepare = () => {
    void store.prepareGraphify().then(
      (ok) => {
        if (ok && live.current) void load();
      },
      () => undefined,
    );
  };

  const colourOf = moduleColours(overview);
  const available = status?.available === true;
  const exists = status?.exists === true;

  let headerText = "Sin mapa";
  if (building) headerText = "Indexando…";
  else if (status?.updated != null) headerText = `Actualizado ${formatDateTime(status.updated, { dateStyle: "short", timeStyle: "short" })}`;
  else if (status && !available) headerText = prep.kind === "error" ? "graphify no se pudo preparar" : "Preparando graphify…";
  const dot = building ? "var(--info)" : exists ? "var(--ok)" : "var(--text-muted)";

  const body = () => {
    if (status === null) return <p className="muted graph-empty">Revisando el mapa…</p>;
    if (!exists) {
      return (
        <div className="graph-empty">
          <p>Este proyecto todavía no tiene mapa.</p>
          {available ? (
            <p className="muted">Créalo con «Crear el mapa» y reindéxalo cuando cambie el código. Es local: analiza el código sin IA ni tokens.</p>
          ) : (
            <>
              <p className="muted">{graphifyStateText(prep)}</p>
              {prep.kind !== "installing" ? (
                <button type="button" className="btn" onClick={prepare}>
                  {prep.kind === "error" ? translate("common.reintentar") : "Preparar ahora"}
                </button>
              ) : null}
            </>
          )}
        </div>
      );
    }
    return (
      <MapBody
        {...props}
        status={status}
        overview={overview}
        detail={detail}
        result={result}
        log={log}
        period={period}
        onPeriod={setPeriod}
        question={question}
        onQuestion={setQuestion}
        asking={asking}
        onAskMap={() => void ask()}
        view={view}
        onView={setView}
        off={off}
        onSwitch={(s) =>
          setOff((prev) => {
            const next = new Set(prev);
            if (!next.delete(s)) next.add(s);
            return next;
          })
        }
        colourOf={colourOf}
        onPick={pick}
        crumb={crumbs[crumbs.length - 1] ?? null}
        onBack={back}
        pinned={detail !== null && pinned.has(detail.node.id)}
        onPinNode={(d) => {
          props.onPin(pinText(d));
          setPinned((prev) => new Set(prev).add(d.node.id));
        }}
        commands={commands}
      />
    );
  };

  return (
    <div className="graph-screen">
      <header className="graph-header">
        <div>
          <h2 className="section-title">Mapa de código</h2>
          <p className="muted graph-subtitle">Un grafo de archivos, funciones y clases del proyecto. Los agentes lo consultan en lugar de leer archivos completos.</p>
        </div>
        <div className="graph-header-status">
          <span className="graph-dot" style={{ background: dot }} aria-hidden="true" />
          <span data-testid="graph-header-status">{headerText}</span>
          <button type="button" className="btn" disabled={building || !available} onClick={() => void rebuild()}>
            {building ? "Indexando…" : exists ? "Reindexar" : "Crear el mapa"}
          </button>
        </div>
      </header>
      {building ? <div className="progress graph-progress" role="progressbar" aria-label="Indexando" /> : null}
      {error ? (
        <p className="card-error" role="alert">
          {error}
        </p>
      ) : null}
      {body()}
    </div>
  );
}
