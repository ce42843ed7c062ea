/**
 * The small floating card that follows the agents' preparation once the
 * user left the set-up screen.
 */
import "./setup.css";
import { useState } from "react";
import { cardRowState, cardView, itemName } from "./setupItems";
import type { SetupView } from "./FirstRunScreens";

export interface SetupCardProps {
  view: SetupView;
  onClose: () => void;
  /** "No volver a mostrar". */
  onNeverShow: () => void;
  /** "Ver mi equipo", "Revisar" or "Ver detalles": back to the set-up flow. */
  onDetails: () => void;
}

export function SetupCard({ view, onClose, onNeverShow, onDetails }: SetupCardProps) {
  const [minimized, setMinimized] = useState(false);
  const card = cardView(view.items, view.summary);
  return (
    <aside className={`card setup-card${minimized ? " is-minimized" : ""}`} aria-label="Preparación de agentes">
      <header className="setup-card-head">
        <strong>{card.title}</strong>
        <button type="button" className="btn btn-ghost" onClick={() => setMinimized(!minimized)}>
          {minimized ? "Mostrar" : "Minimizar"}
        </button>
        {card.closable ? (
          <button type="button" className="btn btn-ghost" aria-label="Cerrar" onClick={onClose}>
            ×
          </button>
        ) : null}
      </header>
      {minimized ? null : (
        <>
          <p className={card.danger ? "text-danger" : "muted"}>{card.line}</p>
          <progress max={1} value={card.bar} aria-label="Avance de la preparación" />
          <ul className="setup-card-rows">
            {card.rows.map((r) => (
              <li key={r.id}>
                <span>{itemName(r.id)}</span> <span className="muted">{cardRowState(r)}</span>
              </li>
            ))}
          </ul>
          <footer className="setup-card-actions">
            {card.closable ? (
              <button type="button" className="btn btn-ghost" onClick={onNeverShow}>
                No volver a mostrar
              </button>
            ) : null}
            <button type="button" className="btn" onClick={onDetails}>
              {card.detailsLabel}
            </button>
          </footer>
        </>
      )}
    </aside>
  );
}
