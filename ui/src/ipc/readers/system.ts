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
