/** The map of a built project: the period's figures, the question field, the lens or the module map, and the panels beside and below. */
import { formatInteger } from "../base/format";
import { translate } from "../base/i18n";
import type { GraphLogEntry } from "../orchestration/runs";
import {
  askersText,
  BREADCRUMB_LABEL,
  cut,
  logStats,
  PERIODS,
  RELATION_SWITCHES,
  savingText,
  shortTokens,
  type GraphOverview,
  type GraphStatus,
  type NodeDetail,
  type NodeSummary,
  type Period,
  type QueryResult,
  type RelationSwitch,
} from "./codeMapModel";
import type { GraphifyStore } from "./graphifyPreparation";
import { ModuleMap } from "./ModuleMap";
import { NodeLens } from "./NodeLens";
import type { CodeMapProject, CodeMapScreenProps, Crumb, View } from "./codeMapProps";
import { IndexSection, RecentQuestions, SidePanel } from "./MapPanels";

export function MapBody(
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
