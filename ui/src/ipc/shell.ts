/**
 * The shell's own facilities, as the page reaches them: calls named
 * "plugin:<facility>|<operation>" that the native side answers outside the
 * application's command table (window buttons and dragging, the opener,
 * restart, the updater). Until the shell offers one of them, the call fails
 * with the usual "Command … not found" text and the caller shows it.
 */
import type { Door, EventDoor } from "./accountCalls";
import type { ArgsOf, CommandName, ResultOf } from "./commands";
import type { UpdateDownloadEvent, UpdateOffer } from "./readers";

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
export const UPDATE_DOWNLOAD_EVENT = "update-download" as const;

export type WindowOperation = "minimize" | "toggleMaximize" | "close" | "startDragging";

/** A shell call through the door: these calls belong to no account. */
function send<K extends CommandName>(door: Door, command: K, args: ArgsOf<K>): Promise<ResultOf<K>> {
  return door.call(command, args, { unbound: true });
}

export function windowOperation(door: Door, op: WindowOperation): Promise<null> {
  return send(door, SHELL_CALLS[op], MAIN_WINDOW);
}

/** Vendor pages open in the system's browser; only secure web addresses are handed on. */
export function openSecureUrl(door: Door, url: string): Promise<null> {
  if (!/^https:\/\/[^\s]+$/.test(url)) return Promise.reject(`Solo se abren direcciones https: ${url}`);
  return send(door, SHELL_CALLS.openUrl, { url });
}

/** Shows a folder in the system's file manager. */
export function revealFolder(door: Door, path: string): Promise<null> {
  return send(door, SHELL_CALLS.revealInDir, { path });
}

export function restartApp(door: Door): Promise<null> {
  return send(door, SHELL_CALLS.restart, {});
}

export type { UpdateDownloadEvent };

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


/**
 * Asks the updater whether a newer version exists; an answer without a
 * version gives none, a check that could not run rejects.
 */
export async function checkAppUpdate(door: EventDoor): Promise<AppUpdate | null> {
  // A check that could not run (no updater, no network) rejects: it is no
  // answer that the version is current.
  const offer: UpdateOffer | null = await send(door, SHELL_CALLS.updateCheck, {});
  if (offer === null) return null;
  const { rid, ...facts } = offer;
  return {
    ...facts,
    async download(onEvent) {
      const unlisten = door.listen(UPDATE_DOWNLOAD_EVENT, (payload) => {
        if (payload.rid === rid) onEvent(payload.step);
      });
      try {
        await send(door, SHELL_CALLS.updateDownload, { rid });
      } finally {
        unlisten();
      }
    },
    async install() {
      await send(door, SHELL_CALLS.updateInstall, { rid });
    },
  };
}
