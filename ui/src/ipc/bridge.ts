import type { EventHandler, Unlisten } from "./commands";
import type { CommandArgs, Transport } from "./transport";

/** Session-storage key that keeps the bridge token across reloads of the tab. */
export const BRIDGE_TOKEN_KEY = "savrun-bridge-token";

export interface BridgeHost {
  location: { hash: string; pathname: string; search: string };
  history: { replaceState(data: unknown, unused: string, url?: string): void };
  sessionStorage: Storage;
  fetch: typeof fetch;
  EventSource: new (url: string) => EventSourceLike;
}

export interface EventSourceLike {
  addEventListener(type: string, listener: (e: MessageEvent) => void): void;
  removeEventListener(type: string, listener: (e: MessageEvent) => void): void;
  close(): void;
}

/**
 * Reads the token handed to the page as "#token=<hex>", keeps it in session
 * storage (so a reload still works) and removes it from the address bar.
 */
export function takeBridgeToken(host: BridgeHost): string | null {
  const match = /(?:^#|&)token=([0-9a-fA-F]+)(?:&|$)/.exec(host.location.hash);
  if (match?.[1]) {
    try {
      host.sessionStorage.setItem(BRIDGE_TOKEN_KEY, match[1]);
    } catch {
      // Without session storage the token still serves this page.
    }
    host.history.replaceState(null, "", host.location.pathname + host.location.search);
    return match[1];
  }
  try {
    return host.sessionStorage.getItem(BRIDGE_TOKEN_KEY);
  } catch {
    return null;
  }
}

interface BridgeAnswer {
  ok: boolean;
  value?: unknown;
  error?: unknown;
}

function isBridgeAnswer(v: unknown): v is BridgeAnswer {
  return typeof v === "object" && v !== null && typeof (v as { ok?: unknown }).ok === "boolean";
}

/**
 * Sends a call with `send` and gives the value of its answer
 * {"ok", "value"|"error"} as the bridge and the window's own scheme write it;
 * a refusal is thrown as exactly its error.
 */
export async function postForAnswer(send: () => Promise<Response>, command: string): Promise<unknown> {
  let response: Response;
  try {
    response = await send();
  } catch (err) {
    throw `No se pudo llamar a ${command}: ${err instanceof Error ? err.message : String(err)}`;
  }
  let answer: unknown;
  try {
    answer = await response.json();
  } catch {
    throw `Respuesta inválida del puente para ${command} (HTTP ${response.status})`;
  }
  if (!isBridgeAnswer(answer)) {
    throw `Respuesta inválida del puente para ${command} (HTTP ${response.status})`;
  }
  if (answer.ok) return answer.value ?? null;
  throw answer.error;
}

/**
 * Transport to the loopback test host: POST /ipc/<command> with the
 * arguments as JSON and the bearer token; events arrive over one
 * EventSource on /events?token=<token>.
 */
export function createBridgeTransport(host: BridgeHost): Transport {
  const token = takeBridgeToken(host);
  let source: EventSourceLike | null = null;
  const listeners = new Map<string, Map<EventHandler, (e: MessageEvent) => void>>();

  function openSource(): EventSourceLike {
    if (!source) source = new host.EventSource(`/events?token=${encodeURIComponent(token ?? "")}`);
    return source;
  }

  return {
    async invoke(command: string, args: CommandArgs): Promise<unknown> {
      if (!token) throw "Falta el token del puente de pruebas";
      return postForAnswer(
        () =>
          host.fetch(`/ipc/${encodeURIComponent(command)}`, {
            method: "POST",
            headers: { "Content-Type": "application/json", Authorization: `Bearer ${token}` },
            body: JSON.stringify(args),
          }),
        command,
      );
    },
    listen(event: string, handler: EventHandler): Unlisten {
      const es = openSource();
      const wrapped = (e: MessageEvent) => {
        let payload: unknown;
        try {
          payload = JSON.parse(String(e.data));
        } catch {
          return;
        }
        handler(payload);
      };
      let byHandler = listeners.get(event);
      if (!byHandler) {
        byHandler = new Map();
        listeners.set(event, byHandler);
      }
      // The same handler listening twice is kept once, as with addEventListener.
      if (byHandler.has(handler)) return () => undefined;
      byHandler.set(handler, wrapped);
      es.addEventListener(event, wrapped);
      return () => {
        const current = listeners.get(event)?.get(handler);
        if (current !== wrapped) return;
        listeners.get(event)?.delete(handler);
        es.removeEventListener(event, wrapped);
      };
    },
  };
}
