/**
 * Removing an agent: the plan the native side answers, the removal's
 * outcome, and the sentences the removal dialog shows for them.
 */
import { isPlainObject } from "../base/values";

export interface PlanItem {
  kind: string;
  path: string | null;
}

export interface RemovalPlan {
  savrun: PlanItem[];
  uninstall: PlanItem[];
  manual: string | null;
  installed: boolean;
}

export interface RemovalWarning {
  kind: string;
  detail: string;
}

export interface RemovalResult {
  uninstalled: boolean;
  /** An uninstall was asked for and nothing of the program was found. */
  notInstalled: boolean;
  warnings: RemovalWarning[];
}

// A plan lists a handful of items; more is not a plan.
const MAX_ITEMS = 64;

function readItems(v: unknown): PlanItem[] {
  if (!Array.isArray(v)) return [];
  return v
    .slice(0, MAX_ITEMS)
    .filter(isPlainObject)
    .filter((i) => typeof i.kind === "string")
    .map((i) => ({ kind: i.kind as string, path: typeof i.path === "string" ? i.path : null }));
}

export function readRemovalPlan(answer: unknown): RemovalPlan {
  const a = isPlainObject(answer) ? answer : {};
  return {
    savrun: readItems(a.savrun),
    uninstall: readItems(a.uninstall),
    manual: typeof a.manual === "string" && a.manual !== "" ? a.manual : null,
    installed: a.installed === true,
  };
}

export function readRemovalResult(answer: unknown): RemovalResult {
  const a = isPlainObject(answer) ? answer : {};
  const warnings = Array.isArray(a.warnings)
    ? a.warnings
        .slice(0, MAX_ITEMS)
        .filter(isPlainObject)
        .map((w) => ({ kind: typeof w.kind === "string" ? w.kind : "", detail: typeof w.detail === "string" ? w.detail : "" }))
    : [];
  return { uninstalled: a.uninstalled === true, notInstalled: a.notInstalled === true, warnings };
}

/** The sentence of one plan item; an unknown kind reads as a folder. */
export function planItemText(item: PlanItem, agente: string): string {
  const ruta = item.path ?? "";
  switch (item.kind) {
    case "key":
      return "Se borra tu API key guardada en el llavero";
    case "profile":
      return `Se borra la sesión y el historial de ${agente} de esta cuenta (${ruta})`;
    case "session":
      return "Se cierra la sesión de Google de esta cuenta";
    case "winget":
      return `Se desinstala con winget (${ruta})`;
    case "npm":
      return `Se desinstala con npm (${ruta})`;
    case "file":
      return `Se borra el archivo ${ruta}`;
    default:
      return `Se borra la carpeta ${ruta}`;
  }
}

/** A program found where Savrun does not know how it got there. */
export const manualText = (ruta: string) => `${ruta}: no sé cómo se instaló, así que no lo toqué. Borra ese archivo.`;

export function warningText(w: RemovalWarning): string {
  return w.kind === "manual" ? manualText(w.detail) : `No se pudo completar: ${w.detail}`;
}

/** The uninstall option can be chosen: the program is installed and Savrun knows how to remove it. */
export const canUninstall = (plan: RemovalPlan): boolean => plan.installed && plan.uninstall.length > 0;
