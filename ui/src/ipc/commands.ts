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

/** A table request as `db_request` takes it. */
export interface DbRequest {
  identity: Identity | null;
  method: "GET" | "POST" | "PATCH" | "DELETE";
  table: string;
  query?: string;
  body?: unknown;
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
  backend_status: { args: NoArgs; result: unknown /* readBackendMode */ };
  db_status: { args: NoArgs; result: unknown /* readDbStatus */ };
  db_request: { args: { req: DbRequest }; result: unknown /* the table's rows */ };
  chat_dir: { args: ForIdentity; result: unknown /* a folder path */ };

  // Runs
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
  "plugin:process|restart": { args: NoArgs; result: unknown };
  "plugin:app|version": { args: NoArgs; result: unknown };
  "plugin:updater|check": { args: NoArgs; result: unknown /* checkAppUpdate */ };
  "plugin:updater|download": { args: { rid: unknown }; result: unknown };
  "plugin:updater|install": { args: { rid: unknown }; result: unknown };
}

export type CommandName = keyof Commands;
export type ArgsOf<K extends CommandName> = Commands[K]["args"];
export type ResultOf<K extends CommandName> = Commands[K]["result"];

/** Events the native side sends; payloads are read like answers. */
export interface Events {
  "agent-output": unknown;
  "agent-proc": unknown;
  "agent-tool": unknown;
  "graph-install": unknown;
  "update-download": unknown;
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
