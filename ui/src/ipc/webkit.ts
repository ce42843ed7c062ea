import type { EventHandler, Unlisten } from "./commands";
import type { CommandArgs, Transport } from "./transport";

/** The object through which the desktop shell answers calls and delivers events. */
export interface NativeCallbacks {
  resolve(id: number, value: unknown): void;
  reject(id: number, error: unknown): void;
  emit(event: string, payload: unknown): void;
}

interface ScriptMessageHandler {
  postMessage(message: string): void;
}

export interface WebkitHost {
  webkit?: { messageHandlers?: { savrun?: ScriptMessageHandler } };
  __savrun_ipc?: NativeCallbacks;
}

export function webkitHandler(host: WebkitHost): ScriptMessageHandler | undefined {
  return host.webkit?.messageHandlers?.savrun;
}

/**
 * Transport inside the desktop window: each call is posted as the JSON text
 * {"id", "cmd", "args"} to the script message handler "savrun"; the shell
 * answers through `window.__savrun_ipc.resolve/reject` and pushes events
 * through `window.__savrun_ipc.emit`.
 */
export function createWebkitTransport(host: WebkitHost): Transport {
  const handler = webkitHandler(host);
  if (!handler) throw new Error("El puente de la ventana no está disponible");
  const pending = new Map<number, { resolve: (v: unknown) => void; reject: (e: unknown) => void }>();
  const listeners = new Map<string, Set<EventHandler>>();
  let nextId = 1;

  host.__savrun_ipc = {
    resolve(id, value) {
      const call = pending.get(id);
      if (!call) return;
      pending.delete(id);
      call.resolve(value);
    },
    reject(id, error) {
      const call = pending.get(id);
      if (!call) return;
      pending.delete(id);
      call.reject(error);
    },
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

  return {
    invoke(command: string, args: CommandArgs): Promise<unknown> {
      const id = nextId++;
      return new Promise((resolve, reject) => {
        pending.set(id, { resolve, reject });
        try {
          handler.postMessage(JSON.stringify({ id, cmd: command, args }));
        } catch (err) {
          pending.delete(id);
          reject(err instanceof Error ? err.message : String(err));
        }
      });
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
