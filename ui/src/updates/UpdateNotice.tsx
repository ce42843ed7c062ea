/**
 * The bar announcing a newer version of an installed agent: one agent at a
 * time; "Ahora no" moves on to the next one that qualifies.
 */
import { useSyncExternalStore } from "react";
import { IconInfo } from "../base/icons";
import { workInProgress } from "../base/workInProgress";
import { AUTO_AGENTS } from "../base/autoJobState";
import { updateNow } from "./backgroundJobsAuto";
import { updateNotice } from "./backgroundJobsNotice";
import { useReadable } from "../base/frameHost";
import { useSession } from "../session/session";
import { UpdatesFaceBox } from "./updatesFace";

const noSubscription = () => () => undefined;
const NO_VERSIONS = {};
const NO_AUTO = { owner: "", jobs: {}, dismissed: {} };

export function UpdateNoticeBar() {
  const frame = UpdatesFaceBox.use();
  const session = useSession();
  const { jobs } = session;
  const host = frame.autoJobs;
  const autoJobs = host?.auto ?? null;
  const state = useReadable(frame.runs);
  const gate = useSyncExternalStore(session.gate.subscribe, session.gate.getSnapshot);
  const settings = useSyncExternalStore(session.settings.subscribe, session.settings.getSnapshot);
  const latest = useSyncExternalStore(jobs ? jobs.subscribe : noSubscription, () =>
    jobs ? jobs.getSnapshot().latestVersions : NO_VERSIONS,
  );
  const auto = useSyncExternalStore(autoJobs ? autoJobs.subscribe : noSubscription, () =>
    autoJobs ? autoJobs.getSnapshot() : NO_AUTO,
  );
  if (!host || !autoJobs) return null;
  const notice = updateNotice({
    latest,
    agents: gate.agents,
    removed: (agent) => settings.agents[agent]?.removed === true,
    dismissed: auto.dismissed,
  });
  if (!notice) return null;
  const busy = workInProgress(state).busy;
  // An update takes a while (npm's install, about 13 s): the bar says it is under way.
  const updating = (auto.jobs as Record<string, { kind?: string } | undefined>)[notice.agent]?.kind === "updating";
  return (
    <div className="bar bar-info" role="status">
      <span className="bar-icon">
        <IconInfo />
      </span>
      <span className="bar-text">{notice.text}</span>
      {AUTO_AGENTS.includes(notice.agent) ? (
        <button
          type="button"
          className="btn btn-small"
          disabled={busy || updating}
          aria-busy={updating || undefined}
          onClick={() =>
            void updateNow(
              host,
              notice.agent,
            )
          }
        >
          {updating ? "Actualizando…" : "Actualizar"}
        </button>
      ) : (
        <button type="button" className="btn btn-small" onClick={() => frame.openSettings("models")}>
          Ver en Agentes
        </button>
      )}
      <button
        type="button"
        className="btn btn-small btn-ghost"
        onClick={() => autoJobs.dismissNotice(notice.agent, notice.version)}
      >
        Ahora no
      </button>
    </div>
  );
}
