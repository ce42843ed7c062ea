/**
 * The thread feature's view of the frame: its settings, selection, lists,
 * start gate and bars, gathered into the narrow host the feature asks for.
 */
import { notReadyReason, type AgentId } from "../base/agentCatalog";
import type { FrameHost } from "../base/frameHost";
import { heldSignIn, type BackgroundJobs } from "../session/backgroundJobs";
import type { Readiness } from "./checks";
import type { WorkHost, WorkSettings } from "./host";
import type { Selection } from "../base/screens";
import type { SettingsPatch, SettingsStore } from "../session/settings";
import type { SidebarLists } from "../session/sidebarLists";
import type { StartGate } from "../session/startGate";

/** The parts of the frame the thread's host is gathered from. */
export interface WorkFrame {
  readonly notices: FrameHost;
  readonly gate: StartGate;
  readonly settings: SettingsStore;
  /** Which agents run on the account's own key. */
  readonly ownKeys: { getSnapshot(): Partial<Record<string, boolean>> };
  readonly lists: SidebarLists;
  /** An account change or addition is under way. */
  readonly accounts: { underWay(): boolean };
  readonly navigation: { getSnapshot(): { selection: Selection }; select(selection: Selection): void };
  readonly dialogs: { projectSetupOpen(): boolean };
  readonly runs: {
    cappedAgents(): string[];
    quotaExhausted(agent: string): boolean;
    quotaForSnapshot(): ReturnType<NonNullable<WorkHost["quota"]>>;
    usage(): unknown;
    setLiveRuns: WorkHost["setLiveRuns"];
    setQueuedMessages(n: number): void;
  };
  onAccountChange(handler: () => void): () => void;
  /** The held sign-in answers, once the background jobs are attached. */
  readonly jobs: BackgroundJobs | null;
}

export function readinessOf(frame: WorkFrame, agent: AgentId): Readiness {
  const s = frame.settings.settings.agents[agent];
  const info = frame.gate.getSnapshot().agents[agent];
  const capped = frame.runs.cappedAgents().includes(agent);
  const ownKey = frame.ownKeys.getSnapshot()[agent] === true;
  const signIn = heldSignIn(frame, agent);
  const reason = notReadyReason(agent, {
    inventory: info,
    settings: s,
    capped,
    ownKey,
    quotaExhausted: frame.runs.quotaExhausted(agent),
    ...signIn,
  });
  const paidApi = !ownKey && signIn.subscription === false;
  const short =
    reason === null
      ? null
      : !s?.enabled
        ? "Desactivado"
        : capped
          ? "Tope de consumo alcanzado"
          : paidApi
            ? "Cobraría por API: reconecta tu suscripción"
            : "No disponible ahora";
  return { reason, paidApi, short };
}

export function createWorkHost(frame: WorkFrame): WorkHost {
  return {
    currentIdentity: () => frame.notices.currentIdentity(),
    confirmAction: (o) => frame.notices.confirmAction(o),
    openExternal: (url) => frame.notices.openExternal(url),
    showError: (t) => frame.notices.showError(t),
    showInfo: (t) => frame.notices.showInfo(t),
    showUndo: (t, run) => frame.notices.showUndo(t, run),
    guardAction: (a) => frame.notices.guardAction(a),
    calls: frame.gate.calls,
    settings: () => frame.settings.settings as unknown as WorkSettings,
    updateSettings: (patch) => frame.settings.update(patch as unknown as SettingsPatch),
    selection: () => frame.navigation.getSnapshot().selection,
    select: (selection) => frame.navigation.select(selection),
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
    blocked: () => frame.accounts.underWay() || frame.dialogs.projectSetupOpen(),
    firstRunUnderWay: () => frame.gate.getSnapshot().firstRun !== null,
    projectSetupOpen: () => frame.dialogs.projectSetupOpen(),
    readiness: (agent) => readinessOf(frame, agent),
    threadTeam: (threadId) => frame.lists.findThread(threadId)?.agent_team_id ?? null,
    quota: () => frame.runs.quotaForSnapshot(),
    usage: () => frame.runs.usage(),
    setLiveRuns: (runs) => frame.runs.setLiveRuns(runs),
    setQueuedMessages: (n) => frame.runs.setQueuedMessages(n),
    threadsChanged: () => void frame.lists.reload(),
    pendingChanged: () => void frame.lists.reload(),
    onRunEvent: (h) => frame.gate.onRunEvent(h),
    onAccountReset: (h) => frame.onAccountChange(h),
  };
}
