/**
 * What the "Sistema" settings section decides: the start-at-log-in row's
 * states and what each shows, and the allowed-command lists' additions.
 */
import type { AutostartStatus } from "../ipc/readers/system";

export type { AutostartStatus } from "../ipc/readers/system";

export type StartRow =
  | { kind: "checking" }
  | { kind: "ready"; status: AutostartStatus }
  | { kind: "saving"; status: AutostartStatus; wanted: boolean }
  | { kind: "writeError"; status: AutostartStatus; wanted: boolean; reason: string }
  | { kind: "readError"; reason: string };

export const START_TEXT =
  "Al iniciar sesión en esta computadora, Savrun arranca oculto en la bandeja del sistema. Ábrelo desde su ícono.";
export const DEVELOPMENT_TEXT =
  "En modo desarrollo no se puede cambiar: el arranque lo comparten todas las compilaciones de Savrun. Cámbialo desde la app instalada.";

export interface StartRowView {
  on: boolean;
  disabled: boolean;
  busy: boolean;
  text: string;
  error: string | null;
}

const statusText = (status: AutostartStatus) => (status.editable ? START_TEXT : DEVELOPMENT_TEXT);

export function startRowView(row: StartRow): StartRowView {
  switch (row.kind) {
    case "checking":
      return { on: false, disabled: false, busy: true, text: START_TEXT, error: null };
    case "ready":
      return { on: row.status.enabled, disabled: !row.status.editable, busy: false, text: statusText(row.status), error: null };
    case "saving":
      return { on: row.wanted, disabled: false, busy: true, text: statusText(row.status), error: null };
    case "writeError":
      return {
        on: row.status.enabled,
        disabled: !row.status.editable,
        busy: false,
        text: statusText(row.status),
        error: `No se pudo ${row.wanted ? "activar" : "quitar"} el arranque con el sistema: ${row.reason}`,
      };
    case "readError":
      return { on: false, disabled: true, busy: false, text: START_TEXT, error: `No se pudo comprobar el arranque con el sistema: ${row.reason}` };
  }
}

/** The status a turn starts from; null when the row takes no turn in its state. */
export function turnableStatus(row: StartRow): AutostartStatus | null {
  return row.kind === "ready" || row.kind === "writeError" ? row.status : null;
}

const COMMAND_NAME = /^[A-Za-z0-9._-]+$/;

/**
 * The list after adding the names typed in `text` (split at runs of blanks
 * and commas): new names at the end, each once; or the error for the first
 * piece that is not a command name, and nothing added.
 */
export function addCommandNames(list: readonly string[], text: string): { list: string[] } | { error: string } {
  const pieces = text
    .split(/[\s,]+/)
    .map((p) => p.trim())
    .filter((p) => p !== "");
  const wrong = pieces.find((p) => !COMMAND_NAME.test(p));
  if (wrong !== undefined) {
    return { error: `«${wrong}» no es un nombre de comando (solo letras, números, punto, guion y guion bajo).` };
  }
  const next = [...list];
  for (const p of pieces) if (!next.includes(p)) next.push(p);
  return { list: next };
}
