import { postForAnswer } from "./bridge";
import type { EventHandler, Unlisten } from "./commands";
import type { CommandArgs, Transport } from "./transport";

/** Where the events the desktop shell sends are handed to the listeners. */
export interface NativeCallbacks {
  emit(event: string, payload: unknown): void;
}

export interface WebkitHost {
  /** The window's channel ("savrun://localhost/.ipc/"), set by its start script before the page runs. */
  __savrun_native?: string;
  __savrun_ipc?: NativeCallbacks;
  fetch: typeof fetch;
  setTimeout: (run: () => void, ms: number) => unknown;
  document: { readyState: string };
  addEventListener(type: "load", listener: () => void, options: { once: true }): void;
}

export function nativeChannel(host: Partial<WebkitHost>): string | undefined {
  return typeof host.__savrun_native === "string" ? host.__savrun_native : undefined;
}

/** A refused or failed wait for events is asked again after this long. */
const EVENTS_RETRY_MS = 1000;

/**
 * Transport inside the desktop window, through requests to the window's own
 * scheme: each call posts the JSON text {"id", "cmd", "args"} to
 * "<channel>call" and its answer is the response {"ok", "value"|"error"}; one
 * post to "<channel>events" waits at a time, answered with the events sent
 * since the last one as [[name, payload], …], handed to
 * `window.__savrun_ipc.emit` before the next is asked for. The wait starts
 * once the page has loaded; the shell holds what comes before.
 */
export function createWebkitTransport(host: WebkitHost): Transport {
  const channel = nativeChannel(host);
  if (!channel) throw new Error("El puente de la ventana no está disponible");
  const listeners = new Map<string, Set<EventHandler>>();
  let nextId = 1;

  const callbacks: NativeCallbacks = {
    emit(event, payload) {
      const set = listeners.get(event);
      if (!set) return;
      // A handler may unlisten while we deliver: walk a copy.
      for (const h of [...set]) {
        try {
          h(payload);
        } catch (err) {
          console.error(`savrun: handler of ${event} failed`, err);
        }
      }
    },
  };
  host.__savrun_ipc = callbacks;

  async function waitForEvents(): Promise<void> {
    let batch: unknown;
    try {
      const response = await host.fetch(`${channel}events`, { method: "POST", body: "" });
      if (!response.ok) throw new Error(`HTTP ${response.status}`);
      batch = JSON.parse(await response.text());
    } catch {
      host.setTimeout(() => void waitForEvents(), EVENTS_RETRY_MS);
      return;
    }
    if (Array.isArray(batch)) {
      // Through the window's callbacks as they are now: a test may watch them.
      const deliver = host.__savrun_ipc ?? callbacks;
      for (const entry of batch) {
        if (Array.isArray(entry) && typeof entry[0] === "string") deliver.emit(entry[0], entry[1]);
      }
    }
    void waitForEvents();
  }

  if (host.document.readyState === "complete") void waitForEvents();
  else host.addEventListener("load", () => void waitForEvents(), { once: true });

  return {
    async invoke(command: string, args: CommandArgs): Promise<unknown> {
      const id = nextId++;
      return postForAnswer(
        () => host.fetch(`${channel}call`, { method: "POST", body: JSON.stringify({ id, cmd: command, args }) }),
        command,
      );
    },
    listen(event: string, h: EventHandler): Unlisten {
      let set = listeners.get(event);
      if (!set) {
        set = new Set();
        listeners.set(event, set);
      }
      set.add(h);
      return () => {
        const current = listeners.get(event);
        if (!current) return;
        current.delete(h);
        if (current.size === 0) listeners.delete(event);
      };
    },
  };
}
