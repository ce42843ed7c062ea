import type { Identity } from "../base/identity";
import type { ArgsOf, CommandArgs, CommandName, EventHandler, EventName, Ipc, Unlisten } from "../ipc";
import { AccountCalls, readAnswer, type Door } from "../ipc/accountCalls";

/**
 * A handler may answer anything, well-formed or not: the page reads every
 * answer as outside input, and tests feed it damaged ones on purpose.
 */
type Handler<K extends CommandName> = (args: ArgsOf<K>) => unknown;

/**
 * Stands in for the native side: commands answer through the handlers given
 * with `on`; any other command is refused the way the dispatcher refuses an
 * unknown one.
 */
export class FakeIpc implements Ipc {
  private handlers = new Map<string, (args: CommandArgs) => unknown>();
  private listeners = new Map<string, Set<EventHandler>>();
  calls: Array<{ command: string; args: CommandArgs }> = [];

  on<K extends CommandName>(command: K, handler: Handler<K>): this {
    this.handlers.set(command, handler as (args: CommandArgs) => unknown);
    return this;
  }

  invoke: Ipc["invoke"] = (async (command: string, args: CommandArgs = {}): Promise<unknown> => {
    this.calls.push({ command, args });
    const handler = this.handlers.get(command);
    if (!handler) throw `Command ${command} not found`;
    return handler(args);
  }) as Ipc["invoke"];

  listen: Ipc["listen"] = (event: string, handler: EventHandler): Unlisten => {
    if (!this.listeners.has(event)) this.listeners.set(event, new Set());
    this.listeners.get(event)!.add(handler);
    return () => this.listeners.get(event)?.delete(handler);
  };

  emit(event: EventName, payload: unknown): void {
    for (const h of [...(this.listeners.get(event) ?? [])]) h(payload);
  }

  callsOf<K extends CommandName>(command: K): Array<ArgsOf<K> & CommandArgs> {
    return this.calls.filter((c) => c.command === command).map((c) => c.args as ArgsOf<K> & CommandArgs);
  }
}

/** A promise whose settling the test decides. */
export function deferred<T = unknown>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

export const USER = { id: "11111111-1111-4111-8111-111111111111", email: "ana.lopez92@ejemplo.mx", name: null };
export const IDENTITY = { userId: USER.id, generation: 3 };

export function signedInStatus(overrides: Record<string, unknown> = {}) {
  return {
    configured: true,
    user: USER,
    identity: IDENTITY,
    device: { id: "d1", name: "equipo" },
    principal: true,
    ...overrides,
  };
}

/** The account's calls over a fake native side, with an account signed in. */
export function signedInCalls(ipc: FakeIpc, identity: Identity | null = IDENTITY): AccountCalls {
  const calls = new AccountCalls(ipc);
  calls.setCurrentIdentity(identity);
  return calls;
}

type DoorHandlers = { [K in CommandName]?: (args: ArgsOf<K>) => unknown };

/**
 * A door that answers by command name, each answer read by the map's reader
 * as the real door reads it; any other command is refused as the dispatcher
 * refuses an unknown one.
 */
export function fakeDoor(handlers: DoorHandlers): Door {
  return {
    call: (async (command: CommandName, args: never) => {
      const handler = handlers[command] as ((a: unknown) => unknown) | undefined;
      if (!handler) throw `Command ${command} not found`;
      return readAnswer(command, await handler(args), args);
    }) as Door["call"],
  };
}

type Spy = (...args: never[]) => unknown;

/**
 * Spies a test keeps by an operation's name, called with the arguments in
 * order: each row names the command it answers and which arguments it takes
 * ("*": the arguments' object as the code sent it).
 */
const SPIED = {
  mcpTest: ["mcp_test", "server", "secrets"],
  mcpSecretSet: ["mcp_secret_set", "server", "key", "value"],
  mcpSecretsDelete: ["mcp_secrets_delete", "server", "keys"],
  mcpOauthStatus: ["mcp_oauth_status", "server"],
  mcpOauthConnect: ["mcp_oauth_connect", "server", "url", "scopes"],
  mcpOauthCancel: ["mcp_oauth_cancel"],
  mcpOauthDisconnect: ["mcp_oauth_disconnect", "server"],
  saveArtifact: ["save_artifact", "dir", "name", "content"],
  proposalAdd: ["proposal_add", "proposal"],
  skillDraftsList: ["skill_drafts_list"],
  skillDraftAdd: ["skill_draft_add", "draft"],
  skillsList: ["skills_list", "dir"],
  skillRead: ["skill_read", "dir", "id"],
  skillPatch: ["skill_patch", "dir", "id", "description", "body"],
  skillSave: ["skill_save", "*"],
  skillRemove: ["skill_remove", "dir", "id"],
  skillImportPreview: ["skill_import_preview", "source"],
  skillImport: ["skill_import", "*"],
  skillDraftRemove: ["skill_draft_remove", "id"],
  orgSkillPublish: ["org_skill_publish", "org", "id", "dir"],
  orgSkillKeep: ["org_skill_keep", "org", "slugName"],
  orgSkillsSync: ["org_skills_sync"],
  proposalList: ["proposal_list"],
  proposalUpdate: ["proposal_update", "id", "patch"],
  readArtifact: ["read_artifact", "projectId", "reference"],
  saveMarkdown: ["save_markdown", "name", "content"],
  readAttachment: ["read_attachment", "path"],
  readCapture: ["read_capture", "path"],
  accountSetPassword: ["account_set_password", "password"],
} as const satisfies Record<string, readonly [CommandName, ...string[]]>;

export type Spies = { [N in keyof typeof SPIED]?: Spy };

/** A door over spies: each answers its command, read by the map's reader; the spies stay on the object. */
export function spyDoor<S extends Spies>(spies: S): S & Door {
  const handlers: Record<string, (args: Record<string, unknown>) => unknown> = {};
  for (const [name, [command, ...params]] of Object.entries(SPIED)) {
    const spy = spies[name as keyof Spies] as ((...a: unknown[]) => unknown) | undefined;
    if (spy) handlers[command] = (args) => spy(...params.map((p) => (p === "*" ? args : args[p])));
  }
  return Object.assign(spies, fakeDoor(handlers as DoorHandlers));
}
