/**
 * Every native command and event the page uses, with its arguments and its
 * answer: the one map that `Ipc`, the transports' callers and the test fake
 * share. Argument names are the native side's (camelCase).
 *
 * Answers are outside input: a data answer is typed `unknown` and read by
 * the reader named beside it, which checks what it relies on; commands that
 * answer nothing say `null`.
 */
import type { Identity } from "../base/identity";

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

/** The voice models on this machine, as `juntas_modelos_estado` answers. */
export interface VoiceModelsState {
  listos: boolean;
  archivosFaltantes: number;
  bytesFaltantes: number;
  bytesTotales: number;
  descargando: boolean;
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

export interface Commands {
  // Preferences mirror (uiStateMirror)
  ui_state_read: { args: NoArgs; result: unknown /* the file's JSON text */ };
  ui_state_write: { args: { json: string }; result: null };

  // Start gate and account (startGate, account/)
  account_status: { args: NoArgs; result: unknown /* readAccountStatus */ };
  account_sign_out: { args: NoArgs; result: null };
  account_list: { args: NoArgs; result: unknown /* readRememberedAccounts */ };
  account_switch: { args: { userId: string }; result: unknown };
  account_forget: { args: { userId: string }; result: unknown };
  account_sign_in: { args: { email: string; password: string }; result: unknown /* readAccountUser */ };
  account_sign_up: { args: { email: string; password: string; name: string }; result: unknown /* readSignUp */ };
  account_send_code: { args: { email: string }; result: unknown };
  account_verify_code: { args: { email: string; code: string; registration: string | null }; result: unknown /* readAccountUser */ };
  account_oauth: { args: { provider: string }; result: unknown /* readAccountUser */ };
  account_cancel_oauth: { args: NoArgs; result: unknown };
  account_set_password: { args: { password: string }; result: unknown };
  backend_status: { args: NoArgs; result: unknown /* readBackendStatus */ };
  backend_select: {
    args: { mode: "cloud" | "local"; url: string | null; publishableKey: string | null };
    result: unknown /* readBackendStatus */;
  };
  backend_test: { args: { url: string; publishableKey: string }; result: unknown /* readBackendTest */ };
  // The local backend's panel (account/LocalBackendPanel)
  local_sb_status: { args: NoArgs; result: unknown /* readLocalSbStatus */ };
  local_sb_setup: { args: NoArgs; result: null };
  local_sb_cancel: { args: NoArgs; result: null };
  local_sb_stop: { args: NoArgs; result: null };
  local_sb_reset: { args: NoArgs; result: null };
  local_sb_use: { args: NoArgs; result: unknown /* readBackendStatus */ };
  local_sb_update_schema: { args: NoArgs; result: null };
  local_sb_users: { args: NoArgs; result: unknown /* readLocalUsers */ };
  local_sb_set_password: { args: { email: string; password: string }; result: null };
  db_status: { args: NoArgs; result: unknown /* readDbStatus */ };
  db_request: { args: { req: DbRequest }; result: unknown /* the table's rows */ };
  chat_dir: { args: ForIdentity; result: unknown /* a folder path */ };

  // Runs
  run_agent: { args: { req: RunRequest }; result: unknown /* the run result */ };
  cancel_run: { args: { runId: string } & ForIdentity; result: unknown };
  cancel_all_runs: { args: ForIdentity; result: unknown };
  exit_stop_for_update: { args: NoArgs; result: unknown };

  // Start at log-in (frame/SystemSection)
  autostart_status: { args: NoArgs; result: unknown /* readAutostartStatus */ };
  autostart_set: { args: { enabled: boolean }; result: null };

  // Agents
  detect_agents: { args: NoArgs; result: unknown /* agentsById */ };
  agent_auth: { args: AgentArgs & { force?: boolean }; result: unknown };
  agent_usage: { args: AgentArgs; result: unknown };
  latest_agent_versions: { args: { fresh?: boolean }; result: unknown };
  graph_install: { args: ForIdentity; result: unknown };
  agent_models: { args: AgentArgs; result: unknown };
  // Local models: sent without an identity, the native side uses the signed-in account.
  system_specs: { args: NoArgs; result: unknown /* readSystemSpecs */ };
  ollama_pull: { args: { model: string }; result: null };
  install_cli: { args: AgentArgs; result: unknown };
  update_cli: { args: AgentArgs; result: unknown };
  logout_agent: { args: AgentArgs; result: unknown };
  open_login: { args: AgentArgs & { loginId: string }; result: unknown };
  start_login: { args: AgentArgs & { loginId: string }; result: unknown };
  login_input: { args: AgentArgs & { text: string; loginId: string }; result: unknown };
  cancel_login: { args: AgentArgs & { loginId?: string }; result: unknown };
  agy_acp_status: { args: ForIdentity; result: unknown /* {available, enabled, installed, signedIn, version, downloadBytes} */ };
  agy_adopt: { args: ForIdentity; result: unknown };
  agy_take_over: { args: ForIdentity; result: unknown };
  agent_remove_plan: { args: AgentArgs; result: unknown /* readRemovalPlan: {savrun, uninstall, manual, installed} */ };
  agent_remove: { args: AgentArgs & { uninstall: boolean }; result: unknown /* readRemovalResult: {uninstalled, warnings} */ };
  candidate_acceptance_status: { args: AgentArgs; result: unknown /* {identity, agent, available, reason, operational} */ };
  candidate_acceptance_start: {
    // "login" or "query", or an object with one of those keys and a null value.
    args: AgentArgs & { acceptanceId: string; action: string | Record<string, unknown> };
    result: unknown /* {identity, acceptanceId, success, cancelled, detail, queryConfirmation} */;
  };
  candidate_acceptance_cancel: { args: { acceptanceId: string } & ForIdentity; result: unknown /* true when a run was asked to stop */ };

  // Code map
  graph_status: { args: DirArgs; result: unknown };
  graph_refresh: { args: DirArgs; result: unknown };
  graph_map: { args: DirArgs & { top: number }; result: unknown /* symbol lines */ };
  graph_overview: { args: DirArgs; result: unknown /* {nodes, edges, files, clusters, kinds} */ };
  graph_modules: { args: DirArgs & { limit: number }; result: unknown /* {modules, links} */ };
  graph_search: { args: DirArgs & { text: string; limit: number }; result: unknown /* node summaries */ };
  graph_node: { args: DirArgs & { id: string }; result: unknown /* {node, groups} */ };
  graph_query: {
    args: DirArgs & { question: string; budget: number };
    result: unknown /* {text, nodes, tokens, rawTokens, files} */;
  };
  /** The tool names of graphify's MCP server for the project's map. */
  graph_mcp_check: { args: DirArgs; result: string[] };

  // MCP servers and connectors (the tools settings)
  mcp_test: {
    // secrets: values typed for this test only, never stored by it.
    args: { server: McpServerRecord; secrets: Record<string, string> } & ForIdentity;
    result: unknown /* [{name, description, kind: "lectura" | "escritura" | ""}] in the server's order */;
  };
  mcp_oauth_connect: {
    args: { server: string; url: string; scopes: string[] } & ForIdentity;
    result: unknown /* {connected, expiresAt, renewable, scope} */;
  };
  mcp_oauth_cancel: { args: NoArgs; result: null };
  mcp_oauth_status: { args: { server: string } & ForIdentity; result: unknown /* {connected, expiresAt, renewable, scope} */ };
  mcp_oauth_disconnect: { args: { server: string } & ForIdentity; result: null };
  mcp_secret_set: { args: { server: string; key: string; value: string } & ForIdentity; result: null };
  mcp_secrets_delete: { args: { server: string; keys: string[] } & ForIdentity; result: null };

  // Projects, git and private results
  paths_exist: { args: { paths: string[] }; result: unknown /* the existing ones */ };
  git_info: { args: DirArgs; result: unknown };
  git_switch: { args: DirArgs & { name: string }; result: unknown };
  git_commit: { args: DirArgs & { message: string; files: string[] | null }; result: unknown /* hash or null */ };
  git_snapshot: { args: DirArgs; result: unknown };
  git_changes: { args: DirArgs & { tree: string; digests?: boolean }; result: unknown /* the change lines, or {changes, digests} with digests */ };
  git_diff_stats: { args: DirArgs & { paths: string[]; base?: string }; result: unknown /* readDiffStats: [{path, state, added, removed, binary, tooBig}] */ };
  git_diff_file: { args: DirArgs & { path: string; base?: string }; result: unknown /* readFileDiff: a stat with truncated and text */ };
  pr_status: { args: DirArgs; result: unknown /* readPrStatus */ };
  pr_create: {
    args: DirArgs & { title: string; body: string; base: string; draft: boolean };
    result: unknown /* the pull request's address: parseCreatedPrUrl */;
  };
  run_check: { args: DirArgs & { command: string; timeoutSecs?: number }; result: unknown /* {ok, blocked, output, durationMs} */ };
  capture_preview: { args: { req: PreviewRequest }; result: unknown /* {ok, blocked, captures, errors, log, durationMs} */ };
  attach_file: { args: DirArgs & { source: string }; result: unknown /* readAttached: {name, path, kind} */ };
  read_attachment: { args: DirArgs & { path: string }; result: unknown /* readViewResult */ };
  read_capture: { args: DirArgs & { path: string }; result: unknown /* a PNG data URL */ };
  read_legacy_brief: { args: DirArgs; result: unknown /* the brief's text, or null */ };
  save_artifact: { args: DirArgs & { name: string; content: string }; result: unknown /* the reference */ };
  list_artifacts: { args: DirArgs & { limit: number }; result: unknown };
  read_artifact: { args: { projectId: string; reference: string } & ForIdentity; result: unknown };

  // Skills and proposals
  skills_list: { args: { dir?: string | null } & ForIdentity; result: unknown /* [{id, name, description, agents, scope, org?, agentPath, files}] */ };
  skills_sync: { args: DirArgs; result: unknown };
  skill_read: { args: SkillIdArgs; result: unknown /* the instructions */ };
  skill_save: { args: SkillSaveArgs; result: null };
  skill_patch: { args: SkillIdArgs & { description: string; body: string }; result: null };
  skill_remove: { args: SkillIdArgs; result: null };
  skill_import_preview: { args: { source: string } & ForIdentity; result: unknown /* {name, description} */ };
  skill_import: {
    args: { dir: string | null; scope: "me" | "team"; source: string; name: string; description: string; agents: string[] } & ForIdentity;
    result: null;
  };
  skill_drafts_list: { args: ForIdentity; result: unknown };
  skill_draft_add: { args: { draft: unknown } & ForIdentity; result: unknown /* the new draft's id */ };
  skill_draft_remove: { args: { id: string } & ForIdentity; result: null };
  proposal_list: { args: ForIdentity; result: unknown };
  proposal_add: { args: { proposal: unknown } & ForIdentity; result: unknown /* its id */ };
  proposal_update: { args: { id: string; patch: unknown } & ForIdentity; result: unknown };
  proposal_remove: { args: { id: string } & ForIdentity; result: null };
  save_markdown: { args: { name: string; content: string }; result: unknown /* the saved file's path, or null when cancelled */ };
  org_skills_sync: { args: ForIdentity; result: unknown /* the count of organization skills */ };
  org_skill_publish: { args: { org: string; id: string; dir?: string | null } & ForIdentity; result: null };
  org_skill_keep: { args: { org: string; slugName: string } & ForIdentity; result: unknown /* true when written */ };

  // The Jira connector (ipc/jiraCalls.ts)
  jira_call: { args: { request: JiraRequest } & ForIdentity; result: unknown /* the tool's JSON value */ };

  // Dornell project folders (ipc/dornellCalls.ts)
  dornell_pick_folder: { args: NoArgs; result: unknown /* readPickedProject */ };
  dornell_export_pick: { args: { paths: string[]; migrations?: string[] }; result: unknown /* readExportCheck, or null when cancelled */ };
  dornell_export_check: { args: { token: string; paths: string[]; migrations?: string[] }; result: unknown /* readExportCheck */ };
  dornell_export_write: {
    args: { token: string; files: { path: string; text: string }[]; replace: string[] };
    result: unknown /* readExportWrite */;
  };
  dornell_export_forget: { args: { token: string }; result: null };

  // Meetings
  juntas_modelos_estado: { args: ForIdentity; result: VoiceModelsState };
  juntas_modelos_descargar: { args: ForIdentity; result: null };
  juntas_iniciar: {
    args: { modo: "grabar" | "importar"; archivo?: string | null; guardarAudio?: boolean | null } & ForIdentity;
    result: { id: string; carpeta: string };
  };
  juntas_detener: { args: { sesion: string } & ForIdentity; result: null };
  juntas_cancelar: { args: { sesion: string } & ForIdentity; result: null };
  juntas_audio_uso: { args: ForIdentity; result: unknown /* {bytes, sesiones} */ };
  juntas_audio_borrar: { args: { sesion?: string | null; completa?: boolean } & ForIdentity; result: unknown /* {bytes, fallidos} */ };

  agent_api_key_present: { args: AgentArgs; result: unknown /* true when a key is stored */ };
  agent_api_key_set: { args: AgentArgs & { value: string }; result: null };
  agent_api_key_clear: { args: AgentArgs; result: null };
  agent_config_get: { args: AgentArgs & { name: string }; result: unknown /* the stored text or null */ };
  agent_config_set: { args: AgentArgs & { name: string; value: string }; result: null };

  // The shell's own facilities (ipc/shell.ts)
  "plugin:window|minimize": { args: WindowArgs; result: unknown };
  "plugin:window|toggle_maximize": { args: WindowArgs; result: unknown };
  "plugin:window|close": { args: WindowArgs; result: unknown };
  "plugin:window|start_dragging": { args: WindowArgs; result: unknown };
  "plugin:opener|open_url": { args: { url: string }; result: unknown };
  "plugin:opener|reveal_item_in_dir": { args: { path: string }; result: unknown };
  "plugin:process|restart": { args: NoArgs; result: unknown };
  "plugin:app|version": { args: NoArgs; result: unknown };
  "plugin:updater|check": { args: NoArgs; result: unknown /* checkAppUpdate */ };
  "plugin:updater|download": { args: { rid: unknown }; result: unknown };
  "plugin:updater|install": { args: { rid: unknown }; result: unknown };
  "plugin:dialog|open": {
    args: { options: { multiple: boolean; title: string; directory?: boolean } };
    result: unknown /* the chosen paths (one path when not multiple), or null when cancelled */;
  };
}

export type CommandName = keyof Commands;
export type ArgsOf<K extends CommandName> = Commands[K]["args"];
export type ResultOf<K extends CommandName> = Commands[K]["result"];

/** Events the native side sends; payloads are read like answers. */
export interface Events {
  "agent-output": unknown;
  "agent-proc": unknown;
  "agent-tool": unknown;
  /** Events were dropped for a page too far behind; a run's output is then in its answer. */
  "events-lost": unknown;
  "graph-install": unknown;
  "login-url": unknown;
  "login-code": unknown;
  "login-output": unknown;
  "login-progress": unknown;
  "login-done": unknown;
  "install-output": unknown;
  "install-done": unknown;
  "ollama-pull": unknown;
  "candidate-acceptance-progress": unknown;
  "update-download": unknown;
  /** {identity, sesion, evento}: one line of a meeting's voice engine, or "cancelada" / an unexpected end. */
  "juntas-evento": unknown;
  /** {identity, archivo, bajado, total}: the voice models' download. */
  "juntas-descarga": unknown;
  /** {paths}: files dropped on the window, their local paths in order. */
  "drag-drop": unknown;
  /** {step, status, detail, pct}: the local backend's set-up; "pct" is null except in the tool's download. */
  "local-sb": unknown;
}

export type EventName = keyof Events;
export type EventHandler<T = unknown> = (payload: T) => void;
export type Unlisten = () => void;

/** Arguments may be left out only when the command has no required one. */
export type ArgsParam<K extends CommandName> = Record<string, never> extends ArgsOf<K>
  ? [args?: ArgsOf<K>]
  : [args: ArgsOf<K>];

/** The page's door to the native side, as every part of the front end receives it. */
export interface Ipc {
  invoke<K extends CommandName>(command: K, ...args: ArgsParam<K>): Promise<ResultOf<K>>;
  listen<E extends EventName>(event: E, handler: EventHandler<Events[E]>): Unlisten;
}
