/** The answers of the system commands: starting at log-in. */
import { isRecord } from "../../base/values";

export interface AutostartStatus {
  enabled: boolean;
  editable: boolean;
}

/** The native answer, or null when it is not one. */
export function readAutostartStatus(value: unknown): AutostartStatus | null {
  if (!isRecord(value) || typeof value.enabled !== "boolean" || typeof value.editable !== "boolean") return null;
  return { enabled: value.enabled, editable: value.editable };
}

/** The paths the shell's file chooser gave (`plugin:dialog|open`): one or a list; none when cancelled. */
export function readChosenPaths(value: unknown): string[] {
  return (Array.isArray(value) ? value : typeof value === "string" ? [value] : []).filter((s): s is string => typeof s === "string");
}

/** A newer version of the application as the updater offers it (`plugin:updater|check`), with its handle; null when it offers none. */
export interface UpdateOffer {
  version: string;
  currentVersion: string | null;
  date: string | null;
  /** Release notes; may be empty. */
  body: string;
  rid: unknown;
}

export function readUpdateOffer(answer: unknown): UpdateOffer | null {
  if (!isRecord(answer) || typeof answer.version !== "string" || answer.version === "") return null;
  return {
    version: answer.version,
    currentVersion: typeof answer.currentVersion === "string" ? answer.currentVersion : null,
    date: typeof answer.date === "string" ? answer.date : null,
    body: typeof answer.body === "string" ? answer.body : "",
    rid: answer.rid,
  };
}
