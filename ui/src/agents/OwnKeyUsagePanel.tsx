/** The month's consumption on an own key and, for the agents that report tokens, the monthly cap. */
import { useEffect, useState } from "react";
import { ErrorLine } from "../base/ErrorLine";
import { useFrameHost } from "../base/frameHost";
import { formatCount, formatInteger, LOCALE } from "../base/format";
import { AGENT_NAMES, type AgentId } from "../base/agentCatalog";
import { capPercent, capStatus, monthStart, parseLimit, sumRuns, type MonthRun } from "./consumption";
import { TOKEN_REPORTING_AGENTS } from "./ownKeys";
import "./agents.css";

export const LIMIT_REFUSED = "Escribe un número de tokens (mínimo 1 000).";

const dayAndMonth = new Intl.DateTimeFormat(LOCALE, { day: "numeric", month: "long" });

export interface OwnKeyUsagePanelProps {
  id: AgentId;
  vendor: string;
  usageUrl: string;
  runs: readonly MonthRun[];
  since: string | undefined;
  limit: number | undefined;
  onLimit: (value: number | undefined) => void;
}

export function OwnKeyUsagePanel(p: OwnKeyUsagePanelProps) {
  const frame = useFrameHost();
  const limitText = p.limit ? String(p.limit) : "";
  const [input, setInput] = useState(limitText);
  const [refused, setRefused] = useState(false);
  useEffect(() => setInput(limitText), [limitText]);

  const now = new Date();
  const from = monthStart(p.since, now);
  const sums = sumRuns(p.runs, p.id, from);
  const status = capStatus(sums.total, p.limit);
  const percent = p.limit ? capPercent(sums.total, p.limit) : 0;
  const agent = AGENT_NAMES[p.id];
  const reportsTokens = TOKEN_REPORTING_AGENTS.includes(p.id);
  const usedOfCap = p.limit ? `${formatInteger(sums.total)} de ${formatInteger(p.limit)} tokens` : "";

  const saveLimit = () => {
    const value = parseLimit(input);
    if (value === null) {
      setRefused(true);
      return;
    }
    setRefused(false);
    p.onLimit(value);
  };

  return (
    <div className="usage-panel">
      <h4 className="card-subtitle">Consumo de este mes</h4>
      {reportsTokens ? (
        <>
          <p>
            {sums.runs} ejecuciones · {formatCount(sums.input, true)} de entrada · {formatCount(sums.output, true)} de salida
            {sums.cached > 0 ? ` · ${formatCount(sums.cached, true)} más leídos de la caché` : ""}
          </p>
          {sums.runs > sums.reported ? (
            <p className="muted">{sums.runs - sums.reported} de las ejecuciones no reportaron tokens y no están sumadas.</p>
          ) : null}
        </>
      ) : (
        <p>
          {agent} no informa a Savrun cuántos tokens gasta: revisa tu consumo en el panel de {p.vendor}.
        </p>
      )}
      <p className="muted">
        Cuenta lo que Savrun vio pasar desde {dayAndMonth.format(from)}. No incluye lo que uses fuera de Savrun: tu cobro
        real está en el panel de {p.vendor}.{" "}
        <button type="button" className="link-btn" onClick={() => frame.openExternal(p.usageUrl)}>
          Ver mi consumo en {p.vendor}
        </button>
      </p>

      {reportsTokens ? (
        <div className="cap">
          <h4 className="card-subtitle">Tope mensual</h4>
          <p className="muted">
            Tokens de entrada más salida por mes. Al 80 % te avisamos; al llegar, {agent} deja de recibir trabajo hasta el
            mes siguiente o hasta que subas el tope.
          </p>
          {p.limit ? (
            <div
              className={`progress progress-${status}`}
              role="progressbar"
              aria-valuemin={0}
              aria-valuemax={100}
              aria-valuenow={percent}
            >
              <div className="progress-fill" style={{ width: `${percent}%` }} />
            </div>
          ) : null}
          {status === "aviso" ? (
            <p className="cap-status cap-warn" role="alert">
              Llevas el {percent} % de tu tope ({usedOfCap}).
            </p>
          ) : status === "alcanzado" ? (
            <p className="cap-status cap-reached" role="alert">
              Alcanzaste tu tope ({usedOfCap}): {agent} no recibe trabajo hasta el mes siguiente o hasta que subas el tope.
            </p>
          ) : status === "ok" ? (
            <p className="cap-status">
              {usedOfCap} ({percent} %).
            </p>
          ) : null}
          <label className="field">
            <span className="field-label">Tokens por mes</span>
            <input
              type="text"
              inputMode="numeric"
              placeholder="5000000"
              value={input}
              onChange={(e) => {
                setInput(e.target.value);
                setRefused(false);
              }}
            />
          </label>
          <ErrorLine text={refused ? LIMIT_REFUSED : null} />
          <div className="row-actions">
            <button type="button" className="btn" disabled={input.trim() === limitText} onClick={saveLimit}>
              Guardar tope
            </button>
            {p.limit ? (
              <button
                type="button"
                className="btn btn-ghost"
                onClick={() => {
                  setInput("");
                  setRefused(false);
                  p.onLimit(undefined);
                }}
              >
                Quitar tope
              </button>
            ) : null}
          </div>
        </div>
      ) : null}
    </div>
  );
}
