/**
 * The user's choices: one settings object per account, kept as JSON in local
 * storage under "savrun.settings.v2" (no account) or
 * "savrun.settings.v2:<userId>", loaded with defaults and repairs.
 */
import { defaultAgentSettings, repairAgent, type AgentSettings } from "./agentSettings";
import { AGENT_IDS, isAgentId, type AgentId } from "../base/agentCatalog";
import { isPlainObject } from "../base/values";
import {
  NEW_CHAT_ID,
  PERM_MODES,
  isEffortLevel,
  type PermMode,
} from "../orchestration/settingsRules";
import { withoutUserChange } from "./uiStateMirror";

// The orchestrator's rules over these settings live with the orchestration, where every feature reads them.
export {
  NEW_CHAT_ID,
  PERM_MODES,
  PERM_MODE_TEXT,
  allowEditsInThread,
  choosePermMode,
  effortOf,
  isEffortLevel,
  moveDraftEffort,
  permModeOf,
  runCommands,
  runTerminalLevel,
  setEffort,
  terminalLevel,
  type PermMode,
} from "../orchestration/settingsRules";

export const SETTINGS_KEY = "savrun.settings.v2";
export const settingsKeyFor = (userId: string | null) => (userId ? `${SETTINGS_KEY}:${userId}` : SETTINGS_KEY);

export type Theme = "light" | "dark" | "system";

type Dict<T = unknown> = Record<string, T>;

export interface Settings {
  userName: string;
  theme: Theme;
  chatWidth: "narrow" | "medium" | "wide";
  showRoutes: boolean;
  routeMode: "auto" | "direct";
  planner: AgentId;
  defaultAgent: AgentId;
  permMode: PermMode;
  threadPerm: Dict<PermMode>;
  allowEdits: boolean;
  chatEffort: number;
  threadEffort: Dict<number>;
  draftEffort: Dict<number>;
  chatTools: Dict;
  approval: "always" | "never";
  autoDecisions: boolean;
  crossReview: "max" | "edits" | "off";
  proposeDocs: boolean;
  learnSkills: boolean;
  autoMemory: boolean;
  handoffPolicy: "confirm" | "auto" | "wait";
  contextLimit: number;
  compressAt: number;
  checkAgentUpdates: boolean;
  autoUpdateAgents: boolean;
  agents: Record<AgentId, AgentSettings>;
  /** Commands each terminal level adds; a level also allows those of the levels below it. */
  commands: Dict<string[]>;
  projectTerminal: Dict;
  hideSetupCard: boolean;
  favoriteModels: unknown[];
  codeGraph: boolean;
  graphFirst: boolean;
  mcpServers: unknown[];
  skillsOff: Dict;
  asideOpen: boolean;
  asideCards: Dict<boolean>;
  projectPreview: Dict;
  projectGit: Dict;
  juntaBoards: Dict;
  projectSetup: Dict;
  globalSetup: unknown;
  projectId: string | null;
  threadId: string | null;
  /** Members read but without a default (maxParallelRuns, conserveJuntaAudio) and members of newer versions. */
  [other: string]: unknown;
}

export const PROJECT_GIT_DEFAULTS = { branches: true, commit: true };

export function defaultSettings(): Settings {
  const agents = {} as Record<AgentId, AgentSettings>;
  for (const id of AGENT_IDS) agents[id] = defaultAgentSettings(id);
  return {
    userName: "Tú",
    theme: "system",
    chatWidth: "medium",
    showRoutes: true,
    routeMode: "auto",
    planner: "claude",
    defaultAgent: "codex",
    permMode: "ask",
    threadPerm: {},
    allowEdits: true,
    chatEffort: 2,
    threadEffort: {},
    draftEffort: {},
    chatTools: {},
    approval: "never",
    autoDecisions: true,
    crossReview: "max",
    proposeDocs: true,
    learnSkills: true,
    autoMemory: true,
    handoffPolicy: "confirm",
    contextLimit: 16000,
    compressAt: 0.85,
    checkAgentUpdates: true,
    autoUpdateAgents: true,
    agents,
    commands: {
      project: ["npm", "npx", "node", "pnpm", "yarn", "git", "python", "pip", "cargo"],
      network: ["ssh", "scp", "curl", "ping"],
    },
    projectTerminal: {},
    hideSetupCard: false,
    favoriteModels: [],
    codeGraph: true,
    graphFirst: true,
    mcpServers: [],
    skillsOff: {},
    asideOpen: true,
    asideCards: {
      ctx: true,
      context: true,
      project: true,
      chatgeneral: true,
      task: true,
      agents: true,
      requests: true,
      ctxdetail: false,
      dec: false,
      decisions: false,
      mem: false,
      memory: false,
    },
    projectPreview: {},
    projectGit: {},
    juntaBoards: {},
    projectSetup: {},
    globalSetup: null,
    projectId: null,
    threadId: null,
  };
}

function effortMap(v: unknown): Dict<number> {
  if (!isPlainObject(v)) return {};
  const out: Dict<number> = {};
  for (const [k, level] of Object.entries(v)) if (k !== "" && k !== NEW_CHAT_ID && isEffortLevel(level)) out[k] = level;
  return out;
}

/** One repair per member; a repair that fails leaves that member at its default. */
const REPAIRS: Array<[keyof Settings, (s: Settings, stored: Dict, d: Settings) => unknown]> = [
  ["chatEffort", (s, _st, d) => (isEffortLevel(s.chatEffort) ? s.chatEffort : d.chatEffort)],
  ["threadEffort", (s) => effortMap(s.threadEffort)],
  ["draftEffort", (s) => effortMap(s.draftEffort)],
  ["planner", (s, _st, d) => (isAgentId(s.planner) ? s.planner : d.planner)],
  ["defaultAgent", (s, _st, d) => (isAgentId(s.defaultAgent) ? s.defaultAgent : d.defaultAgent)],
  [
    "agents",
    (_s, st) => {
      const stored = isPlainObject(st.agents) ? st.agents : {};
      const out = {} as Record<AgentId, AgentSettings>;
      for (const id of AGENT_IDS) out[id] = repairAgent(id, stored[id]);
      return out;
    },
  ],
  ["commands", (_s, st, d) => ({ ...d.commands, ...(isPlainObject(st.commands) ? st.commands : {}) })],
  ["asideCards", (_s, st, d) => ({ ...d.asideCards, ...(isPlainObject(st.asideCards) ? st.asideCards : {}) })],
  ...(["projectTerminal", "projectPreview", "projectGit", "juntaBoards", "projectSetup", "threadPerm", "chatTools"] as const).map(
    (member) => [member, (_s: Settings, st: Dict) => (isPlainObject(st[member]) ? st[member] : {})] as [keyof Settings, (s: Settings, st: Dict, d: Settings) => unknown],
  ),
  ["globalSetup", (_s, st) => (st.globalSetup === undefined ? null : st.globalSetup)],
  ["allowEdits", () => true],
  [
    "permMode",
    (_s, st) => {
      if ((PERM_MODES as readonly unknown[]).includes(st.permMode)) return st.permMode;
      if (typeof st.allowEdits === "boolean") return st.allowEdits ? "auto" : "plan";
      return "ask";
    },
  ],
];

/** Defaults, then the stored members over them, then the repairs member by member. */
export function repairSettings(stored: Dict): Settings {
  const defaults = defaultSettings();
  const settings: Settings = { ...defaults, ...stored };
  for (const [member, repair] of REPAIRS) {
    try {
      settings[member] = repair(settings, stored, defaults);
    } catch {
      settings[member] = defaults[member];
    }
  }
  return settings;
}

/** The stored object under a key, or null when it holds nothing or is damaged. */
function readStored(storage: Storage, key: string): Dict | null {
  let text: string | null;
  try {
    text = storage.getItem(key);
  } catch {
    return null;
  }
  if (text === null) return null;
  try {
    const parsed: unknown = JSON.parse(text);
    return isPlainObject(parsed) ? parsed : null;
  } catch {
    return null;
  }
}

export function loadSettings(storage: Storage, key: string, seed: Dict | null): Settings {
  return repairSettings(readStored(storage, key) ?? seed ?? {});
}

/** Largest number of runs at once: the stored value rounded down, kept between 1 and 5; 3 when absent. */
export function maxParallelRuns(s: Settings): number {
  const v = s.maxParallelRuns;
  if (typeof v !== "number" || !Number.isFinite(v)) return 3;
  return Math.min(5, Math.max(1, Math.floor(v)));
}

export const conserveJuntaAudio = (s: Settings): boolean => s.conserveJuntaAudio === true;

type Listener = () => void;
export type SettingsPatch = Partial<Settings> | ((current: Settings) => Partial<Settings>);

/** The settings of the bound account, written back after every change. */
export class SettingsStore {
  private _key = SETTINGS_KEY;
  private _settings: Settings;
  private listeners = new Set<Listener>();

  constructor(private readonly storage: Storage = window.localStorage) {
    this._settings = loadSettings(storage, this._key, null);
    this.write(false);
  }

  get key(): string {
    return this._key;
  }

  get settings(): Settings {
    return this._settings;
  }

  subscribe = (listener: Listener): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  getSnapshot = (): Settings => this._settings;

  /** Shallow-merges a change and writes it back; `byUser` false for changes the page makes on its own. */
  update(patch: SettingsPatch, byUser = true): void {
    const change = typeof patch === "function" ? patch(this._settings) : patch;
    this._settings = { ...this._settings, ...change };
    this.write(byUser);
    this.notify();
  }

  updateAgent(agent: AgentId, patch: Partial<AgentSettings>): void {
    this.update((s) => ({ agents: { ...s.agents, [agent]: { ...s.agents[agent], ...patch } } }));
  }

  /** Switches to the account's key; a key that holds nothing is seeded from the unscoped settings. */
  bindAccount(userId: string | null, principal: boolean): void {
    const key = settingsKeyFor(userId);
    if (key === this._key) return;
    let seed: Dict | null = null;
    if (userId) {
      const unscoped = readStored(this.storage, SETTINGS_KEY);
      if (principal) seed = unscoped;
      else seed = { theme: unscoped && typeof unscoped.theme === "string" ? unscoped.theme : "system" };
    }
    this._key = key;
    this._settings = loadSettings(this.storage, key, seed);
    this.write(false);
    this.notify();
  }

  /** Reads the bound key again (the preference file brought its value back); written back as loaded. */
  reload(): void {
    this._settings = loadSettings(this.storage, this._key, null);
    this.write(false);
    this.notify();
  }

  private write(byUser: boolean): void {
    const text = JSON.stringify(this._settings);
    const store = () => {
      try {
        this.storage.setItem(this._key, text);
      } catch {
        // A full or missing storage keeps the settings in memory only.
      }
    };
    if (byUser) store();
    else withoutUserChange(store);
  }

  private notify(): void {
    for (const l of this.listeners) l();
  }
}
