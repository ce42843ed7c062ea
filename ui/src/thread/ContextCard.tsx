/**
 * Two cards of the thread's side panel: the project's set-up state with its
 * action, and "Contexto", the shared context every agent receives measured
 * against the limit, its parts, and the decisions and memory it carries.
 */
import { isPlainObject } from "../base/values";
import type { ContextRow } from "../orchestration/context";
import { compressionText, contextPercent } from "./threadRules";

export type SetupState = "general" | "own" | "none";

const SETUP_TEXT: Record<SetupState, { label: string; action: string }> = {
  general: { label: "Configuración general", action: "Personalizar" },
  own: { label: "Configuración propia", action: "Ajustes" },
  none: { label: "Sin configurar", action: "Configurar" },
};

/** The project's own set-up wins; without one the general set-up, when there is one, serves it. */
export function setupStateOf(projectSetup: unknown, globalSetup: unknown): SetupState {
  if (isPlainObject(projectSetup) && projectSetup.aplicado === true && projectSetup.general !== true) return "own";
  if (isPlainObject(globalSetup) && globalSetup.aplicado === true) return "general";
  return isPlainObject(projectSetup) && projectSetup.aplicado === true ? "general" : "none";
}

export function ProjectSetupLine({ state, onAction }: { state: SetupState; onAction: (state: SetupState) => void }) {
  const text = SETUP_TEXT[state];
  return (
    <p className="project-setup-line">
      <span className="muted">{text.label}</span>{" "}
      <button type="button" className="btn btn-small btn-ghost" onClick={() => onAction(state)}>
        {text.action}
      </button>
    </p>
  );
}

export interface ContextCardProps {
  rows: readonly ContextRow[];
  /** The shared context's tokens, as every agent's prompt carries it (its headings too). */
  tokens: number;
  limit: number;
  compressAt: number;
  /** All memory items together take more than half the limit. */
  memoryOverHalf: boolean;
  decisions: ReadonlyArray<{ code: string; title: string }>;
  memoryCount: number;
  detailOpen: boolean;
  onDetail(open: boolean): void;
  onOpenDecisions(): void;
  onOpenMemory(): void;
}

export function ContextCard(p: ContextCardProps) {
  const used = p.tokens;
  const pct = contextPercent(used, p.limit);
  const share = (tokens: number) => (p.limit > 0 ? Math.min(100, (tokens / p.limit) * 100) : 0);
  const free = Math.max(0, p.limit - used);
  return (
    <section className="card side-card context-card" aria-label="Contexto">
      <p className="card-title">
        Contexto <span className="muted">{pct} %</span>
      </p>
      <p className="muted">
        {used} / {p.limit}
      </p>
      <p className="muted">{compressionText(pct, p.compressAt)}</p>
      <div className="context-bar" role="img" aria-label={`${pct} % del límite`}>
        {p.rows.map((r) => (
          <span key={r.key} className={`context-bar-part context-${r.key}`} style={{ width: `${share(r.tokens)}%` }} title={`${r.label} · ${r.tokens}`} />
        ))}
      </div>
      {p.memoryOverHalf ? <p className="card-warning">La memoria pasa de la mitad del límite: se envía lo fijado y lo más reciente.</p> : null}
      <button type="button" className="btn btn-small btn-ghost" aria-expanded={p.detailOpen} onClick={() => p.onDetail(!p.detailOpen)}>
        {p.detailOpen ? "Ocultar desglose" : "Ver desglose"}
      </button>
      {p.detailOpen ? (
        <table className="context-rows">
          <tbody>
            {p.rows.map((r) => (
              <tr key={r.key}>
                <td>{r.label}</td>
                <td>{r.tokens}</td>
                <td>{Math.round(share(r.tokens))} %</td>
              </tr>
            ))}
            <tr>
              <td>Libre</td>
              <td>{free}</td>
              <td>{Math.round(share(free))} %</td>
            </tr>
          </tbody>
        </table>
      ) : null}
      <div className="context-sub">
        <p className="card-title">
          Decisiones vigentes <span className="muted">{p.decisions.length}</span>
        </p>
        {p.decisions.length === 0 ? (
          <p className="muted">Ninguna todavía.</p>
        ) : (
          <ul>
            {p.decisions.slice(0, 3).map((d) => (
              <li key={d.code}>
                <strong>{d.code}</strong> {d.title}
              </li>
            ))}
          </ul>
        )}
        <button type="button" className="btn btn-small btn-ghost" onClick={p.onOpenDecisions}>
          Ver registro
        </button>
      </div>
      <div className="context-sub">
        <p className="card-title">
          Memoria <span className="muted">{p.memoryCount}</span>
        </p>
        <p className="muted">Cada agente que entra al hilo recibe esto antes de actuar.</p>
        <button type="button" className="btn btn-small btn-ghost" onClick={p.onOpenMemory}>
          Abrir memoria
        </button>
      </div>
    </section>
  );
}
