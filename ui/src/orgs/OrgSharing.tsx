/** What an organization shares: one row, with its removal. */
import { useState } from "react";
import { agentName, isAgentId, agentEntry } from "../base/agentCatalog";
import type { SharedItem } from "../session/orgData";
import { LOCK } from "./OrgParts";
import "./orgs.css";

export function SharedRow({ item, admin, publisher, onRemove }: { item: SharedItem; admin: boolean; publisher: string | null; onRemove: () => Promise<void> }) {
  const [asking, setAsking] = useState(false);
  return (
    <div className="org-shared">
      <span aria-hidden="true">{item.kind === "skill" ? "📄" : "🔌"}</span>
      <span className="org-row-text">
        <b>{item.name}</b>
        {item.desc ? <span className="muted">{item.desc}</span> : null}
        <span className="org-chips">
          {item.agents.map((a) => (
            <span key={a} className="chip" style={isAgentId(a) ? { color: agentEntry(a).color } : undefined}>
              {agentName(a)}
            </span>
          ))}
          {publisher ? <span className="muted"> · Publicó {publisher}</span> : null}
        </span>
      </span>
      {admin ? (
        asking ? (
          <span className="org-actions">
            <span>Dejará de llegar a todos</span>
            <button type="button" className="btn btn-small" onClick={() => setAsking(false)}>
              Cancelar
            </button>
            <button
              type="button"
              className="btn btn-small btn-danger"
              onClick={() => {
                setAsking(false);
                void onRemove();
              }}
            >
              Quitar
            </button>
          </span>
        ) : (
          <button type="button" className="btn btn-small" onClick={() => setAsking(true)}>
            Quitar de la organización
          </button>
        )
      ) : (
        <span className="muted" title="Solo lectura: lo administran los administradores">
          {LOCK} Solo lectura
        </span>
      )}
    </div>
  );
}
