import type { Identity } from "../base/identity";
import type { ArgsOf, CommandArgs, CommandName, EventHandler, EventName, Ipc, Unlisten } from "../ipc";
import { AccountCalls } from "../ipc/accountCalls";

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
