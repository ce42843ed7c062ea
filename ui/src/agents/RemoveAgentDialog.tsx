/**
 * "Quitar {agente}": the agent's removal plan as two options (only from
 * Savrun, or also uninstalling its program), then the removal and what it
 * could not complete.
 */
import { useEffect, useRef, useState } from "react";
import { Modal } from "../base/Modal";
import { agentName, type AgentId } from "../base/agentCatalog";
import { describeFailure } from "../base/errors";
import type { AccountCalls } from "../ipc/accountCalls";
import {
  canUninstall,
  manualText,
  planItemText,
  warningText,
  type PlanItem,
  type RemovalPlan,
  type RemovalResult,
} from "./removal";
import "./agents.css";

export type RemovalCalls = Pick<AccountCalls, "call">;

export interface RemoveAgentDialogProps {
  agent: AgentId;
  calls: RemovalCalls;
  /** A plan already at hand; otherwise it is asked for on opening. */
  plan?: RemovalPlan;
  /** The removal happened (with or without warnings). */
  onDone: (result: RemovalResult) => void;
  onClose: () => void;
}

type PlanState = { state: "loading" } | { state: "failed"; text: string } | { state: "ok"; plan: RemovalPlan };

export function RemoveAgentDialog({ agent, calls, plan: given, onDone, onClose }: RemoveAgentDialogProps) {
  const agente = agentName(agent);
  const [plan, setPlan] = useState<PlanState>(given ? { state: "ok", plan: given } : { state: "loading" });
  const [uninstall, setUninstall] = useState(false);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [result, setResult] = useState<RemovalResult | null>(null);
  const open = useRef(true);
  useEffect(() => () => void (open.current = false), []);

  useEffect(() => {
    if (given) return;
    calls.call("agent_remove_plan", { agent }).then(
      (answer) => open.current && setPlan({ state: "ok", plan: answer }),
      (err) => open.current && setPlan({ state: "failed", text: describeFailure(err) }),
    );
  }, [agent, calls, given]);

  const remove = async () => {
    setBusy(true);
    setError(null);
    try {
      const outcome = await calls.call("agent_remove", { agent, uninstall });
      onDone(outcome);
      if (!open.current) return;
      if (outcome.warnings.length === 0 && !outcome.notInstalled) onClose();
      else setResult(outcome);
    } catch (err) {
      if (open.current) setError(describeFailure(err));
    } finally {
      if (open.current) setBusy(false);
    }
  };

  const title = `Quitar ${agente}`;
  if (result) {
    return (
      <Modal label={title} onClose={onClose}>
        <h2 className="dialog-title">{title}</h2>
        <p>
          {result.uninstalled
            ? `${agente} se quitó de Savrun y se desinstaló.`
            : result.notInstalled
              ? `${agente} se quitó de Savrun. No estaba instalado.`
              : `${agente} se quitó de Savrun.`}
        </p>
        {result.warnings.map((w, i) => (
          <p key={i} role="alert" className="card-error">
            {warningText(w)}
          </p>
        ))}
        <div className="dialog-actions">
          <button type="button" className="btn" onClick={onClose}>
            Cerrar
          </button>
        </div>
      </Modal>
    );
  }

  const ready = plan.state === "ok" ? plan.plan : null;
  const uninstallable = ready !== null && canUninstall(ready);
  return (
    <Modal label={title} onClose={onClose}>
      <h2 className="dialog-title">{title}</h2>
      {plan.state === "loading" ? <p className="muted">Cargando…</p> : null}
      {plan.state === "failed" ? (
        <p role="alert" className="card-error">
          {plan.text}
        </p>
      ) : null}
      {ready ? (
        <div role="radiogroup" aria-label="Cómo quitarlo" className="removal-options">
          <label className="removal-option">
            <input type="radio" name="removal" checked={!uninstall} onChange={() => setUninstall(false)} />
            <span className="removal-option-title">Solo quitar de Savrun</span>
            <span className="settings-row-description">{`${agente} deja de aparecer y de recibir trabajo. Se queda instalado en tu equipo.`}</span>
            {ready.savrun.length > 0 ? (
              <Items items={ready.savrun} agente={agente} label="Lo que se borra de Savrun" />
            ) : (
              <span className="muted">Savrun no tiene nada guardado de este agente para esta cuenta.</span>
            )}
          </label>
          <label className="removal-option">
            <input
              type="radio"
              name="removal"
              checked={uninstall}
              disabled={!uninstallable}
              onChange={() => setUninstall(true)}
            />
            <span className="removal-option-title">Quitar y desinstalar</span>
            {uninstallable ? (
              <>
                <span className="settings-row-description">{`Además de lo anterior, se desinstala ${agente} de tu equipo.`}</span>
                <Items items={ready.uninstall} agente={agente} label="Lo que se desinstala" />
              </>
            ) : (
              <span className="settings-row-description">
                {`No hay un desinstalador que Savrun conozca para ${agente} (no está instalado o se instaló por otro medio).`}
              </span>
            )}
            {ready.manual ? (
              <span className="muted">{manualText(ready.manual)}</span>
            ) : agent === "ollama" ? (
              <span className="muted">
                Los modelos que descargaste siguen en tu equipo (carpeta .ollama): bórralos desde Ollama si ya no los quieres.
              </span>
            ) : null}
          </label>
        </div>
      ) : null}
      <p className="muted">No se toca tu configuración propia (por ejemplo la carpeta .claude o .codex) ni tus proyectos.</p>
      {error ? (
        <p role="alert" className="card-error">
          {error}
        </p>
      ) : null}
      <div className="dialog-actions">
        <span className="muted">Puedes volver a agregarlo cuando quieras.</span>
        <button type="button" className="btn" onClick={onClose}>
          Cancelar
        </button>
        <button type="button" className="btn btn-danger" disabled={!ready || busy} onClick={() => void remove()}>
          {busy ? "Quitando…" : uninstall ? "Quitar y desinstalar" : "Quitar de Savrun"}
        </button>
      </div>
    </Modal>
  );
}

function Items({ items, agente, label }: { items: PlanItem[]; agente: string; label: string }) {
  return (
    <ul className="removal-items" aria-label={label}>
      {items.map((item, i) => (
        <li key={i}>{planItemText(item, agente)}</li>
      ))}
    </ul>
  );
}
