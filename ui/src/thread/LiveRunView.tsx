/** The run in progress at the end of the list: its agent, its last tool, its steps or its live text. */
import { agentName } from "../base/agentCatalog";
import { translate } from "../base/i18n";
import { needsToolSignIn, progressNotes, stepsTranscript, type LiveEntry } from "./live";
import { SIGN_IN_ACTION, SIGN_IN_HINT } from "../orchestration/signInHint";
import { StepList } from "./AgentMessage";
import { toolUseText } from "./threadRules";
import { toolLabels } from "../orchestration/runs";

export function LiveRunView({ entry, onOpenMcpSettings }: { entry: LiveEntry; onOpenMcpSettings: () => void }) {
  const agent = entry.working?.agent ?? null;
  const last = entry.tools[entry.tools.length - 1];
  return (
    <div className="msg msg-agent live-run" aria-live="polite">
      <p className="msg-head">
        {agent ? agentName(agent) : "Orquestador"} <span className="pill">{translate("chat.trabajando")}</span>
        {last ? (
          <span className="muted" title={`Hasta ahora usó: ${entry.tools.map((t) => t.key).join(", ")}`}>
            {" "}
            {toolUseText(toolLabels([last], [])[0]!)}
            {entry.tools.length > 1 ? ` · +${entry.tools.length - 1}` : ""}
          </span>
        ) : null}
      </p>
      {needsToolSignIn(entry.proc.lines) ? (
        <p className="card-warning" role="status">
          {SIGN_IN_HINT}{" "}
          <button type="button" className="link" onClick={onOpenMcpSettings}>
            {SIGN_IN_ACTION}
          </button>
        </p>
      ) : null}
      {entry.proc.lines.length > 0 ? (
        <div className="live-steps">
          <StepList lines={entry.proc.lines} />
          <button type="button" className="btn btn-small btn-ghost" onClick={() => void navigator.clipboard?.writeText(stepsTranscript(entry.proc))}>
            Copiar pasos
          </button>
        </div>
      ) : entry.working?.planning ? (
        // The planner's output is its plan, not text to read; its progress notes are shown as they arrive.
        (() => {
          const notes = progressNotes(entry.live);
          return notes.length > 0 ? (
            <div className="live-steps">
              <ol>
                {notes.map((n, i) => (
                  <li key={i}>{n}</li>
                ))}
              </ol>
            </div>
          ) : (
            <p className="typing">Planeando…</p>
          );
        })()
      ) : entry.live ? (
        <pre className="live-text">{entry.live.slice(-1500)}</pre>
      ) : (
        <p className="typing" aria-label="Escribiendo">
          …
        </p>
      )}
    </div>
  );
}
