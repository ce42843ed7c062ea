/** "Relevo necesario": who continues a subtask its agent could not finish. */
import { useState } from "react";
import { AGENT_CATALOG, agentName, type AgentId, type TerminalLevel } from "../base/agentCatalog";
import type { ThreadWork } from "./work";

/** The failure label of a run without a signed-in session. */
const NO_SESSION = "sin sesión iniciada";
const TERMINAL_NOTE: Partial<Record<TerminalLevel, string>> = { project: " Puede compilar y probar.", network: " Puede usar la terminal con red y SSH." };

export function HandoffDialog({
  ask,
  onAnswer,
  onConnect,
  levelOf,
}: {
  ask: ThreadWork["state"]["handoffs"][number];
  onAnswer: (agent: AgentId | null, auto: boolean) => void;
  onConnect?: (agent: AgentId) => void;
  levelOf: (agent: AgentId) => TerminalLevel;
}) {
  const q = ask.question;
  const [chosen, setChosen] = useState<AgentId | null>(q.candidates[0] ?? null);
  const [auto, setAuto] = useState(false);
  const name = agentName(q.from);
  return (
    <div className="modal-backdrop">
      <div className="card modal" role="dialog" aria-label="Relevo necesario">
        <p className="card-title">Relevo necesario</p>
        <p>{name} no pudo continuar</p>
        <p>
          Motivo: {q.reason}. La subtarea «{q.subtaskTitle}» quedó interrumpida. ¿Quién continúa?
        </p>
        {q.reason === NO_SESSION && onConnect ? (
          <p>
            <button type="button" className="btn btn-small" onClick={() => onConnect(q.from)}>
              Conectar {name}
            </button>{" "}
            <span className="muted">Inicia sesión y luego elige «Esperar» para reintentar con él.</span>
          </p>
        ) : null}
        {q.candidates.map((c, i) => {
          const entry = AGENT_CATALOG.find((e) => e.id === c);
          return (
            <label key={c} className="composer-choice">
              <input type="radio" name="relevo" checked={chosen === c} onChange={() => setChosen(c)} /> {agentName(c)}
              {i === 0 ? <span className="pill">Sugerido</span> : null}
              <span className="muted">
                {entry?.cost === 0 ? "local · sin costo" : "suscripción"}
                {entry?.role ? ` · ${entry.role}` : ""}
                {TERMINAL_NOTE[levelOf(c)] ?? ""}
              </span>
            </label>
          );
        })}
        {q.transfer.length > 0 ? (
          <div>
            <p className="muted">Se transfiere</p>
            <ul>
              {q.transfer.map((x, i) => (
                <li key={i}>{x}</li>
              ))}
            </ul>
          </div>
        ) : null}
        <label>
          <input type="checkbox" checked={auto} onChange={(e) => setAuto(e.target.checked)} /> Relevar automáticamente la próxima vez
        </label>
        <div className="card-actions">
          <button type="button" className="btn btn-small btn-ghost" onClick={() => onAnswer(null, false)}>
            Esperar a {name}
          </button>
          <button type="button" className="btn btn-small btn-primary" disabled={!chosen} onClick={() => onAnswer(chosen, auto)}>
            Continuar con {chosen ? agentName(chosen) : ""}
          </button>
        </div>
      </div>
    </div>
  );
}
