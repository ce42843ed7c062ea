/**
 * The thread's side card "Agentes": one row per agent with what is left of
 * its quota for the chosen model, a bar of what is used, and a tooltip.
 */
import { AGENT_CATALOG, type AgentId } from "../base/agentCatalog";
import type { UsageReport } from "../base/usage";
import { agentCardView, QUOTA_WAIT_MS, type AuthAnswer } from "../base/usageViews";
import { useWaited } from "../base/useWaited";

export interface AgentsCardRow {
  id: AgentId;
  auth: AuthAnswer | undefined;
  report: UsageReport | undefined;
  model: string | null;
}

export function AgentsCard({ rows, quotaWaitMs = QUOTA_WAIT_MS }: { rows: AgentsCardRow[]; quotaWaitMs?: number }) {
  const waited = useWaited(quotaWaitMs);
  if (rows.length === 0) return null;
  return (
    <div className="card agents-card">
      <p className="card-title">Agentes</p>
      <ul className="agents-card-list">
        {rows.map((r) => {
          const entry = AGENT_CATALOG.find((e) => e.id === r.id)!;
          const view = agentCardView({ agent: r.id, info: undefined, auth: r.auth, report: r.report, model: r.model }, undefined, waited);
          return (
            <li key={r.id} title={view.tooltip} aria-label={view.tooltip}>
              <span className="agent-dot" style={{ background: entry.color }} aria-hidden="true" /> {entry.name}
              {view.line ? <span className="muted agents-card-line">{view.line}</span> : null}
              {view.bar !== null ? (
                <span className="agents-card-bar" aria-hidden="true">
                  <span style={{ width: `${view.bar}%`, background: entry.color }} />
                </span>
              ) : null}
            </li>
          );
        })}
      </ul>
    </div>
  );
}
