/**
 * The agents screen's quota parts: the list header's refresh links with the
 * time of the latest report, and the "Cuota" card of an agent's detail.
 */
import { agentName, availabilityText, type AgentId, type AgentInfo } from "../base/agentCatalog";
import type { UsageMap, UsageReport } from "../base/usage";
import { quotaCardLines, quotaShort, refreshLinkText, type AuthAnswer } from "../base/usageViews";
import "./agents.css";

export function QuotaRefreshLinks({ usage, onRefresh }: { usage: UsageMap; onRefresh: () => void }) {
  return (
    <p className="quota-refresh">
      <button type="button" className="link-btn" onClick={onRefresh}>
        {refreshLinkText(usage)}
      </button>{" "}
      <button type="button" className="link-btn" onClick={onRefresh}>
        Volver a detectar
      </button>
    </p>
  );
}

export interface QuotaCardProps {
  agent: AgentId;
  info: AgentInfo | undefined;
  auth: AuthAnswer | undefined;
  report: UsageReport | undefined;
  model: string | null;
}

export function QuotaCard(p: QuotaCardProps) {
  const facts = { agent: p.agent, info: p.info, auth: p.auth, report: p.report, model: p.model };
  const lines = quotaCardLines(facts, availabilityText(p.info, "usage"));
  return (
    <div className="card quota-card" aria-label={`Cuota de ${agentName(p.agent)}`}>
      <p className="card-title">
        Cuota <span className="muted">{quotaShort(facts)}</span>
      </p>
      {lines.map((line, i) =>
        line.kind === "window" ? (
          <div key={i} className="quota-window">
            <div className="quota-window-text">
              <span>{line.left}</span>
              {line.right ? <span className="muted">{line.right}</span> : null}
            </div>
            <span className="quota-bar" aria-hidden="true">
              <span style={{ width: `${line.fill}%` }} />
            </span>
          </div>
        ) : (
          <p key={i} className={line.kind === "hint" ? "settings-row-description" : "muted"}>
            {line.text}
          </p>
        ),
      )}
    </div>
  );
}
