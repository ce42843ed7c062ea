/**
 * The one door to the native side (`call`): every command goes through it
 * and comes back read by its row of the map in ./commands.ts. A call made
 * for the signed-in account carries the account's identity; it is refused
 * before it is sent when that account is no longer the current one, and its
 * answer is refused when the account changed while it was under way, so
 * nothing done for one account lands in another's screens. Agent commands
 * pass the inventory gate first.
 *
 * One instance per page (the start gate's); everything runs on the page's
 * thread.
 */
import {
  availabilityText,
  type AgentCapability,
  type AgentId,
  type AgentInfo,
} from "../base/agentCatalog";
import { loadErrorTexts } from "../base/errors";
import { sameIdentity, type Identity } from "../base/identity";
import { isPlainObject } from "../base/values";
import {
  COMMANDS,
  EVENTS,
  type AccountEventName,
  type ArgsOf,
  type Command,
  type CommandName,
  type EventName,
  type Ipc,
  type PayloadOf,
  type Readers,
  type ResultOf,
  type RunRequest,
  type Unlisten,
} from "./commands";
import type { AcceptanceProgress } from "./readers";

/** Refusals in the native side's own form, so they are classified by their code like its failures. */
export const IDENTITY_CHANGED = "[IDENTITY_CHANGED] La cuenta cambió; operación invalidada";
export const ACCOUNT_REQUIRED = "[ACCOUNT_REQUIRED] Inicia sesión para usar Savrun";

export type Inventory = Partial<Record<AgentId, AgentInfo>>;

/** How a call is bound: to the current account (no options), to `identity`, or to none (`unbound`). */
export interface CallOptions {
  /** Acts for this account; refused unless it is still the current one (null: no account, refused). */
  identity?: Identity | null;
  /** Sent as it is, without an identity and without the account checks. */
  unbound?: true;
}

/** The agent commands the inventory must allow first, with the capability each needs. */
const AGENT_GATES: Partial<Record<CommandName, AgentCapability | null>> = {
  agent_auth: "sessionStatus",
  agent_models: "modelList",
  agent_usage: "usage",
  start_login: "login",
  open_login: "login",
  login_input: "login",
  logout_agent: "logout",
  install_cli: "install",
  update_cli: "update",
};

export class AccountCalls {
  private current: Identity | null = null;
  private scoped: Identity | null = null;
  private inventory: Inventory = {};
  private inventorySeq = 0;
  private latestInventory: Promise<Inventory> | null = null;
  private repositoryListeners = new Set<(dir: string) => void>();

  /** The transport stays inside the door: nothing outside ipc/ reaches it. */
  constructor(private readonly ipc: Ipc) {}

  // ---- the account ---------------------------------------------------------

  setCurrentIdentity(identity: Identity | null): void {
    this.current = identity ? Object.freeze({ userId: identity.userId, generation: identity.generation }) : null;
  }

  get currentIdentity(): Identity | null {
    return this.current;
  }

  /** The account a call made now acts for: the scoped one inside withIdentity, else the current one. */
  get actingIdentity(): Identity | null {
    return this.scoped ?? this.current;
  }

  requireCurrentIdentity(): Identity {
    if (!this.current) throw ACCOUNT_REQUIRED;
    return this.current;
  }

  isCurrentIdentity(identity: Identity | null | undefined): boolean {
    return sameIdentity(identity, this.current);
  }

  assertIdentity(identity: Identity | null | undefined): void {
    if (!this.isCurrentIdentity(identity)) throw IDENTITY_CHANGED;
  }

  /**
   * Runs fn with calls made synchronously inside it (up to their first
   * await) acting for `identity`; refused when that account is no longer
   * current.
   */
  withIdentity<T>(identity: Identity, fn: () => T): T {
    this.assertIdentity(identity);
    const previous = this.scoped;
    this.scoped = identity;
    try {
      return fn();
    } finally {
      this.scoped = previous;
    }
  }

  /** withIdentity for asynchronous work: a refusal is a rejected promise. */
  runAs<T>(identity: Identity, fn: () => Promise<T>): Promise<T> {
    try {
      return this.withIdentity(identity, fn);
    } catch (err) {
      return Promise.reject(err);
    }
  }

  /**
   * The one door to the native side: sends `command` with `args` and gives
   * its answer as the map's reader returns it. By default the call acts for
   * the scoped identity (inside withIdentity/runAs), else the current one,
   * and carries it (inside `req` for the commands that take a request
   * record); `{ identity }` acts for that account instead, refused once it is
   * no longer current; `{ unbound: true }` sends `args` as they are, for no
   * account (before sign-in, the shell's facilities, what belongs to none).
   * A bound answer, or failure, that arrives after the account changed is
   * the identity refusal. Failures pass as the native side gave them.
   */
  call<K extends CommandName>(command: K, args: ArgsOf<K>, options: CallOptions = {}): Promise<ResultOf<K>> {
    if (options.unbound) return this.send(command, args);
    if (options.identity === null) return Promise.reject(ACCOUNT_REQUIRED);
    if (options.identity) return this.runAs(options.identity, () => this.bound(command, args));
    return this.bound(command, args);
  }

  private async send<K extends CommandName>(command: K, args: ArgsOf<K>): Promise<ResultOf<K>> {
    let answer: unknown;
    try {
      answer = await (this.ipc.invoke as (c: string, a: unknown) => Promise<unknown>)(command, args);
    } catch (err) {
      // Its caller may show it: the sentences of the codes load first.
      await loadErrorTexts();
      throw err;
    }
    return readAnswer(command, answer, args);
  }

  private async bound<K extends CommandName>(command: K, args: ArgsOf<K>): Promise<ResultOf<K>> {
    const identity = this.scoped ?? this.requireCurrentIdentity();
    this.assertIdentity(identity);
    if (this.agentGate(command, args as Record<string, unknown>) !== null) {
      // The refusal may show the native reason's sentence: it is made once the sentences have loaded.
      await loadErrorTexts();
      const refused = this.agentGate(command, args as Record<string, unknown>);
      if (refused !== null) throw refused;
    }
    const plain = (command === "run_agent" ? this.runRequest(args as ArgsOf<"run_agent">) : args) as Record<string, unknown>;
    const sent = isPlainObject(plain.req) ? { ...plain, req: { ...plain.req, identity } } : { ...plain, identity };
    let answer: unknown;
    try {
      answer = await (this.ipc.invoke as (c: string, a: unknown) => Promise<unknown>)(command, sent);
    } catch (err) {
      await loadErrorTexts();
      this.assertIdentity(identity);
      throw err;
    }
    this.assertIdentity(identity);
    // Read in the light of what was sent, the identity included; the
    // account may have changed while the reader loaded.
    let value = readAnswer(command, answer, sent as ArgsOf<K>);
    if (value instanceof Promise) {
      value = await value;
      this.assertIdentity(identity);
    }
    if (command === "git_switch" || (command === "git_commit" && value !== null && value !== undefined))
      this.repositoryChanged((args as { dir: string }).dir);
    return value;
  }

  /**
   * The door with the identity preset, for long work bound to one account
   * (a request's run, a dialog's flow): `forAccount(i).call(name, args)` is
   * `call(name, args, { identity: i })`, so it keeps calling as that account
   * and fails once the account changes. Without an argument, the account
   * current now.
   */
  forAccount(identity: Identity | null = this.current): AccountDoor {
    return { call: (command, args) => this.call(command, args, { identity }) };
  }

  /**
   * The events' door: `handler` receives each payload of `event` as its row
   * of the map (`EVENTS`) read it; a payload the reader refuses is dropped.
   */
  listen<E extends EventName>(event: E, handler: (payload: PayloadOf<E>) => void): Unlisten {
    const read = EVENTS[event].read as (payload: unknown) => PayloadOf<E> | null;
    return this.ipc.listen(event, (raw) => {
      const payload = read(raw);
      if (payload !== null) handler(payload);
    });
  }

  // ---- the agent inventory -------------------------------------------------

  /** The last inventory answered (catalogue agents only). */
  get agents(): Inventory {
    return this.inventory;
  }

  /**
   * Asks `detect_agents` again. Only the newest request stores its answer:
   * an older one that finishes late answers with the newest one's result.
   * A failure of the newest empties the inventory.
   */
  detectAgents(): Promise<Inventory> {
    const seq = ++this.inventorySeq;
    const request = (async (): Promise<Inventory> => {
      let answer: Inventory;
      try {
        answer = await this.send("detect_agents", {});
      } catch (err) {
        if (seq !== this.inventorySeq) return this.latestInventory!;
        this.inventory = {};
        throw err;
      }
      if (seq !== this.inventorySeq) return this.latestInventory!;
      this.inventory = answer;
      return this.inventory;
    })();
    this.latestInventory = request;
    return request;
  }

  /** Why the inventory refuses an operation on an agent, or null. */
  availability(agent: AgentId, capability?: AgentCapability | null): string | null {
    return availabilityText(this.inventory[agent], capability);
  }

  /** Why the inventory refuses an agent command before it is sent, or null (commands of no agent pass). */
  private agentGate(command: CommandName, args: Record<string, unknown>): string | null {
    if (command === "agy_take_over") return this.availability("antigravity", "login") ?? this.availability("antigravity", "logout");
    if (command === "agy_adopt") return this.availability("antigravity", "login");
    if (command === "run_agent") return this.availability((args.req as RunRequest).agent as AgentId);
    const capability = AGENT_GATES[command];
    return capability === undefined ? null : this.availability(args.agent as AgentId, capability);
  }

  /** `run_agent`'s request: an agent that cannot take MCP servers gets neither the code map nor servers. */
  private runRequest(args: ArgsOf<"run_agent">): ArgsOf<"run_agent"> {
    const req = args.req;
    const mcp = this.inventory[req.agent as AgentId]?.capabilities?.runMcp === true;
    return mcp ? args : { ...args, req: { ...req, graph: null, mcpServers: [] } };
  }

  // ---- events ----------------------------------------------------------------

  /** Told when the native side had to drop events this page was too far behind to take. */
  onEventsLost(handler: () => void): Unlisten {
    return this.listen("events-lost", () => handler());
  }

  /** Delivers an event only when its payload names the current account. */
  listenForAccount<E extends AccountEventName>(event: E, handler: (payload: PayloadOf<E>) => void): Unlisten {
    return this.listen(event, (payload) => {
      if (!sameIdentity((payload as { identity: Identity | null }).identity, this.current)) return;
      handler(payload);
    });
  }

  /**
   * Progress of one candidate acceptance: only while the subscribing account
   * is current and is the payload's, for the awaited agent and acceptance.
   */
  listenAcceptance(
    identity: Identity,
    agent: AgentId,
    acceptanceId: string,
    handler: (payload: AcceptanceProgress) => void,
  ): Unlisten {
    return this.listenForAccount("candidate-acceptance-progress", (payload) => {
      if (!this.isCurrentIdentity(identity)) return;
      if (payload.agent !== agent || payload.acceptanceId !== acceptanceId) return;
      handler(payload);
    });
  }

  /** Told the folder of a repository whose branch or commits changed here. */
  onRepositoryChange(listener: (dir: string) => void): () => void {
    this.repositoryListeners.add(listener);
    return () => this.repositoryListeners.delete(listener);
  }

  private repositoryChanged(dir: string): void {
    for (const l of [...this.repositoryListeners]) l(dir);
  }
}

let readers: Readers | null = null;
let loadingReaders: Promise<Readers> | null = null;

/**
 * Loads the readers' module once (a load that failed is tried again at the
 * next answer); the gate loads it with its host, so that the screens' calls
 * read at once.
 */
export function loadAnswerReaders(): Promise<Readers> {
  loadingReaders ??= import("./readers").then(
    (loaded) => (readers = loaded),
    (err: unknown) => {
      loadingReaders = null;
      throw err;
    },
  );
  return loadingReaders;
}

/**
 * An answer as its row's reader reads it, in the light of the arguments the
 * caller gave: at once for the start's commands and once the readers'
 * module is in, else when it has loaded.
 */
export function readAnswer<K extends CommandName>(command: K, answer: unknown, args: ArgsOf<K>): ResultOf<K> | Promise<ResultOf<K>> {
  const row = COMMANDS[command] as Command<ArgsOf<K>, ResultOf<K>>;
  if (row.read) return row.read(answer, args);
  if (readers) return row.pick!(readers)(answer, args);
  return loadAnswerReaders().then((loaded) => row.pick!(loaded)(answer, args));
}

/** The door bound to one account (`forAccount`). */
export interface AccountDoor {
  call<K extends CommandName>(command: K, args: ArgsOf<K>): Promise<ResultOf<K>>;
}

/** The door as features receive it. */
export type Door = Pick<AccountCalls, "call">;

/** The door with its events, as the shell's helpers (./shell.ts) take it. */
export type EventDoor = Pick<AccountCalls, "call" | "listen">;
