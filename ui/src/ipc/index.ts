/**
 * The transport below the door: `invoke` a command by name with one JSON
 * object of arguments, `listen` to a named event. Features call commands
 * through `AccountCalls.call` (./accountCalls.ts), never `invoke`.
 */
import { createBridgeTransport, type BridgeHost } from "./bridge";
import type { EventHandler, Ipc } from "./commands";
import type { CommandArgs, Transport } from "./transport";
import { createWebkitTransport, nativeChannel, type WebkitHost } from "./webkit";

export type { ArgsOf, CommandName, EventHandler, EventName, Ipc, Unlisten } from "./commands";
export type { CommandArgs, Transport } from "./transport";

let transport: Transport | null = null;

/** Picks the desktop window's channel when the window gives one, else the loopback bridge. */
export function detectTransport(host: WebkitHost & BridgeHost): Transport {
  if (nativeChannel(host)) return createWebkitTransport(host);
  return createBridgeTransport(host);
}

function current(): Transport {
  if (!transport) transport = detectTransport(window as unknown as WebkitHost & BridgeHost);
  return transport;
}

/** Replaces the transport (tests use a fake); returns the previous one. */
export function setTransport(next: Transport | null): Transport | null {
  const previous = transport;
  transport = next;
  return previous;
}

export const invoke: Ipc["invoke"] = (command, ...rest) => {
  const args = (rest[0] ?? {}) as CommandArgs;
  let t: Transport;
  try {
    t = current();
  } catch (err) {
    return Promise.reject(err instanceof Error ? err.message : String(err));
  }
  return t.invoke(command, args) as Promise<never>;
};

export const listen: Ipc["listen"] = (event, handler) => current().listen(event, handler as EventHandler);

/** The page's native side, as the application is started with it. */
export const ipc: Ipc = { invoke, listen };
