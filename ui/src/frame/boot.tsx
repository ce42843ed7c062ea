/**
 * The application's start, once the gate's host (`gateHost.tsx`) has loaded
 * it: take over the host's root, gate, settings and start-up answers, start
 * the background work and the frame, and draw the whole frame in the host's
 * place. A preference restore that answers later still brings back what the
 * page wrote as defaults (the host follows it for the settings).
 */
// The styles of every screen after the first, ahead of the components that use them.
import { graphify } from "../graph/graphifyPreparation";
import { organizations } from "../session/orgStore";
import "../base/controls.css";
import "./app.css";
import "../account/account.css";
import { StrictMode } from "react";
import { App } from "../App";
import type { AgentId } from "../base/agentCatalog";
import { describeFailure } from "../base/errors";
import { BackgroundJobs } from "../session/backgroundJobs";
import { AutoJobs, followAutoJobs } from "../updates/backgroundJobsAuto";
import { Frame } from "./frame";
import { followProposals } from "../proposals/proposalsFeed";
import type { GateHandover, RunningApp } from "./handover";

export type { RunningApp } from "./handover";

export function startApp(handover: GateHandover): RunningApp {
  const { root, storage, mirror, settings, gate } = handover;
  const jobs = new BackgroundJobs(gate, settings, window, organizations, graphify);
  jobs.start();
  const frame = new Frame(gate, settings, storage);
  frame.attachJobs(jobs);
  const autoJobs = {
    gate,
    settings,
    auto: new AutoJobs(gate.calls, storage, () => frame.runs.workUnderWay()),
    workUnderWay: () => frame.runs.workUnderWay(),
    afterUpdate: (agent: AgentId) => void jobs.afterUpdate(agent),
  };
  jobs.attachUpdater(autoJobs.auto);
  frame.attachAutoJobs(autoJobs);
  followAutoJobs(autoJobs);
  followProposals(frame);
  for (const failure of handover.windowFailures.splice(0)) frame.notices.showError(describeFailure(failure));
  root.render(
    <StrictMode>
      <App gate={gate} settings={settings} frame={frame} />
    </StrictMode>,
  );
  return { mirror, gate, settings, jobs, frame };
}
