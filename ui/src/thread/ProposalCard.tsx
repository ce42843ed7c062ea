/**
 * The card of a proposal saved from an agent's answer: it opens the
 * proposal and, once approved, runs it in a thread of its own.
 */
import { useState } from "react";
import { translate } from "../base/i18n";
import { agentName, type AgentId } from "../base/agentCatalog";
import { PERM_MODES, PERM_MODE_TEXT, type PermMode } from "../orchestration/settingsRules";
import { PROPOSAL_STATUS, type Proposal } from "./proposals";

export interface ProposalCardProps {
  proposal: Proposal;
  /** The agents that may orchestrate it now. */
  agents: AgentId[];
  mode: PermMode;
  onOpen: () => void;
  onRun: (mode: PermMode, orchestrator: AgentId | "auto") => Promise<unknown>;
}

export function ProposalCard({ proposal, agents, mode: initialMode, onOpen, onRun }: ProposalCardProps) {
  const [choosing, setChoosing] = useState(false);
  const [mode, setMode] = useState<PermMode>(initialMode);
  const [who, setWho] = useState<AgentId | "auto">("auto");
  const [busy, setBusy] = useState(false);
  const step = typeof proposal.execution?.step === "string" ? proposal.execution.step : null;
  return (
    <div className="card proposal-card" data-status={proposal.status}>
      <p className="card-title">
        {translate("chat.propuestaGuardada", { titulo: proposal.title })}{" "}
        <span className="pill">{PROPOSAL_STATUS[proposal.status] ?? proposal.status}</span>
      </p>
      <p className="muted">{translate("chat.propuestaGuardadaAyuda")}</p>
      {step ? <p className="muted">{step}</p> : null}
      <div className="card-actions">
        <button type="button" className="btn btn-small btn-ghost" onClick={onOpen}>
          {translate("chat.verPropuesta")}
        </button>
        {proposal.status === "approved" && !choosing ? (
          <button type="button" className="btn btn-small btn-primary" onClick={() => setChoosing(true)}>
            Ejecutar
          </button>
        ) : null}
      </div>
      {proposal.status === "approved" && choosing ? (
        <div className="proposal-run">
          <label>
            Permisos{" "}
            <select aria-label="Permisos" value={mode} onChange={(e) => setMode(e.target.value as PermMode)}>
              {PERM_MODES.map((m) => (
                <option key={m} value={m}>
                  {PERM_MODE_TEXT[m].label}
                </option>
              ))}
            </select>
          </label>
          <label>
            Orquesta{" "}
            <select aria-label="Orquesta" value={who} onChange={(e) => setWho(e.target.value as AgentId | "auto")}>
              <option value="auto">Automático</option>
              {agents.map((a) => (
                <option key={a} value={a}>
                  {agentName(a)}
                </option>
              ))}
            </select>
          </label>
          <button
            type="button"
            className="btn btn-small btn-primary"
            disabled={busy}
            onClick={async () => {
              setBusy(true);
              try {
                await onRun(mode, who);
              } finally {
                setBusy(false);
                setChoosing(false);
              }
            }}
          >
            Ejecutar en un hilo nuevo
          </button>
          <button type="button" className="btn btn-small btn-ghost" onClick={() => setChoosing(false)}>
            Cancelar
          </button>
        </div>
      ) : null}
    </div>
  );
}
