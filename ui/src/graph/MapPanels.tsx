/** The panels around the map: the chosen node, the recent questions and the index with the map's switches. */
import type { ReactNode } from "react";
import { agentEntry, agentName, isAgentId } from "../base/agentCatalog";
import { clockTime, formatInteger, plural } from "../base/format";
import { translate } from "../base/i18n";
import type { GraphLogEntry } from "../orchestration/runs";
import {
  askText,
  cut,
  directRelations,
  FOLDERS_SHOWN,
  KIND_NAMES,
  place,
  RECENT_SHOWN,
  shortTokens,
  sortedGroups,
  timesAsked,
  type GraphOverview,
  type NodeDetail,
  type QueryResult,
} from "./codeMapModel";
import { NodeShape } from "./NodeLens";
import { Row } from "../base/SettingsRow";
import type { CodeMapScreenProps } from "./codeMapProps";

export function SidePanel(props: {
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

export function RecentQuestions({ log }: { log: GraphLogEntry[] }) {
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

export function IndexSection(props: CodeMapScreenProps & { overview: GraphOverview | null }) {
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
