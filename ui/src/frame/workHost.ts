/**
 * The thread feature's view of the frame: its settings, selection, lists,
 * start gate and bars, gathered into the narrow host the feature asks for.
 */
import type { AccountSwitcher } from "../account/accountSwitch";
import type { OwnKeyStore } from "../agents/ownKeys";
import { notReadyReason, type AgentId } from "../base/agentCatalog";
import type { FrameHost } from "../base/frameHost";
import type { Readiness } from "../thread/checks";
import type { WorkHost, WorkSettings } from "../thread/host";
import type { Selection } from "../base/screens";
import type { SettingsPatch, SettingsStore } from "./settings";
import type { SidebarLists } from "../sidebar/sidebarLists";
import type { StartGate } from "./startGate";

/** The parts of the frame the thread's host is gathered from. */
export interface WorkFrame extends FrameHost {
  readonly gate: StartGate;
  readonly settings: SettingsStore;
  readonly ownKeys: OwnKeyStore;
  readonly lists: SidebarLists;
  readonly accounts: AccountSwitcher;
  getSnapshot(): { selection: Selection };
  select(selection: Selection): void;
  cappedAgents(): string[];
  quotaExhausted(agent: string): boolean;
  quotaForSnapshot(): ReturnType<NonNullable<WorkHost["quota"]>>;
  projectSetupOpen(): boolean;
  setLiveRuns: WorkHost["setLiveRuns"];
  setQueuedMessages(n: number): void;
  onAccountChange(handler: () => void): () => void;
}

export function readinessOf(frame: WorkFrame, agent: AgentId): Readiness {
  const s = frame.settings.settings.agents[agent];
  const info = frame.gate.getSnapshot().agents[agent];
  const capped = frame.cappedAgents().includes(agent);
  const reason = notReadyReason(agent, {
    inventory: info,
    settings: s,
    capped,
    ownKey: frame.ownKeys.getSnapshot()[agent] === true,
    quotaExhausted: frame.quotaExhausted(agent),
    // Sign-in and subscription probes are not read here yet: an agent is taken as signed in.
    loggedOut: false,
    subscription: null,
    access: "allowed",
  });
  const short =
    reason === null ? null : !s?.enabled ? "Desactivado" : capped ? "Tope de consumo alcanzado" : "No disponible ahora";
  return { reason, paidApi: false, short };
}

export function createWorkHost(frame: WorkFrame): WorkHost {
  return {
    currentIdentity: () => frame.currentIdentity(),
    confirmAction: (o) => frame.confirmAction(o),
    openExternal: (url) => frame.openExternal(url),
    showError: (t) => frame.showError(t),
    showInfo: (t) => frame.showInfo(t),
    showUndo: (t, run) => frame.showUndo(t, run),
    guardAction: (a) => frame.guardAction(a),
    calls: frame.gate.calls,
    settings: () => frame.settings.settings as unknown as WorkSettings,
    updateSettings: (patch) => frame.settings.update(patch as unknown as SettingsPatch),
    selection: () => frame.getSnapshot().selection,
    select: (selection) => frame.select(selection),
    projects: () => {
      const lists = frame.lists.getSnapshot();
      const dir = frame.gate.getSnapshot().chatDir;
      const chat = lists.chatProjectId && dir ? [{ id: lists.chatProjectId, name: "Chats", path: dir }] : [];
      return [...lists.projects, ...chat];
    },
    chatDir: () => frame.gate.getSnapshot().chatDir,
    threadsLoaded: (projectId) => {
      const lists = frame.lists.getSnapshot();
      return lists.threadsOf === projectId || lists.chatProjectId === projectId;
    },
    blocked: () => frame.accounts.underWay() || frame.projectSetupOpen(),
    firstRunUnderWay: () => frame.gate.getSnapshot().firstRun !== null,
    projectSetupOpen: () => frame.projectSetupOpen(),
    readiness: (agent) => readinessOf(frame, agent),
    threadTeam: (threadId) => frame.lists.findThread(threadId)?.agent_team_id ?? null,
    quota: () => frame.quotaForSnapshot(),
    setLiveRuns: (runs) => frame.setLiveRuns(runs),
    setQueuedMessages: (n) => frame.setQueuedMessages(n),
    threadsChanged: () => void frame.lists.reload(),
    pendingChanged: () => void frame.lists.reload(),
    onRunEvent: (h) => frame.gate.onRunEvent(h),
    onAccountReset: (h) => frame.onAccountChange(h),
  };
}
