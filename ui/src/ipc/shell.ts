/**
 * The shell's own facilities, as the page reaches them: calls named
 * "plugin:<facility>|<operation>" that the native side answers outside the
 * application's command table (window buttons and dragging, the opener,
 * restart, the updater). Until the shell offers one of them, the call fails
 * with the usual "Command … not found" text and the caller shows it.
 */
import { isRecord } from "../base/values";
import { readAnswer } from "./accountCalls";
import type { ArgsOf, CommandName, Ipc, ResultOf } from "./commands";
import type { UpdateOffer } from "./readers";

const MAIN_WINDOW = { label: "main" };

export const SHELL_CALLS = {
  minimize: "plugin:window|minimize",
  toggleMaximize: "plugin:window|toggle_maximize",
  close: "plugin:window|close",
  startDragging: "plugin:window|start_dragging",
  openUrl: "plugin:opener|open_url",
  revealInDir: "plugin:opener|reveal_item_in_dir",
  restart: "plugin:process|restart",
  appVersion: "plugin:app|version",
  updateCheck: "plugin:updater|check",
  updateDownload: "plugin:updater|download",
  updateInstall: "plugin:updater|install",
  openFiles: "plugin:dialog|open",
} as const satisfies Record<string, CommandName>;

/** Progress of an update download, one event per step, tagged with the update's handle. */
export const UPDATE_DOWNLOAD_EVENT = "update-download";

export type WindowOperation = "minimize" | "toggleMaximize" | "close" | "startDragging";

/** A shell call, its answer read by its row of the map as the door reads it (these calls belong to no account). */
async function send<K extends CommandName>(ipc: Pick<Ipc, "invoke">, command: K, args: ArgsOf<K>): Promise<ResultOf<K>> {
  return readAnswer(command, await (ipc.invoke as (c: string, a: unknown) => Promise<unknown>)(command, args), args);
}

export function windowOperation(ipc: Pick<Ipc, "invoke">, op: WindowOperation): Promise<null> {
  return send(ipc, SHELL_CALLS[op], MAIN_WINDOW);
}

/** Vendor pages open in the system's browser; only secure web addresses are handed on. */
export function openSecureUrl(ipc: Pick<Ipc, "invoke">, url: string): Promise<null> {
  if (!/^https:\/\/[^\s]+$/.test(url)) return Promise.reject(`Solo se abren direcciones https: ${url}`);
  return send(ipc, SHELL_CALLS.openUrl, { url });
}

/** Shows a folder in the system's file manager. */
export function revealFolder(ipc: Pick<Ipc, "invoke">, path: string): Promise<null> {
  return send(ipc, SHELL_CALLS.revealInDir, { path });
}

export function restartApp(ipc: Pick<Ipc, "invoke">): Promise<null> {
  return send(ipc, SHELL_CALLS.restart, {});
}

export type UpdateDownloadEvent =
  | { event: "Started"; contentLength: number | null }
  | { event: "Progress"; chunkLength: number }
  | { event: "Finished" };

/** A newer version of the application, as the updater offers it. */
export interface AppUpdate {
  version: string;
  currentVersion: string | null;
  date: string | null;
  /** Release notes; may be empty. */
  body: string;
  download(onEvent: (e: UpdateDownloadEvent) => void): Promise<void>;
  install(): Promise<void>;
}


function readDownloadEvent(payload: Record<string, unknown>): UpdateDownloadEvent | null {
  const data = isRecord(payload.data) ? payload.data : {};
  switch (payload.event) {
    case "Started":
      return { event: "Started", contentLength: typeof data.contentLength === "number" ? data.contentLength : null };
    case "Progress":
      return { event: "Progress", chunkLength: typeof data.chunkLength === "number" ? data.chunkLength : 0 };
    case "Finished":
      return { event: "Finished" };
    default:
      return null;
  }
}

/**
 * Asks the updater whether a newer version exists; an answer without a
 * version gives none, a check that could not run rejects.
 */
export async function checkAppUpdate(ipc: Ipc): Promise<AppUpdate | null> {
  // A check that could not run (no updater, no network) rejects: it is no
  // answer that the version is current.
  const offer: UpdateOffer | null = await send(ipc, SHELL_CALLS.updateCheck, {});
  if (offer === null) return null;
  const { rid, ...facts } = offer;
  return {
    ...facts,
    async download(onEvent) {
      const unlisten = ipc.listen(UPDATE_DOWNLOAD_EVENT, (payload) => {
        if (!isRecord(payload) || payload.rid !== rid) return;
        const e = readDownloadEvent(payload);
        if (e) onEvent(e);
      });
      try {
        await send(ipc, SHELL_CALLS.updateDownload, { rid });
      } finally {
        unlisten();
      }
    },
    async install() {
      await send(ipc, SHELL_CALLS.updateInstall, { rid });
    },
  };
}
