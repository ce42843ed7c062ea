/**
 * The application's start, once its code has loaded after the first script
 * (`firstScreen.ts`, `startCalls.ts`): draw the frame at once in place of the first screen,
 * without waiting for the preference restore (a restore that answers later
 * brings back what the page wrote as defaults), and take up the answers of
 * the start-up calls already sent.
 */
// The styles of every screen after the first, ahead of the components that use them.
import { graphify } from "../graph/graphifyStore";
import { organizations } from "../session/orgStore";
import "./app.css";
import "../account/account.css";
import "../orgs/orgs.css";
import "../proposals/proposals.css";
import "../skills/skills.css";
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { App } from "../App";
import type { AgentId } from "../base/agentCatalog";
import { describeFailure } from "../base/errors";
import type { Ipc } from "../ipc";
import { withEarlyAnswers } from "../ipc/early";
import { BackgroundJobs } from "../session/backgroundJobs";
import { AutoJobs, followAutoJobs } from "../updates/backgroundJobsAuto";
import { Frame } from "./frame";
import { followProposals } from "../proposals/proposalsFeed";
import type { FirstScreen } from "../start/startCalls";
import { SettingsStore } from "../session/settings";
import { StartGate } from "../session/startGate";
import type { UiStateMirror } from "../session/uiStateMirror";

export interface RunningApp {
  mirror: UiStateMirror;
  gate: StartGate;
  settings: SettingsStore;
  jobs: BackgroundJobs;
  frame: Frame;
}

export function startApp(root: HTMLElement, nativeIpc: Ipc, first: FirstScreen): RunningApp {
  const { storage, mirror } = first;
  const ipc = withEarlyAnswers(nativeIpc, first.early);
  const settings = new SettingsStore(storage);
  mirror.onRestored((keys) => {
    if (keys.includes(settings.key)) settings.reload();
  });
  const gate = new StartGate(ipc, settings, storage);
  const jobs = new BackgroundJobs(ipc, gate, settings, window, organizations, graphify);
  jobs.start();
  const frame = new Frame(ipc, gate, settings, storage);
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
  for (const failure of first.windowFailures.splice(0)) frame.notices.showError(describeFailure(failure));
  createRoot(root).render(
    <StrictMode>
      <App gate={gate} settings={settings} frame={frame} />
    </StrictMode>,
  );
  return { mirror, gate, settings, jobs, frame };
}
