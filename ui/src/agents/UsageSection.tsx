/**
 * The settings section "Uso y cuota": today's runs, failures, hand-offs and
 * tokens of the account, and each installed agent's plan and quota windows.
 */
import { useEffect, useRef, useState } from "react";
import { AGENT_CATALOG, type AgentId, type AgentInfo } from "../base/agentCatalog";
import { planLabel, resetCountdown, windowLabel, windowsForModel, type UsageMap } from "../base/usage";
import { codeMapComparison, planText, QUOTA_WAIT_MS, tokenRows, tokensNotice, type AuthAnswer, type DayRun, type TokenColumns } from "../base/usageViews";
import { useWaited } from "../base/useWaited";
import type { DataLayer } from "../data/dataLayer";
import type { AgentSettings } from "../session/agentSettings";
import { listedAgents } from "./agentsScreen";
import "./agents.css";

export interface UsageSectionProps {
  db: { runs: Pick<DataLayer["runs"], "since">; messages: Pick<DataLayer["messages"], "handoffsSince"> };
  agents: Partial<Record<AgentId, AgentInfo>>;
  auth: Partial<Record<AgentId, AuthAnswer>>;
  usage: UsageMap;
  modelOf: (agent: AgentId) => string | null;
  /** Whether the backend's run table has the token columns. */
  tokenColumns: () => TokenColumns;
  /** The account's agent settings: only the agents the user has (those the agents screen lists) are shown; all installed ones without them. */
  settings?: Partial<Record<AgentId, AgentSettings>>;
  /** How long an agent may go without a quota reading before the wait is given up. */
  quotaWaitMs?: number;
  /** Grows when the run data change: today's figures are read again. */
  version?: number;
  now?: () => Date;
}

const startOfToday = (now: Date) => new Date(now.getFullYear(), now.getMonth(), now.getDate());

export function UsageSection(p: UsageSectionProps) {
  const [day, setDay] = useState<{ runs: DayRun[]; handoffs: number }>({ runs: [], handoffs: 0 });
  const waited = useWaited(p.quotaWaitMs ?? QUOTA_WAIT_MS);
  const { db } = p;
  // The clock is read when the day is read: a new clock function alone reads nothing again.
  const clock = useRef(p.now);
  clock.current = p.now;
  useEffect(() => {
    let live = true;
    const since = startOfToday(clock.current?.() ?? new Date()).toISOString();
    Promise.all([db.runs.since(since), db.messages.handoffsSince(since)]).then(
      ([runs, handoffs]) => live && setDay({ runs: runs as DayRun[], handoffs: handoffs.length }),
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, [db, p.version]);
  const failed = day.runs.filter((r) => r.ok !== true).length;
  const notice = tokensNotice(day.runs, p.tokenColumns());
  const rows = tokenRows(
    day.runs,
    AGENT_CATALOG.map((e) => e.id),
  );
  const mapRow = codeMapComparison(day.runs);
  const had = p.settings ? new Set(listedAgents({ settings: p.settings, ownKeys: {}, candidatesShown: false })) : null;
  const installed = AGENT_CATALOG.filter((e) => p.agents[e.id]?.installed && (had === null || had.has(e.id)));
  return (
    <div className="usage-section">
      <p className="settings-row-description">
        Savrun usa tus suscripciones a través de los CLIs oficiales. Consulta la cuota cuando el proveedor ofrece una lectura segura; la
        consulta automática de Antigravity está suspendida.
      </p>
      <dl className="usage-figures">
        <Figure label="Ejecuciones hoy" value={String(day.runs.length)} />
        <Figure label="Fallidas" value={String(failed)} />
        <Figure label="Relevos hoy" value={String(day.handoffs)} />
        <Figure label="Costo hoy" value="$0 " note="suscripciones" />
      </dl>
      <h3 className="card-title">Tokens de hoy</h3>
      {notice ? (
        <p className="settings-row-description">
          {notice.slice(0, notice.indexOf("vuelve a correr "))}
          vuelve a correr <code>db/schema.sql</code> en el SQL Editor de Supabase (agrega columnas, no borra datos).
        </p>
      ) : (
        <>
          <p className="settings-row-description">
            Lo que reportó cada CLI. La entrada incluye lo leído de caché, que pesa menos en la cuota.
          </p>
          {rows.length === 0 ? <p className="muted">Todavía no hay ejecuciones con tokens hoy.</p> : null}
          {rows.map((r) => (
            <div key={r.agent} className="settings-row">
              <span className="settings-row-label">
                {AGENT_CATALOG.find((e) => e.id === r.agent)?.name}
                <span className="settings-row-description">{r.description}</span>
              </span>
              <span>{r.value}</span>
            </div>
          ))}
          {mapRow ? (
            <div className="settings-row">
              <span className="settings-row-label">
                Con y sin mapa del código
                <span className="settings-row-description">Promedio de entrada por ejecución. Compara solo tareas parecidas.</span>
              </span>
              <span>{mapRow}</span>
            </div>
          ) : null}
        </>
      )}
      <h3 className="card-title">Por agente</h3>
      {installed.map((e) => {
        const report = p.usage[e.id];
        const facts = { agent: e.id, info: p.agents[e.id], auth: p.auth[e.id], report, model: p.modelOf(e.id) };
        const runsToday = day.runs.filter((r) => r.agent === e.id).length;
        return (
          <div key={e.id} className="usage-agent" aria-label={e.name}>
            <div className="settings-row">
              <span className="settings-row-label">
                <span className="agent-dot" style={{ background: e.color }} aria-hidden="true" /> {e.name}
              </span>
              <span>{`${planText(facts, planLabel(report), waited)} · ${runsToday} ejec. hoy`}</span>
            </div>
            {windowsForModel(report, facts.model).map((w, i) => {
              const countdown = resetCountdown(w, (p.now?.() ?? new Date()).getTime());
              return (
                <div key={`${w.id}-${i}`} className="usage-window">
                  <span>{windowLabel(w)}</span>
                  <span className="usage-bar" aria-hidden="true">
                    <span style={{ width: `${Math.min(100, Math.max(0, w.usedPercent))}%`, background: e.color }} />
                  </span>
                  <span>{`${Math.round(w.usedPercent)}%${countdown ? ` · reinicia ${countdown}` : ""}`}</span>
                </div>
              );
            })}
          </div>
        );
      })}
    </div>
  );
}

function Figure({ label, value, note }: { label: string; value: string; note?: string }) {
  return (
    <div className="usage-figure">
      <dt>{label}</dt>
      <dd>
        {value}
        {note ? <span className="muted">{note}</span> : null}
      </dd>
    </div>
  );
}
