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
import { readAccountStatus, readBackendStatus, readDbStatus, readLocalSbEvent } from "./readers/account";
import {
  readAcceptanceProgress,
  readAccountLine,
  readAgentOutput,
  readAgentStep,
  readAgentTool,
  readEventsLost,
  readFileDrop,
  readInstallEnd,
  readInstallLine,
  readLoginEvent,
  readMeetingEvent,
  readModelsDownload,
  readPullProgress,
  readUpdateDownload,
} from "./readers/events";
import { readUpdateOffer } from "./readers/system";
import { readNothing, readTextOrNull } from "./readers/values";

/**
 * Reads one answer: returns what callers rely on, or throws the text shown
 * for a malformed one. It also receives the arguments the caller gave, for
 * an answer read in their light (the file `attach_file` copied).
 */
export type Reader<T, A = never> = (value: unknown, args: A) => T;

/** The readers of ./readers, loaded with the first answer read by one of them. */
export type Readers = typeof import("./readers");

/**
 * One row of the map; `args` is a type only, never a value. The start's
 * commands carry their reader (`read`); any other row names its reader in
 * the readers' module (`pick`), which loads with the first call that needs
 * it, so the first screen does not carry every answer's checks.
 */
export interface Command<A, T> {
  readonly read?: Reader<T, A>;
  readonly pick?: (readers: Readers) => Reader<T, A>;
  readonly args?: A;
}

/** A row of the start: `command<Args>()(reader)`. */
const command =
  <A extends object>() =>
  <T>(reader: Reader<T, A>): Command<A, T> => ({ read: reader });

/** Any other row: `later<Args>()((r) => r.reader)`. */
const later =
  <A extends object>() =>
  <T>(pick: (readers: Readers) => Reader<T, A>): Command<A, T> => ({ pick });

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
  account_sign_out: later<NoArgs>()((r) => r.readNothing),
  account_list: later<NoArgs>()((r) => r.readRememberedAccounts),
  account_switch: later<{ userId: string }>()((r) => r.readAccountUser),
  account_forget: later<{ userId: string }>()((r) => r.readNothing),
  account_sign_in: later<{ email: string; password: string }>()((r) => r.readAccountUser),
  account_sign_up: later<{ email: string; password: string; name: string }>()((r) => r.readSignUp),
  account_send_code: later<{ email: string }>()((r) => r.readNothing),
  account_verify_code: later<{ email: string; code: string; registration: string | null }>()((r) => r.readAccountUser),
  account_oauth: later<{ provider: string }>()((r) => r.readAccountUser),
  account_cancel_oauth: later<NoArgs>()((r) => r.readNothing),
  account_set_password: later<{ password: string }>()((r) => r.readNothing),
  backend_status: command<NoArgs>()(readBackendStatus),
  backend_select: later<{ mode: "cloud" | "local"; url: string | null; publishableKey: string | null }>()((r) => r.readBackendStatus),
  backend_test: later<{ url: string; publishableKey: string }>()((r) => r.readBackendTest),
  // The local backend's panel (account/LocalBackendPanel)
  local_sb_status: later<NoArgs>()((r) => r.readLocalSbStatus),
  local_sb_setup: later<NoArgs>()((r) => r.readNothing),
  local_sb_cancel: later<NoArgs>()((r) => r.readNothing),
  local_sb_stop: later<NoArgs>()((r) => r.readNothing),
  local_sb_reset: later<NoArgs>()((r) => r.readNothing),
  local_sb_use: later<NoArgs>()((r) => r.readBackendStatus),
  local_sb_update_schema: later<NoArgs>()((r) => r.readNothing),
  local_sb_users: later<NoArgs>()((r) => r.readLocalUsers),
  local_sb_set_password: later<{ email: string; password: string }>()((r) => r.readNothing),
  db_status: command<NoArgs>()(readDbStatus),
  db_request: later<{ req: DbRequest }>()((r) => r.unread), // the table's rows
  chat_dir: command<ForIdentity>()(readTextOrNull), // a folder path

  // Runs
  run_agent: later<{ req: RunRequest }>()((r) => r.unread), // the run result
  cancel_run: later<{ runId: string } & ForIdentity>()((r) => r.readNothing),
  cancel_all_runs: later<ForIdentity>()((r) => r.readNothing),
  exit_stop_for_update: later<NoArgs>()((r) => r.readNothing),

  // Start at log-in (frame/SystemSection)
  autostart_status: later<NoArgs>()((r) => r.readAutostartStatus),
  autostart_set: later<{ enabled: boolean }>()((r) => r.readNothing),

  // Agents
  detect_agents: command<NoArgs>()(agentsById),
  agent_auth: later<AgentArgs & { force?: boolean }>()((r) => r.readAuthAnswer),
  agent_usage: later<AgentArgs>()((r) => r.readAgentUsage),
  latest_agent_versions: later<{ fresh?: boolean }>()((r) => r.readLatestVersions),
  graph_install: later<ForIdentity>()((r) => r.readNothing),
  agent_models: later<AgentArgs>()((r) => r.unread),
  // Local models: sent without an identity, the native side uses the signed-in account.
  system_specs: later<NoArgs>()((r) => r.readSystemSpecs),
  ollama_pull: later<{ model: string }>()((r) => r.readNothing),
  install_cli: later<AgentArgs>()((r) => r.readNothing),
  update_cli: later<AgentArgs>()((r) => r.readUpdateAnswer),
  logout_agent: later<AgentArgs>()((r) => r.readNothing),
  open_login: later<AgentArgs & { loginId: string }>()((r) => r.readNothing),
  start_login: later<AgentArgs & { loginId: string }>()((r) => r.readNothing),
  login_input: later<AgentArgs & { text: string; loginId: string }>()((r) => r.readNothing),
  cancel_login: later<AgentArgs & { loginId?: string }>()((r) => r.readNothing),
  agy_acp_status: later<ForIdentity>()((r) => r.readAcpStatus),
  agy_adopt: later<ForIdentity>()((r) => r.readNothing),
  agy_take_over: later<ForIdentity>()((r) => r.unread),
  agent_remove_plan: later<AgentArgs>()((r) => r.readRemovalPlan),
  agent_remove: later<AgentArgs & { uninstall: boolean }>()((r) => r.readRemovalResult),
  candidate_acceptance_status: later<AgentArgs>()((r) => r.readAcceptanceStatus), // null unless for this agent and account
    // "login" or "query", or an object with one of those keys and a null value.
  candidate_acceptance_start: later<AgentArgs & { acceptanceId: string; action: string | Record<string, unknown> }>()((r) => r.readAcceptanceResult), // checked against this attempt and account
  candidate_acceptance_cancel: later<{ acceptanceId: string } & ForIdentity>()((r) => r.readBoolean), // true when a run was asked to stop

  // Code map
  graph_status: later<DirArgs>()((r) => r.readStatus),
  graph_refresh: later<DirArgs>()((r) => r.readStatus),
  graph_map: later<DirArgs & { top: number }>()((r) => r.readTexts), // symbol lines
  graph_overview: later<DirArgs>()((r) => r.readOverview),
  graph_modules: later<DirArgs & { limit: number }>()((r) => r.readModules),
  graph_search: later<DirArgs & { text: string; limit: number }>()((r) => r.readSearch),
  graph_node: later<DirArgs & { id: string }>()((r) => r.readDetail),
  graph_query: later<DirArgs & { question: string; budget: number }>()((r) => r.readQuery),
  /** The tool names of graphify's MCP server for the project's map. */
  graph_mcp_check: later<DirArgs>()((r) => r.readToolNames),

  // MCP servers and connectors (the tools settings)
    // secrets: values typed for this test only, never stored by it.
  mcp_test: later<{ server: McpServerRecord; secrets: Record<string, string> } & ForIdentity>()((r) => r.readTools),
  mcp_oauth_connect: later<{ server: string; url: string; scopes: string[] } & ForIdentity>()((r) => r.readOAuthStatus),
  mcp_oauth_cancel: later<NoArgs>()((r) => r.readNothing),
  mcp_oauth_status: later<{ server: string } & ForIdentity>()((r) => r.readOAuthStatus),
  mcp_oauth_disconnect: later<{ server: string } & ForIdentity>()((r) => r.readNothing),
  mcp_secret_set: later<{ server: string; key: string; value: string } & ForIdentity>()((r) => r.readNothing),
  mcp_secrets_delete: later<{ server: string; keys: string[] } & ForIdentity>()((r) => r.readNothing),

  // Projects, git and private results
  paths_exist: later<{ paths: string[] }>()((r) => r.readTexts), // the existing ones
  git_info: later<DirArgs>()((r) => r.readGitInfo),
  git_switch: later<DirArgs & { name: string }>()((r) => r.readTextOrNull), // the branch now checked out
  git_commit: later<DirArgs & { message: string; files: string[] | null }>()((r) => r.readTextOrNull), // hash or null
  git_snapshot: later<DirArgs>()((r) => r.readTextOrNull), // the tree's JSON text
  git_changes: later<DirArgs & { tree: string; digests?: boolean }>()((r) => r.readChanges),
  git_diff_stats: later<DirArgs & { paths: string[]; base?: string }>()((r) => r.readDiffStats),
  git_diff_file: later<DirArgs & { path: string; base?: string }>()((r) => r.readFileDiff),
  pr_status: later<DirArgs>()((r) => r.readPrStatus),
  pr_create: later<DirArgs & { title: string; body: string; base: string; draft: boolean }>()((r) => r.parseCreatedPrUrl), // the pull request's address
  run_check: later<DirArgs & { command: string; timeoutSecs?: number }>()((r) => r.readCheckRun),
  capture_preview: later<{ req: PreviewRequest }>()((r) => r.readPreviewRun),
  attach_file: later<DirArgs & { source: string }>()((r) => r.readAttached), // null when it answered no path
  read_attachment: later<DirArgs & { path: string }>()((r) => r.readViewResult),
  read_capture: later<DirArgs & { path: string }>()((r) => r.readPngDataUrl), // a PNG data URL
  read_legacy_brief: later<DirArgs>()((r) => r.readTextOrNull), // the brief's text, or null
  save_artifact: later<DirArgs & { name: string; content: string }>()((r) => r.readAsText), // the reference
  list_artifacts: later<DirArgs & { limit: number }>()((r) => r.rowsOf),
  read_artifact: later<{ projectId: string; reference: string } & ForIdentity>()((r) => r.readArtifactText),

  // Skills and proposals
  skills_list: later<{ dir?: string | null } & ForIdentity>()((r) => r.readListedSkills),
  skills_sync: later<DirArgs>()((r) => r.readNothing),
  skill_read: later<SkillIdArgs>()((r) => r.readTextOrNull), // the instructions
  skill_save: later<SkillSaveArgs>()((r) => r.readNothing),
  skill_patch: later<SkillIdArgs & { description: string; body: string }>()((r) => r.readNothing),
  skill_remove: later<SkillIdArgs>()((r) => r.readNothing),
  skill_import_preview: later<{ source: string } & ForIdentity>()((r) => r.readImportPreview), // {name, description, files}
  skill_import: later<{ dir: string | null; scope: "me" | "team"; source: string; name: string; description: string; agents: string[] } & ForIdentity>()((r) => r.readNothing),
  skill_drafts_list: later<ForIdentity>()((r) => r.readDrafts),
  skill_draft_add: later<{ draft: unknown } & ForIdentity>()((r) => r.readAsText), // the new draft's id
  skill_draft_remove: later<{ id: string } & ForIdentity>()((r) => r.readNothing),
  proposal_list: later<ForIdentity>()((r) => r.readProposalRecords),
  proposal_add: later<{ proposal: unknown } & ForIdentity>()((r) => r.readAsText), // its id
  proposal_update: later<{ id: string; patch: unknown } & ForIdentity>()((r) => r.readNothing),
  proposal_remove: later<{ id: string } & ForIdentity>()((r) => r.readNothing),
  save_markdown: later<{ name: string; content: string }>()((r) => r.readTextOrNull), // the saved file's path, or null when cancelled
  org_skills_sync: later<ForIdentity>()((r) => r.readNothing),
  org_skill_publish: later<{ org: string; id: string; dir?: string | null } & ForIdentity>()((r) => r.readNothing),
  org_skill_keep: later<{ org: string; slugName: string } & ForIdentity>()((r) => r.readBoolean), // true when written

  // The Jira connector (meetings/jiraDelivery)
  jira_call: later<{ request: JiraRequest } & ForIdentity>()((r) => r.unread), // the tool's JSON value

  // Dornell project folders (teams/): readers/dornell.ts
  dornell_pick_folder: later<NoArgs>()((r) => r.readPickedProject),
  dornell_export_pick: later<{ paths: string[]; migrations?: string[] }>()((r) => r.readExportPicked),
  dornell_export_check: later<{ token: string; paths: string[]; migrations?: string[] }>()((r) => r.readExportCheck),
  dornell_export_write: later<{ token: string; files: { path: string; text: string }[]; replace: string[] }>()((r) => r.readExportWrite),
  dornell_export_forget: later<{ token: string }>()((r) => r.readNothing),

  // Meetings
  juntas_modelos_estado: later<ForIdentity>()((r) => r.readVoiceModelsState),
  juntas_modelos_descargar: later<ForIdentity>()((r) => r.readNothing),
  juntas_iniciar: later<{ modo: "grabar" | "importar"; archivo?: string | null; guardarAudio?: boolean | null } & ForIdentity>()((r) => r.readMeetingStarted),
  juntas_detener: later<{ sesion: string } & ForIdentity>()((r) => r.readNothing),
  juntas_cancelar: later<{ sesion: string } & ForIdentity>()((r) => r.readNothing),
  juntas_audio_uso: later<ForIdentity>()((r) => r.readAudioUse),
  juntas_audio_borrar: later<{ sesion?: string | null; completa?: boolean } & ForIdentity>()((r) => r.readAudioDeleted),

  agent_api_key_present: later<AgentArgs>()((r) => r.readBoolean), // true when a key is stored
  agent_api_key_set: later<AgentArgs & { value: string }>()((r) => r.readNothing),
  agent_api_key_clear: later<AgentArgs>()((r) => r.readNothing),
  agent_config_get: later<AgentArgs & { name: string }>()((r) => r.readTextOrNull), // the stored text or null
  agent_config_set: later<AgentArgs & { name: string; value: string }>()((r) => r.readNothing),

  // The shell's own facilities (ipc/shell.ts)
  "plugin:window|minimize": command<WindowArgs>()(readNothing),
  "plugin:window|toggle_maximize": command<WindowArgs>()(readNothing),
  "plugin:window|close": command<WindowArgs>()(readNothing),
  "plugin:window|start_dragging": command<WindowArgs>()(readNothing),
  "plugin:opener|open_url": later<{ url: string }>()((r) => r.readNothing),
  "plugin:opener|reveal_item_in_dir": later<{ path: string }>()((r) => r.readNothing),
  "plugin:process|restart": later<NoArgs>()((r) => r.readNothing),
  "plugin:app|version": later<NoArgs>()((r) => r.readTextOrNull),
  "plugin:updater|check": command<NoArgs>()(readUpdateOffer),
  "plugin:updater|download": later<{ rid: unknown }>()((r) => r.readNothing),
  "plugin:updater|install": later<{ rid: unknown }>()((r) => r.readNothing),
  "plugin:dialog|open": later<{ options: { multiple: boolean; title: string; directory?: boolean } }>()((r) => r.readChosenPaths), // the chosen paths
} satisfies Record<string, { readonly read?: Reader<unknown, never>; readonly pick?: (readers: Readers) => Reader<unknown, never>; readonly args?: object }>;

export type Commands = typeof COMMANDS;
export type CommandName = keyof Commands;
export type ArgsOf<K extends CommandName> = NonNullable<Commands[K]["args"]>;
/** What the call gives: the answer as its reader returns it. */
export type ResultOf<K extends CommandName> = Commands[K] extends Command<infer _A, infer T> ? T : never;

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
