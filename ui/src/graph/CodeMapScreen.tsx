/**
 * "Mapa de código": the project's map with its build, a question field, the
 * neighbourhood lens or the module map, the chosen node's panel, the log of
 * questions with what they saved, and the map's switches.
 */
import { useCallback, useEffect, useRef, useState, type ReactNode } from "react";
import { agentEntry, agentName, isAgentId } from "../base/agentCatalog";
import { describeAttempt } from "../base/errors";
import { clockTime, formatDateTime, formatInteger, plural } from "../base/format";
import { translate } from "../base/i18n";
import { appendGraphLog, GRAPH_LOG_EVENT, readGraphLog, type GraphLogEntry } from "../orchestration/runs";
import {
  askText,
  askersText,
  BREADCRUMB_KEPT,
  BREADCRUMB_LABEL,
  cut,
  directRelations,
  FOLDERS_SHOWN,
  KIND_NAMES,
  logStats,
  moduleColours,
  PERIODS,
  pinText,
  place,
  RECENT_SHOWN,
  RELATION_SWITCHES,
  savingText,
  shortTokens,
  sortedGroups,
  timesAsked,
  type GraphOverview,
  type GraphStatus,
  type NodeDetail,
  type NodeSummary,
  type Period,
  type QueryResult,
  type RelationSwitch,
} from "./codeMapModel";
import { graphify, graphifyStateText, useGraphifyState, type GraphifyStore } from "./graphifyPreparation";
import { ModuleMap } from "./ModuleMap";
import { NodeLens, NodeShape } from "./NodeLens";
import { Row } from "../base/SettingsRow";
import "./graph.css";

export interface CodeMapProject {
  id: string;
  name: string;
  path: string;
}

export interface CodeMapScreenProps {
  project: CodeMapProject | null;
  enabled: boolean;
  graphFirst: boolean;
  onToggleEnabled(on: boolean): void;
  onToggleGraphFirst(on: boolean): void;
  onPin(text: string): void;
  onAsk(text: string): void;
  /** The preparation store and its calls; the page's own unless a test gives another. */
  store?: GraphifyStore;
}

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

interface Crumb {
  id: string;
  label: string;
}

type View = "lens" | "modules";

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

function MapBody(
  props: CodeMapScreenProps & {
    project: CodeMapProject;
    status: GraphStatus;
    overview: GraphOverview | null;
    detail: NodeDetail | null;
    result: QueryResult | null;
    log: GraphLogEntry[];
    period: Period;
    onPeriod(p: Period): void;
    question: string;
    onQuestion(q: string): void;
    asking: boolean;
    onAskMap(): void;
    view: View;
    onView(v: View): void;
    off: ReadonlySet<RelationSwitch>;
    onSwitch(s: RelationSwitch): void;
    colourOf(module: string): string;
    onPick(node: NodeSummary): void;
    crumb: Crumb | null;
    onBack(): void;
    pinned: boolean;
    onPinNode(detail: NodeDetail): void;
    commands: GraphifyStore["commands"];
  },
) {
  const { status, overview, detail, log, period } = props;
  const stats = logStats(log, period, new Date());
  const phrase = PERIODS.find((p) => p.id === period)!.phrase;
  const nodes = overview?.nodes ?? status.nodes ?? 0;
  const files = overview?.files ?? status.files ?? 0;
  return (
    <>
      <div className="segmented graph-periods" role="group" aria-label="Periodo">
        {PERIODS.map((p) => (
          <button key={p.id} type="button" aria-pressed={period === p.id} className="segmented-item" onClick={() => props.onPeriod(p.id)}>
            {p.button}
          </button>
        ))}
      </div>
      <div className="graph-stats">
        <Stat label={`Consultas ${phrase}`} value={formatInteger(stats.questions)} below={askersText(stats.askers)} />
        <Stat label={`Tokens devueltos ${phrase}`} value={shortTokens(stats.tokens)} below={`≈ ${shortTokens(stats.rawTokens)} leyendo esos archivos`} />
        <Stat label="Ahorro estimado" value={savingText(stats.tokens, stats.rawTokens)} below="" />
        <Stat
          label="Grafo"
          value={`${formatInteger(nodes)} nodos`}
          below={`${formatInteger(overview?.edges ?? 0)} relaciones · ${formatInteger(files)} archivos`}
        />
      </div>
      <div className="graph-main">
        <section className="card graph-card">
          <form
            className="graph-ask"
            onSubmit={(e) => {
              e.preventDefault();
              props.onAskMap();
            }}
          >
            <input
              className="settings-input"
              aria-label="Pregunta al mapa"
              placeholder="Pregunta al mapa: ¿quién llama a getSessionCustomerAccessToken?"
              value={props.question}
              onChange={(e) => props.onQuestion(e.target.value)}
            />
            <button type="submit" className="btn btn-primary" disabled={!props.question.trim() || props.asking}>
              {props.asking ? "…" : "Consultar"}
            </button>
          </form>
          <div className="segmented graph-views" role="group" aria-label="Vista">
            <button type="button" aria-pressed={props.view === "lens"} className="segmented-item" onClick={() => props.onView("lens")}>
              Vecindario
            </button>
            <button type="button" aria-pressed={props.view === "modules"} className="segmented-item" onClick={() => props.onView("modules")}>
              Módulos
            </button>
          </div>
          {props.view === "lens" ? (
            <>
              <div className="graph-switches" role="group" aria-label="Relaciones">
                {RELATION_SWITCHES.map(([id, label]) => (
                  <label key={id} className="graph-switch">
                    <input type="checkbox" role="switch" checked={!props.off.has(id)} onChange={() => props.onSwitch(id)} /> {label}
                  </label>
                ))}
              </div>
              {detail ? <NodeLens detail={detail} off={props.off} colourOf={props.colourOf} onPick={props.onPick} /> : <p className="muted">{translate("common.cargando")}</p>}
              <p className="graph-footer muted">
                {props.crumb ? (
                  <button type="button" className="btn btn-small" onClick={props.onBack}>
                    {`← ${cut(props.crumb.label, BREADCRUMB_LABEL)}`}
                  </button>
                ) : null}{" "}
                Clic en un nodo para centrarlo. Los grupos de más de {5} se agrupan.
              </p>
            </>
          ) : (
            <>
              <ModuleMap
                dir={props.project.path}
                commands={props.commands}
                colourOf={props.colourOf}
                onOpen={(n) => {
                  props.onPick(n);
                  props.onView("lens");
                }}
              />
              <p className="graph-footer muted">El grosor de cada línea indica cuántas relaciones hay entre módulos. Clic en un módulo para ver su archivo principal.</p>
            </>
          )}
        </section>
        <SidePanel {...props} entries={stats.entries} />
      </div>
      <RecentQuestions log={log} />
      <IndexSection {...props} />
    </>
  );
}

function Stat({ label, value, below }: { label: string; value: string; below: string }) {
  return (
    <div className="card graph-stat">
      <p className="graph-stat-label muted">{label}</p>
      <p className="graph-stat-value">{value}</p>
      <p className="graph-stat-below muted">{below}</p>
    </div>
  );
}

function SidePanel(props: {
  detail: NodeDetail | null;
  result: QueryResult | null;
  entries: GraphLogEntry[];
  colourOf(module: string): string;
  pinned: boolean;
  onPinNode(detail: NodeDetail): void;
  onAsk(text: string): void;
}) {
  const { detail, result } = props;
  return (
    <aside className="card graph-side" aria-label="Nodo elegido">
      {result ? (
        <div className="graph-result">
          <p className="card-subtitle">Resultado de la consulta</p>
          <p className="muted">
            {`Se enviaron ${result.nodes.length} nodos como contexto${result.files !== 0 ? `, de ${result.files} archivos` : ""}.`}
          </p>
          <p className="muted">
            {`${shortTokens(result.tokens)} tokens`}
            {result.rawTokens > 0 ? ` en lugar de ≈${shortTokens(result.rawTokens)} leyendo esos archivos` : ""}
          </p>
        </div>
      ) : null}
      {detail ? <NodePanel {...props} detail={detail} /> : <p className="muted">{translate("common.cargando")}</p>}
    </aside>
  );
}

function NodePanel(props: {
  detail: NodeDetail;
  entries: GraphLogEntry[];
  colourOf(module: string): string;
  pinned: boolean;
  onPinNode(detail: NodeDetail): void;
  onAsk(text: string): void;
}) {
  const { detail } = props;
  const node = detail.node;
  const times = timesAsked(props.entries, node.label);
  return (
    <div className="graph-node">
      <p className="muted">
        <NodeShape node={node} colour={props.colourOf(node.cluster)} /> {`${KIND_NAMES[node.kind]} · ${node.cluster}`}
      </p>
      <p className="graph-node-label" data-testid="graph-node-label">
        {node.label}
      </p>
      <p className="mono graph-node-place">{place(node)}</p>
      <p className="muted">{`${directRelations(detail)} relaciones directas · ${node.degree} sin contar lo que contiene`}</p>
      <ul className="graph-node-groups">
        {sortedGroups(detail).map((g) => (
          <li key={`${g.outgoing ? "out" : "in"}\u0000${g.label}`}>
            <span>{g.label}</span> <span className="muted">{g.total}</span>
          </li>
        ))}
      </ul>
      <p className="graph-node-asked">
        <span className="muted">Consultado hoy</span> <span>{`${times} ${plural(times, "vez", "veces")}`}</span>
      </p>
      <div className="graph-node-actions">
        <button type="button" className="btn btn-small" disabled={props.pinned} onClick={() => props.onPinNode(detail)}>
          {props.pinned ? "Fijado en memoria ✓" : "Fijar en memoria"}
        </button>
        <button type="button" className="btn btn-small" onClick={() => props.onAsk(askText(node))}>
          Preguntar en el chat
        </button>
      </div>
    </div>
  );
}

function RecentQuestions({ log }: { log: GraphLogEntry[] }) {
  return (
    <section className="card graph-recent" aria-label="Consultas recientes">
      <p className="card-title">Consultas recientes</p>
      {log.length === 0 ? (
        <p className="muted">Aún no hay consultas. Las de Claude y Codex aparecen aquí cuando usan el mapa en una petición.</p>
      ) : (
        <ul className="graph-recent-list">
          {log.slice(0, RECENT_SHOWN).map((e, i) => {
            const colour = e.agent && isAgentId(e.agent) ? agentEntry(e.agent).color : "var(--text)";
            const who = e.agent === null ? "Tú" : agentName(e.agent);
            const what = e.tool === "consulta" ? `${e.nodes.length} nodos` : e.tool;
            return (
              <li key={`${e.at}\u0000${i}`} className="graph-recent-entry">
                <span className="graph-dot" style={{ background: colour }} aria-hidden="true" />
                <span className="graph-recent-q" title={e.q}>
                  {cut(e.q, 140)}
                </span>
                <span className="muted">{`${shortTokens(e.tokens)} tk`}</span>
                <span className="muted graph-recent-meta">{`${who} · ${what} · ${clockTime(e.at)}`}</span>
                {e.rawTokens > e.tokens ? <span className="graph-recent-saved">{`−${shortTokens(e.rawTokens - e.tokens)}`}</span> : null}
              </li>
            );
          })}
        </ul>
      )}
    </section>
  );
}

function IndexRow({ label, description, children }: { label: string; description: string; children: ReactNode }) {
  return (
    <Row label={label} description={description}>
      <div className="graph-index-control">{children}</div>
    </Row>
  );
}

function IndexSection(props: CodeMapScreenProps & { overview: GraphOverview | null }) {
  const folders = (props.overview?.clusters ?? []).slice(0, FOLDERS_SHOWN).map(([name]) => `${name}/**`);
  return (
    <section className="card graph-index" aria-label="Índice">
      <p className="card-title">Índice</p>
      <IndexRow label="Carpetas incluidas" description="Los módulos con más nodos.">
        {folders.map((f) => (
          <code key={f} className="graph-folder">
            {f}
          </code>
        ))}
      </IndexRow>
      <IndexRow label="Excluidas" description="Lo que ignora el .gitignore del proyecto (node_modules, compilados…).">
        <code>.gitignore</code>
      </IndexRow>
      <IndexRow label="Análisis de código" description="Árbol sintáctico local: sin tokens y sin enviar código fuera del equipo.">
        <span>{`Local · ${formatInteger(props.overview?.files ?? 0)} archivos`}</span>
      </IndexRow>
      <IndexRow label="Capa semántica de documentos" description="Ligar PDFs, Markdown y decisiones con el código necesita IA con API key; Savrun solo usa suscripciones.">
        <span className="pill">No disponible</span>
      </IndexRow>
      <IndexRow label="Usar el mapa en cada petición" description="Los agentes reciben el mapa existente; reindexar es manual («Reindexar»).">
        <input type="checkbox" role="switch" aria-label="Usar el mapa en cada petición" checked={props.enabled} onChange={(e) => props.onToggleEnabled(e.currentTarget.checked)} />
      </IndexRow>
      <IndexRow label="Consultar el mapa antes de leer archivos" description="Claude y Codex reciben sus herramientas y abren un archivo completo solo si el grafo no basta.">
        <input
          type="checkbox"
          role="switch"
          aria-label="Consultar el mapa antes de leer archivos"
          checked={props.graphFirst}
          onChange={(e) => props.onToggleGraphFirst(e.currentTarget.checked)}
        />
      </IndexRow>
    </section>
  );
}
