/**
 * The frame's owners of the agents' sign-in flows and set-up actions, and
 * the floating set-up card's rules: it opens by itself when automatic
 * installs start, and closing it drops the finished install states.
 */
import type { AgentId } from "../base/agentCatalog";
import { AUTO_AGENTS, isBusyJob, type AutoJobState } from "../base/autoJobState";
import type { FrameHost } from "../base/frameHost";
import type { Identity } from "../base/identity";
import type { BackgroundJobs } from "../session/backgroundJobs";
import { SetupActions } from "./setupActions";
import { SignInFlows } from "./signInFlows";
import type { SettingsStore } from "../session/settings";
import type { StartGate } from "../session/startGate";

/** The parts of the frame the sign-in flows, set-up actions and set-up card work with. */
/** The automatic installs and updates of the main agents, as the set-up follows them. */
export interface SetupAutoJobs {
  readonly auto: {
    jobsOf(identity: Identity | null): Partial<Record<AgentId, AutoJobState>>;
    subscribe(listener: () => void): () => void;
    getSnapshot(): unknown;
    dropFinishedJobs(): void;
  };
}

export interface SetupFrame {
  readonly notices: Pick<FrameHost, "confirmAction" | "showError"> & { readonly bars: { clearError(): void } };
  readonly gate: StartGate;
  readonly settings: SettingsStore;
  readonly signIn: SignInFlows;
  readonly jobs: BackgroundJobs | null;
  readonly autoJobs: SetupAutoJobs | null;
}

export function createSignInFlows(frame: SetupFrame): SignInFlows {
  return new SignInFlows({
    calls: frame.gate.calls,
    jobs: () => frame.jobs,
    confirmAction: (o) => frame.notices.confirmAction(o),
    showError: (t) => frame.notices.showError(t),
    clearError: () => frame.notices.bars.clearError(),
    detectAgents: () => frame.gate.detectAgents(),
  });
}

/** `retryAutoInstall`: the automatic installs of the missing agents, started again. */
export function createSetupActions(frame: SetupFrame, storage: Storage, retryAutoInstall: () => void): SetupActions {
  const { gate } = frame;
  return new SetupActions(
    {
      connect: (a) => frame.signIn.connect(a),
      takeOver: () => frame.signIn.takeOver(),
      authOf: (a) => frame.jobs?.authOf(a),
      installRefusal: (a) => gate.calls.availability(a, "install"),
      openInstall: (a) => frame.signIn.openInstall(a),
      retryAutoInstall,
      restartCodeMap: () => void frame.jobs?.installCodeMap(),
      showError: (t) => frame.notices.showError(t),
    },
    storage,
  );
}

/**
 * While no first run is shown, the card opens by itself when an automatic
 * install or update of a main agent starts, unless the user asked never to
 * see it again.
 */
export function followSetupCard(frame: SetupFrame): () => void {
  let wasBusy = false;
  const check = () => {
    const auto = frame.autoJobs?.auto;
    const jobs = auto?.jobsOf(frame.gate.currentIdentity) ?? {};
    const busy = AUTO_AGENTS.some((a) => isBusyJob(jobs[a]));
    const started = busy && !wasBusy;
    wasBusy = busy;
    const s = frame.gate.getSnapshot();
    if (started && s.firstRun === null && s.account?.user && !frame.settings.settings.hideSetupCard) frame.gate.openSetupCard();
  };
  const stops = [frame.gate.subscribe(check)];
  if (frame.autoJobs) stops.push(frame.autoJobs.auto.subscribe(check));
  check();
  return () => stops.forEach((s) => s());
}

/** Closing the card in any way drops the finished automatic-install states. */
export function closeSetupCard(frame: SetupFrame, neverShow: boolean): void {
  if (neverShow) frame.settings.update({ hideSetupCard: true });
  frame.gate.closeSetupCard();
  frame.autoJobs?.auto.dropFinishedJobs();
}

