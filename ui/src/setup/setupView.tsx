/**
 * The set-up view assembled from the stores the frame hands the set-up
 * (with the 700 ms tick while something is under way): the first run's
 * view, the floating set-up card and one agent's sign-in controls.
 */
import { useEffect, useState, useSyncExternalStore } from "react";
import { CANDIDATE_AGENTS, type AgentId } from "../base/agentCatalog";
import type { AutoJobState } from "../base/autoJobState";
import { signInErrorText } from "../base/signInAccess";
import { accessCode, accessRecord } from "../base/agentStatus";
import { emptyJobs, type JobsState } from "../session/backgroundJobs";
import { AgentAuthControls, type AuthActions } from "./AgentAuthControls";
import type { SetupView } from "./FirstRunScreens";
import { SetupCard } from "./SetupCard";
import { closeSetupCard } from "./setupControllers";
import { SetupFaceBox, type SetupFace } from "./setupFace";
import { setupItems, summarize, type SetupItemId } from "./setupItems";

const useFrame = SetupFaceBox.use;

export const SETUP_TICK_MS = 700;
/** Agents this system never installs by itself. */
const MANUAL_AGENTS: readonly AgentId[] = ["antigravity"];

const NO_JOBS: JobsState = emptyJobs();
const NO_STORE = { subscribe: () => () => undefined, getSnapshot: () => null };

function useJobs(frame: SetupFace): JobsState {
  const store = frame.jobs ?? NO_STORE;
  return useSyncExternalStore(store.subscribe, store.getSnapshot) ?? NO_JOBS;
}

function useAutoJobs(frame: SetupFace): Partial<Record<AgentId, AutoJobState>> {
  const store = frame.autoJobs?.auto ?? NO_STORE;
  useSyncExternalStore(store.subscribe, store.getSnapshot);
  return frame.autoJobs?.auto.jobsOf(frame.gate.currentIdentity) ?? {};
}

export function useSetupView(frame: SetupFace): SetupView {
  const gate = useSyncExternalStore(frame.gate.subscribe, frame.gate.getSnapshot);
  const jobs = useJobs(frame);
  const autoJobs = useAutoJobs(frame);
  const flows = useSyncExternalStore(frame.signIn.subscribe, frame.signIn.getSnapshot);
  const settings = useSyncExternalStore(frame.settings.subscribe, frame.settings.getSnapshot);
  const actions = useSyncExternalStore(frame.setup.subscribe, frame.setup.getSnapshot);
  const [now, setNow] = useState(() => Date.now());

  const items = setupItems({
    agents: gate.agents,
    detected: gate.agentsDetected,
    auth: jobs.auth,
    jobs: autoJobs,
    codeMap: jobs.codeMap,
    codeMapOn: settings.codeGraph !== false,
    signingIn: flows.signingIn,
    ollamaSkipped: actions.ollamaSkipped,
    manualAgents: MANUAL_AGENTS,
    now,
  });
  const ticking = Object.values(items).some((i) => i.status === "preparing" || i.status === "waiting");
  useEffect(() => {
    if (!ticking) return;
    setNow(Date.now());
    const timer = setInterval(() => setNow(Date.now()), SETUP_TICK_MS);
    return () => clearInterval(timer);
  }, [ticking]);

  const notes: Partial<Record<SetupItemId, string>> = { ...actions.notes };
  const agy = jobs.auth.antigravity;
  const agyAccess = accessRecord(agy);
  if (!notes.antigravity && agyAccess && accessCode(agy) === "AGY_OWNER_REQUIRED") notes.antigravity = signInErrorText(agyAccess);

  return {
    items,
    summary: summarize(items),
    notes,
    actions: {
      connect: (id) => void frame.setup.connect(id),
      retry: (id) => frame.setup.retry(id),
      add: (id) => frame.setup.add(id),
      skip: (id) => frame.setup.skip(id),
      copy: (text) => navigator.clipboard.writeText(text),
    },
  };
}

/** The floating card over the main screens while the set-up goes on. */
export function SetupCardHost() {
  const frame = useFrame();
  const view = useSetupView(frame);
  return (
    <SetupCard
      view={view}
      onClose={() => closeSetupCard(frame, false)}
      onNeverShow={() => closeSetupCard(frame, true)}
      onDetails={() => {
        closeSetupCard(frame, false);
        frame.gate.showSetupStage(view.summary.allReady ? "done" : "setup");
      }}
    />
  );
}

/** The sign-in controls of one agent over the frame's state: what the agents screen's `renderAuth` draws. */
export function FrameAgentAuth({ agent }: { agent: AgentId }) {
  const frame = useFrame();
  const gate = useSyncExternalStore(frame.gate.subscribe, frame.gate.getSnapshot);
  const jobs = useJobs(frame);
  const autoJobs = useAutoJobs(frame);
  const runs = useSyncExternalStore(frame.runs.subscribe, frame.runs.getSnapshot);
  const settings = useSyncExternalStore(frame.settings.subscribe, frame.settings.getSnapshot);
  const flows = useSyncExternalStore(frame.signIn.subscribe, frame.signIn.getSnapshot);
  const prefs = settings.agents[agent];
  const actions: AuthActions = {
    connect: (a) => frame.signIn.connect(a),
    takeOver: () => frame.signIn.takeOver(),
    adopt: () => frame.signIn.adopt(),
    logout: (a) => frame.signIn.logout(a),
    confirmAction: (o) => frame.notices.confirmAction(o),
    busy: (a) => flows.busy[a] ?? null,
  };
  return (
    <AgentAuthControls
      agent={agent}
      facts={{
        info: gate.agents[agent],
        auth: jobs.auth[agent],
        enabled: prefs?.enabled === true,
        paused: prefs?.paused === true,
        working: runs.liveRuns.some((r) => r.agent === agent),
        capReached: frame.runs.cappedAgents().includes(agent),
        noQuota: frame.runs.quotaExhausted(agent),
        job: autoJobs[agent],
      }}
      actions={actions}
      candidate={CANDIDATE_AGENTS.includes(agent)}
    />
  );
}
