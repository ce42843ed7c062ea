/**
 * A thread host over a fake native side for the thread feature's tests:
 * settings, selection and projects in memory, the backend's tables in a
 * FakeTables, confirmations answered by the test.
 */
import { AGENT_IDS, type AgentId } from "../base/agentCatalog";
import type { ConfirmOptions } from "../base/confirm";
import { FakeTables } from "./fakeBackend";
import { FakeIpc, signedInCalls } from "./fakeIpc";
import type { Readiness } from "../thread/checks";
import type { ListedRun, ProjectInfo, WorkHost, WorkSelection, WorkSettings } from "../thread/host";

export function testSettings(over: Partial<WorkSettings> = {}): WorkSettings {
  return {
    agents: Object.fromEntries(AGENT_IDS.map((a) => [a, { enabled: a === "claude" || a === "codex", paused: false, model: "", effort: "auto", terminal: "none" }])) as never,
    projectTerminal: {},
    commands: { project: ["npm"], network: [] },
    autoMemory: true,
    autoDecisions: true,
    learnSkills: false,
    proposeDocs: false,
    approval: "never",
    routeMode: "auto",
    planner: "claude",
    defaultAgent: "codex",
    allowEdits: true,
    crossReview: "off",
    handoffPolicy: "confirm",
    contextLimit: 16000,
    compressAt: 0.85,
    codeGraph: true,
    graphFirst: false,
    mcpServers: [],
    skillsOff: {},
    projectPreview: {},
    projectGit: {},
    globalSetup: null,
    maxParallelRuns: 3,
    permMode: "ask",
    threadPerm: {},
    chatEffort: 2,
    threadEffort: {},
    draftEffort: {},
    chatTools: {},
    showRoutes: true,
    userName: "Ana",
    asideOpen: true,
    asideCards: {},
    chatWidth: "medium",
    ...over,
  };
}

export interface TestHost extends WorkHost {
  ipc: FakeIpc;
  tables: FakeTables;
  state: {
    settings: WorkSettings;
    selection: WorkSelection;
    projects: ProjectInfo[];
    chatDir: string | null;
    blocked: boolean;
    firstRun: boolean;
    ready: Partial<Record<AgentId, Readiness>>;
    runs: ListedRun[];
    queued: number;
    confirms: ConfirmOptions[];
    confirmAnswer: boolean;
    errors: string[];
  };
  resetHandlers: Array<() => void>;
}

export function testHost(tables: FakeTables = new FakeTables()): TestHost {
  const ipc = new FakeIpc().on("db_request", tables.handle).on("cancel_run", () => null).on("read_attachment", () => ({ ok: true }));
  const calls = signedInCalls(ipc);
  const state: TestHost["state"] = {
    settings: testSettings(),
    selection: { project: { id: "p1", name: "Tienda" }, thread: { id: "t1", title: "Carrito" }, generalChat: false },
    projects: [
      { id: "p1", name: "Tienda", path: "/home/ana/tienda" },
      { id: "p2", name: "Blog", path: "/home/ana/blog" },
      { id: "pc", name: "Chats", path: "/datos/chats" },
    ],
    chatDir: "/datos/chats",
    blocked: false,
    firstRun: false,
    ready: {},
    runs: [],
    queued: 0,
    confirms: [],
    confirmAnswer: true,
    errors: [],
  };
  const resetHandlers: Array<() => void> = [];
  const host: TestHost = {
    ipc,
    tables,
    state,
    resetHandlers,
    calls,
    currentIdentity: () => calls.currentIdentity,
    confirmAction: async (o) => {
      state.confirms.push(o);
      return state.confirmAnswer;
    },
    openExternal: () => undefined,
    showError: (t) => state.errors.push(t),
    showInfo: (t) => state.errors.push(t),
    showUndo: () => undefined,
    guardAction: async (a) => {
      try {
        return await a();
      } catch (err) {
        state.errors.push(String(err));
        return undefined;
      }
    },
    settings: () => state.settings,
    updateSettings: (patch) => {
      state.settings = { ...state.settings, ...(typeof patch === "function" ? patch(state.settings) : patch) };
    },
    selection: () => state.selection,
    select: (s) => {
      state.selection = s;
    },
    projects: () => state.projects,
    chatDir: () => state.chatDir,
    threadsLoaded: () => true,
    blocked: () => state.blocked,
    firstRunUnderWay: () => state.firstRun,
    projectSetupOpen: () => false,
    readiness: (a) =>
      state.ready[a] ??
      ((state.settings.agents[a] as { enabled?: boolean }).enabled
        ? { reason: null, paidApi: false, short: null }
        : { reason: `${a} no se lanzó: está desactivado en Ajustes.`, paidApi: false, short: "Desactivado" }),
    setLiveRuns: (r) => {
      state.runs = r;
    },
    setQueuedMessages: (n) => {
      state.queued = n;
    },
    threadsChanged: () => undefined,
    pendingChanged: () => undefined,
    onRunEvent: (h) => {
      const offs = [
        calls.listenForAccount("agent-output", (p) => h("agent-output", p)),
        calls.listenForAccount("agent-proc", (p) => h("agent-proc", p)),
        calls.listenForAccount("agent-tool", (p) => h("agent-tool", p)),
        calls.onEventsLost(() => h("events-lost", {})),
      ];
      return () => offs.forEach((o) => o());
    },
    onAccountReset: (h) => {
      resetHandlers.push(h);
      return () => undefined;
    },
  };
  return host;
}
