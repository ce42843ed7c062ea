/**
 * Every native command and event the page uses: the one map that the door
 * (`AccountCalls.call`), the transports' callers and the test fake share.
 * Each command is paired with its arguments (argument names are the native
 * side's, camelCase) and with the reader of its answer.
 *
 * Answers are outside input: the door hands the caller what the reader
 * returns, and a reader checks what callers rely on (readers live in
 * ipc/readers/); commands that answer nothing read `null`.
 */
import { agentsById } from "../base/agentCatalog";
import type { Identity } from "../base/identity";
export type { VoiceModelsState } from "./readers";
import {
  parseCreatedPrUrl,
  readAcceptanceResult,
  readAcceptanceProgress,
  readAcceptanceStatus,
  readAccountLine,
  readAgentOutput,
  readAgentStep,
  readAgentTool,
  readEventsLost,
  readFileDrop,
  readInstallEnd,
  readInstallLine,
  readLocalSbEvent,
  readLoginEvent,
  readMeetingEvent,
  readModelsDownload,
  readPullProgress,
  readUpdateDownload,
  readAccountStatus,
  readAcpStatus,
  readArtifactText,
  readAsText,
  readCheckRun,
  rowsOf,
  readAttached,
  readChanges,
  readGitInfo,
  readPngDataUrl,
  readViewResult,
  readAccountUser,
  readAgentUsage,
  readAudioDeleted,
  readAuthAnswer,
  readAudioUse,
  readAutostartStatus,
  readBackendStatus,
  readBackendTest,
  readBoolean,
  readChosenPaths,
  readDbStatus,
  readDetail,
  readDrafts,
  readImportPreview,
  readDiffStats,
  readExportCheck,
  readExportPicked,
  readExportWrite,
  readFileDiff,
  readListedSkills,
  readLocalSbStatus,
  readLocalUsers,
  readMeetingStarted,
  readLatestVersions,
  readModules,
  readNothing,
  readOAuthStatus,
  readOverview,
  readPickedProject,
  readPreviewRun,
  readPrStatus,
  readProposalRecords,
  readQuery,
  readRememberedAccounts,
  readRemovalPlan,
  readRemovalResult,
  readSearch,
  readSignUp,
  readStatus,
  readSystemSpecs,
  readTextOrNull,
  readTexts,
  readToolNames,
  readTools,
  readUpdateOffer,
  readUpdateAnswer,
  readVoiceModelsState,
  unread,
} from "./readers";

/**
 * Reads one answer: returns what callers rely on, or throws the text shown
 * for a malformed one. It also receives the arguments the caller gave, for
 * an answer read in their light (the file `attach_file` copied).
 */
export type Reader<T, A = never> = (value: unknown, args: A) => T;

/** One row of the map; `args` is a type only, never a value. */
export interface Command<A, T> {
  readonly read: Reader<T, A>;
  readonly args?: A;
}

/** A row: `command<Args>()(reader)`. */
const command =
  <A extends object>() =>
  <T>(reader: Reader<T, A>): Command<A, T> => ({ read: reader });

type NoArgs = Record<string, never>;
/** The identity the command is meant for; the native side refuses it when another account is current. */
type ForIdentity = { identity?: Identity | null };
type AgentArgs = { agent: string } & ForIdentity;
type WindowArgs = { label: string };
type DirArgs = { dir: string } & ForIdentity;
/** A personal ("me:<slug>") or project ("team:<slug>") skill; `dir` is the project, null without one. */
type SkillIdArgs = { dir: string | null; id: string } & ForIdentity;
/** A new skill: scope "me" (the account's) or "team" (the project in `dir`). */
type SkillSaveArgs = {
  dir: string | null;
  scope: "me" | "team";
  name: string;
  description: string;
  body: string;
  agents: string[];
} & ForIdentity;

/** What `run_agent` takes: the agent and what it works with (the orchestrator fills the rest). */
export interface RunRequest {
  agent: string;
  identity?: Identity | null;
  graph?: unknown;
  mcpServers?: unknown[];
  [field: string]: unknown;
}

/** What a visual preview would start and capture; the gate reads it and runs nothing. */
export interface PreviewRequest extends ForIdentity {
  dir: string;
  command: string;
  mode: string;
  url?: string;
  shots: Array<{ name: string; target: string }>;
  timeoutSecs?: number | null;
}

/** An MCP server as `mcp_test` reads it: never a secret value, only the names of its variables. */
export interface McpServerRecord {
  name: string;
  transport: string;
  command?: string;
  url?: string;
  envKeys?: string[];
  hasAuth?: boolean;
  authHeader?: string;
  tools?: string[];
}

/** A table request as `db_request` takes it. */
export interface DbRequest {
  identity: Identity | null;
  method: "GET" | "POST" | "PATCH" | "DELETE";
  table: string;
  query?: string;
  body?: unknown;
}

/** An MCP server as an organization shares it: the record without a header, every field present. */
export interface SharedMcpServer {
  name: string;
  transport: string;
  command: string;
  url: string;
  envKeys: string[];
  hasAuth: boolean;
  tools: string[];
}

/** One Jira operation: every field but `operation` may be left out (an empty text). */
export interface JiraRequest {
  operation: "sites" | "projects" | "types" | "find" | "issue" | "create" | "update";
  cloudId?: string;
  projectKey?: string;
  issueType?: string;
  issueKey?: string;
  title?: string;
  description?: string;
  marker?: string;
}

/**
 * The map: each command with the arguments it takes (a type only) and the
 * reader of its answer.
 */
export const COMMANDS = {
  // Preferences mirror (uiStateMirror)
  ui_state_read: command<NoArgs>()(readTextOrNull), // the file's JSON text
  ui_state_write: command<{ json: string }>()(readNothing),

  // Start gate and account (startGate, account/)
  account_status: command<NoArgs>()(readAccountStatus),
  account_sign_out: command<NoArgs>()(readNothing),
  account_list: command<NoArgs>()(readRememberedAccounts),
  account_switch: command<{ userId: string }>()(readAccountUser),
  account_forget: command<{ userId: string }>()(readNothing),
  account_sign_in: command<{ email: string; password: string }>()(readAccountUser),
  account_sign_up: command<{ email: string; password: string; name: string }>()(readSignUp),
  account_send_code: command<{ email: string }>()(readNothing),
  account_verify_code: command<{ email: string; code: string; registration: string | null }>()(readAccountUser),
  account_oauth: command<{ provider: string }>()(readAccountUser),
  account_cancel_oauth: command<NoArgs>()(readNothing),
  account_set_password: command<{ password: string }>()(readNothing),
  backend_status: command<NoArgs>()(readBackendStatus),
  backend_select: command<{ mode: "cloud" | "local"; url: string | null; publishableKey: string | null }>()(readBackendStatus),
  backend_test: command<{ url: string; publishableKey: string }>()(readBackendTest),
  // The local backend's panel (account/LocalBackendPanel)
  local_sb_status: command<NoArgs>()(readLocalSbStatus),
  local_sb_setup: command<NoArgs>()(readNothing),
  local_sb_cancel: command<NoArgs>()(readNothing),
  local_sb_stop: command<NoArgs>()(readNothing),
  local_sb_reset: command<NoArgs>()(readNothing),
  local_sb_use: command<NoArgs>()(readBackendStatus),
  local_sb_update_schema: command<NoArgs>()(readNothing),
  local_sb_users: command<NoArgs>()(readLocalUsers),
  local_sb_set_password: command<{ email: string; password: string }>()(readNothing),
  db_status: command<NoArgs>()(readDbStatus),
  db_request: command<{ req: DbRequest }>()(unread), // the table's rows
  chat_dir: command<ForIdentity>()(readTextOrNull), // a folder path

  // Runs
  run_agent: command<{ req: RunRequest }>()(unread), // the run result
  cancel_run: command<{ runId: string } & ForIdentity>()(readNothing),
  cancel_all_runs: command<ForIdentity>()(readNothing),
  exit_stop_for_update: command<NoArgs>()(readNothing),

  // Start at log-in (frame/SystemSection)
  autostart_status: command<NoArgs>()(readAutostartStatus),
  autostart_set: command<{ enabled: boolean }>()(readNothing),

  // Agents
  detect_agents: command<NoArgs>()(agentsById),
  agent_auth: command<AgentArgs & { force?: boolean }>()(readAuthAnswer),
  agent_usage: command<AgentArgs>()(readAgentUsage),
  latest_agent_versions: command<{ fresh?: boolean }>()(readLatestVersions),
  graph_install: command<ForIdentity>()(readNothing),
  agent_models: command<AgentArgs>()(unread),
  // Local models: sent without an identity, the native side uses the signed-in account.
  system_specs: command<NoArgs>()(readSystemSpecs),
  ollama_pull: command<{ model: string }>()(readNothing),
  install_cli: command<AgentArgs>()(readNothing),
  update_cli: command<AgentArgs>()(readUpdateAnswer),
  logout_agent: command<AgentArgs>()(readNothing),
  open_login: command<AgentArgs & { loginId: string }>()(readNothing),
  start_login: command<AgentArgs & { loginId: string }>()(readNothing),
  login_input: command<AgentArgs & { text: string; loginId: string }>()(readNothing),
  cancel_login: command<AgentArgs & { loginId?: string }>()(readNothing),
  agy_acp_status: command<ForIdentity>()(readAcpStatus),
  agy_adopt: command<ForIdentity>()(readNothing),
  agy_take_over: command<ForIdentity>()(unread),
  agent_remove_plan: command<AgentArgs>()(readRemovalPlan),
  agent_remove: command<AgentArgs & { uninstall: boolean }>()(readRemovalResult),
  candidate_acceptance_status: command<AgentArgs>()(readAcceptanceStatus), // null unless for this agent and account
    // "login" or "query", or an object with one of those keys and a null value.
  candidate_acceptance_start: command<AgentArgs & { acceptanceId: string; action: string | Record<string, unknown> }>()(readAcceptanceResult), // checked against this attempt and account
  candidate_acceptance_cancel: command<{ acceptanceId: string } & ForIdentity>()(readBoolean), // true when a run was asked to stop

  // Code map
  graph_status: command<DirArgs>()(readStatus),
  graph_refresh: command<DirArgs>()(readStatus),
  graph_map: command<DirArgs & { top: number }>()(readTexts), // symbol lines
  graph_overview: command<DirArgs>()(readOverview),
  graph_modules: command<DirArgs & { limit: number }>()(readModules),
  graph_search: command<DirArgs & { text: string; limit: number }>()(readSearch),
  graph_node: command<DirArgs & { id: string }>()(readDetail),
  graph_query: command<DirArgs & { question: string; budget: number }>()(readQuery),
  /** The tool names of graphify's MCP server for the project's map. */
  graph_mcp_check: command<DirArgs>()(readToolNames),

  // MCP servers and connectors (the tools settings)
    // secrets: values typed for this test only, never stored by it.
  mcp_test: command<{ server: McpServerRecord; secrets: Record<string, string> } & ForIdentity>()(readTools),
  mcp_oauth_connect: command<{ server: string; url: string; scopes: string[] } & ForIdentity>()(readOAuthStatus),
  mcp_oauth_cancel: command<NoArgs>()(readNothing),
  mcp_oauth_status: command<{ server: string } & ForIdentity>()(readOAuthStatus),
  mcp_oauth_disconnect: command<{ server: string } & ForIdentity>()(readNothing),
  mcp_secret_set: command<{ server: string; key: string; value: string } & ForIdentity>()(readNothing),
  mcp_secrets_delete: command<{ server: string; keys: string[] } & ForIdentity>()(readNothing),

  // Projects, git and private results
  paths_exist: command<{ paths: string[] }>()(readTexts), // the existing ones
  git_info: command<DirArgs>()(readGitInfo),
  git_switch: command<DirArgs & { name: string }>()(readTextOrNull), // the branch now checked out
  git_commit: command<DirArgs & { message: string; files: string[] | null }>()(readTextOrNull), // hash or null
  git_snapshot: command<DirArgs>()(readTextOrNull), // the tree's JSON text
  git_changes: command<DirArgs & { tree: string; digests?: boolean }>()(readChanges),
  git_diff_stats: command<DirArgs & { paths: string[]; base?: string }>()(readDiffStats),
  git_diff_file: command<DirArgs & { path: string; base?: string }>()(readFileDiff),
  pr_status: command<DirArgs>()(readPrStatus),
  pr_create: command<DirArgs & { title: string; body: string; base: string; draft: boolean }>()(parseCreatedPrUrl), // the pull request's address
  run_check: command<DirArgs & { command: string; timeoutSecs?: number }>()(readCheckRun),
  capture_preview: command<{ req: PreviewRequest }>()(readPreviewRun),
  attach_file: command<DirArgs & { source: string }>()(readAttached), // null when it answered no path
  read_attachment: command<DirArgs & { path: string }>()(readViewResult),
  read_capture: command<DirArgs & { path: string }>()(readPngDataUrl), // a PNG data URL
  read_legacy_brief: command<DirArgs>()(readTextOrNull), // the brief's text, or null
  save_artifact: command<DirArgs & { name: string; content: string }>()(readAsText), // the reference
  list_artifacts: command<DirArgs & { limit: number }>()(rowsOf),
  read_artifact: command<{ projectId: string; reference: string } & ForIdentity>()(readArtifactText),

  // Skills and proposals
  skills_list: command<{ dir?: string | null } & ForIdentity>()(readListedSkills),
  skills_sync: command<DirArgs>()(readNothing),
  skill_read: command<SkillIdArgs>()(readTextOrNull), // the instructions
  skill_save: command<SkillSaveArgs>()(readNothing),
  skill_patch: command<SkillIdArgs & { description: string; body: string }>()(readNothing),
  skill_remove: command<SkillIdArgs>()(readNothing),
  skill_import_preview: command<{ source: string } & ForIdentity>()(readImportPreview), // {name, description, files}
  skill_import: command<{ dir: string | null; scope: "me" | "team"; source: string; name: string; description: string; agents: string[] } & ForIdentity>()(readNothing),
  skill_drafts_list: command<ForIdentity>()(readDrafts),
  skill_draft_add: command<{ draft: unknown } & ForIdentity>()(readAsText), // the new draft's id
  skill_draft_remove: command<{ id: string } & ForIdentity>()(readNothing),
  proposal_list: command<ForIdentity>()(readProposalRecords),
  proposal_add: command<{ proposal: unknown } & ForIdentity>()(readAsText), // its id
  proposal_update: command<{ id: string; patch: unknown } & ForIdentity>()(readNothing),
  proposal_remove: command<{ id: string } & ForIdentity>()(readNothing),
  save_markdown: command<{ name: string; content: string }>()(readTextOrNull), // the saved file's path, or null when cancelled
  org_skills_sync: command<ForIdentity>()(readNothing),
  org_skill_publish: command<{ org: string; id: string; dir?: string | null } & ForIdentity>()(readNothing),
  org_skill_keep: command<{ org: string; slugName: string } & ForIdentity>()(readBoolean), // true when written

  // The Jira connector (meetings/jiraDelivery)
  jira_call: command<{ request: JiraRequest } & ForIdentity>()(unread), // the tool's JSON value

  // Dornell project folders (teams/): readers/dornell.ts
  dornell_pick_folder: command<NoArgs>()(readPickedProject),
  dornell_export_pick: command<{ paths: string[]; migrations?: string[] }>()(readExportPicked),
  dornell_export_check: command<{ token: string; paths: string[]; migrations?: string[] }>()(readExportCheck),
  dornell_export_write: command<{ token: string; files: { path: string; text: string }[]; replace: string[] }>()(readExportWrite),
  dornell_export_forget: command<{ token: string }>()(readNothing),

  // Meetings
  juntas_modelos_estado: command<ForIdentity>()(readVoiceModelsState),
  juntas_modelos_descargar: command<ForIdentity>()(readNothing),
  juntas_iniciar: command<{ modo: "grabar" | "importar"; archivo?: string | null; guardarAudio?: boolean | null } & ForIdentity>()(readMeetingStarted),
  juntas_detener: command<{ sesion: string } & ForIdentity>()(readNothing),
  juntas_cancelar: command<{ sesion: string } & ForIdentity>()(readNothing),
  juntas_audio_uso: command<ForIdentity>()(readAudioUse),
  juntas_audio_borrar: command<{ sesion?: string | null; completa?: boolean } & ForIdentity>()(readAudioDeleted),

  agent_api_key_present: command<AgentArgs>()(readBoolean), // true when a key is stored
  agent_api_key_set: command<AgentArgs & { value: string }>()(readNothing),
  agent_api_key_clear: command<AgentArgs>()(readNothing),
  agent_config_get: command<AgentArgs & { name: string }>()(readTextOrNull), // the stored text or null
  agent_config_set: command<AgentArgs & { name: string; value: string }>()(readNothing),

  // The shell's own facilities (ipc/shell.ts)
  "plugin:window|minimize": command<WindowArgs>()(readNothing),
  "plugin:window|toggle_maximize": command<WindowArgs>()(readNothing),
  "plugin:window|close": command<WindowArgs>()(readNothing),
  "plugin:window|start_dragging": command<WindowArgs>()(readNothing),
  "plugin:opener|open_url": command<{ url: string }>()(readNothing),
  "plugin:opener|reveal_item_in_dir": command<{ path: string }>()(readNothing),
  "plugin:process|restart": command<NoArgs>()(readNothing),
  "plugin:app|version": command<NoArgs>()(readTextOrNull),
  "plugin:updater|check": command<NoArgs>()(readUpdateOffer),
  "plugin:updater|download": command<{ rid: unknown }>()(readNothing),
  "plugin:updater|install": command<{ rid: unknown }>()(readNothing),
  "plugin:dialog|open": command<{ options: { multiple: boolean; title: string; directory?: boolean } }>()(readChosenPaths), // the chosen paths
} satisfies Record<string, { readonly read: Reader<unknown, never>; readonly args?: object }>;

export type Commands = typeof COMMANDS;
export type CommandName = keyof Commands;
export type ArgsOf<K extends CommandName> = NonNullable<Commands[K]["args"]>;
/** What the call gives: the answer as its reader returns it. */
export type ResultOf<K extends CommandName> = ReturnType<Commands[K]["read"]>;

/** One event's row: the reader of its payload; what it reads as null is dropped. */
export interface EventRow<T> {
  readonly read: (payload: unknown) => T | null;
}

const event = <T>(read: (payload: unknown) => T | null): EventRow<T> => ({ read });

/**
 * The events the native side sends, each with the reader of its payload
 * (readers/events.ts): the door's `listen` hands a listener only what its
 * row read.
 */
export const EVENTS = {
  "agent-output": event(readAgentOutput),
  "agent-proc": event(readAgentStep),
  "agent-tool": event(readAgentTool),
  /** Events were dropped for a page too far behind; a run's output is then in its answer. */
  "events-lost": event(readEventsLost),
  "graph-install": event(readAccountLine),
  "login-url": event(readLoginEvent),
  "login-code": event(readLoginEvent),
  "login-output": event(readLoginEvent),
  "login-progress": event(readLoginEvent),
  "login-done": event(readLoginEvent),
  "install-output": event(readInstallLine),
  "install-done": event(readInstallEnd),
  "ollama-pull": event(readPullProgress),
  "candidate-acceptance-progress": event(readAcceptanceProgress),
  "update-download": event(readUpdateDownload),
  /** One line of a meeting's voice engine, or "cancelada" / an unexpected end. */
  "juntas-evento": event(readMeetingEvent),
  /** The voice models' download. */
  "juntas-descarga": event(readModelsDownload),
  /** Files dropped on the window, their local paths in order. */
  "drag-drop": event(readFileDrop),
  /** The local backend's set-up; "pct" is null except in the tool's download. */
  "local-sb": event(readLocalSbEvent),
} satisfies Record<string, EventRow<object>>;

export type EventName = keyof typeof EVENTS;
/** What a listener of `E` receives: its payload as its row read it. */
export type PayloadOf<E extends EventName> = NonNullable<ReturnType<(typeof EVENTS)[E]["read"]>>;
/** The events sent for one account: a listener of the account takes only those that name it. */
export type AccountEventName = { [E in EventName]: PayloadOf<E> extends { identity: Identity | null } ? E : never }[EventName];
type RunEventName = "agent-output" | "agent-proc" | "agent-tool" | "events-lost";
/** A run's live event, its name with its payload, as the thread work takes it. */
export type RunEvent = { [E in RunEventName]: [event: E, payload: PayloadOf<E>] }[RunEventName];
/** A raw listener below the door: the payload as it arrived, unread. */
export type EventHandler = (payload: unknown) => void;
export type Unlisten = () => void;

/** Arguments may be left out only when the command has no required one. */
export type ArgsParam<K extends CommandName> = Record<string, never> extends ArgsOf<K>
  ? [args?: ArgsOf<K>]
  : [args: ArgsOf<K>];

/**
 * The native side by command name, below the door: the answer as it arrived,
 * unread. Only ipc/ sends through it; features call the door
 * (`AccountCalls.call`), which reads the answer.
 */
export interface Ipc {
  invoke<K extends CommandName>(command: K, ...args: ArgsParam<K>): Promise<unknown>;
  listen(event: EventName, handler: EventHandler): Unlisten;
}
