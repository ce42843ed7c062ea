/**
 * Removing an agent: the plan the native side answers, the removal's
 * outcome, and the sentences the removal dialog shows for them.
 */
import type { PlanItem, RemovalPlan, RemovalWarning } from "../ipc/readers/agents";

export type { PlanItem, RemovalPlan, RemovalResult } from "../ipc/readers/agents";

/** The sentence of one plan item; an unknown kind reads as a folder. */
export function planItemText(item: PlanItem, agent: string): string {
  const path = item.path ?? "";
  switch (item.kind) {
    case "key":
      return "Se borra tu API key guardada en el llavero";
    case "profile":
      return `Se borra la sesión y el historial de ${agent} de esta cuenta (${path})`;
    case "session":
      return "Se cierra la sesión de Google de esta cuenta";
    case "winget":
      return `Se desinstala con winget (${path})`;
    case "npm":
      return `Se desinstala con npm (${path})`;
    case "file":
      return `Se borra el archivo ${path}`;
    default:
      return `Se borra la carpeta ${path}`;
  }
}

/** A program found where Savrun does not know how it got there. */
export const manualText = (path: string) => `${path}: no sé cómo se instaló, así que no lo toqué. Borra ese archivo.`;

export function warningText(w: RemovalWarning): string {
  return w.kind === "manual" ? manualText(w.detail) : `No se pudo completar: ${w.detail}`;
}

/** The uninstall option can be chosen: the program is installed and Savrun knows how to remove it. */
export const canUninstall = (plan: RemovalPlan): boolean => plan.installed && plan.uninstall.length > 0;
