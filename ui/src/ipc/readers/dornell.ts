/**
 * The answers of the Dornell project folder calls: picking a project to
 * import, and the export session (pick a destination, check it, write,
 * forget). The page
 * never names the destination by a path: only by the session's token. Every
 * expected outcome is an answer tagged by "kind"; only a native job that
 * ends abnormally rejects.
 */
import { isPlainObject } from "../../base/values";

/** A project's files as [path, text] pairs, paths relative to the project folder with "/". */
export type ProjectFiles = [string, string][];

export interface PickedProject {
  name: string;
  files: ProjectFiles;
}

/** What stops an export; paths are relative to the chosen folder. */
export type ExportProblem =
  | { kind: "link"; ruta: string }
  | { kind: "path"; ruta: string }
  | { kind: "case"; a: string; b: string }
  | { kind: "limits" }
  | { kind: "io"; ruta: string; motivo: "no_existe" | "permiso" | "lleno" | "otro" | "existe" }
  | { kind: "gone" };

export type ExportCheck =
  | { kind: "ready"; token: string; destino: string; existing: string[] }
  | { kind: "failed"; problem: ExportProblem; token: string | null };

export type ExportWrite =
  | { kind: "done"; created: number; replaced: number; readBack: { files: ProjectFiles } | { error: string } }
  | { kind: "changed"; existing: string[] }
  | { kind: "failed"; problem: ExportProblem; written: number };

export interface ExportFile {
  path: string;
  text: string;
}

const isText = (v: unknown): v is string => typeof v === "string";
const isTexts = (v: unknown): v is string[] => Array.isArray(v) && v.every(isText);
const isCount = (v: unknown): v is number => typeof v === "number" && Number.isInteger(v) && v >= 0;
const IO_WORDS = new Set(["no_existe", "permiso", "lleno", "otro", "existe"]);

function unexpected(what: string): Error {
  return new Error(`Respuesta inesperada de ${what}`);
}

export function readProjectFiles(v: unknown): ProjectFiles | null {
  if (!Array.isArray(v)) return null;
  const files: ProjectFiles = [];
  for (const pair of v) {
    if (!Array.isArray(pair) || pair.length !== 2 || !isText(pair[0]) || !isText(pair[1])) return null;
    files.push([pair[0], pair[1]]);
  }
  return files;
}

export function readExportProblem(v: unknown): ExportProblem | null {
  if (!isPlainObject(v)) return null;
  switch (v.kind) {
    case "link":
    case "path":
      return isText(v.ruta) ? { kind: v.kind, ruta: v.ruta } : null;
    case "case":
      return isText(v.a) && isText(v.b) ? { kind: "case", a: v.a, b: v.b } : null;
    case "io":
      return isText(v.ruta) && isText(v.motivo) && IO_WORDS.has(v.motivo)
        ? { kind: "io", ruta: v.ruta, motivo: v.motivo as Extract<ExportProblem, { kind: "io" }>["motivo"] }
        : null;
    case "limits":
    case "gone":
      return { kind: v.kind };
    default:
      return null;
  }
}

/** null when the user cancelled the chooser. */
export function readPickedProject(v: unknown): PickedProject | null {
  if (v === null) return null;
  const files = isPlainObject(v) ? readProjectFiles(v.files) : null;
  if (!isPlainObject(v) || !isText(v.name) || !files) throw unexpected("dornell_pick_folder");
  return { name: v.name, files };
}

export function readExportCheck(v: unknown): ExportCheck {
  if (isPlainObject(v) && v.kind === "ready" && isText(v.token) && isText(v.destino) && isTexts(v.existing))
    return { kind: "ready", token: v.token, destino: v.destino, existing: v.existing };
  if (isPlainObject(v) && v.kind === "failed" && (v.token === null || isText(v.token))) {
    const problem = readExportProblem(v.problem);
    if (problem) return { kind: "failed", problem, token: v.token };
  }
  throw unexpected("la revisión de la carpeta");
}

export function readExportWrite(v: unknown): ExportWrite {
  if (isPlainObject(v) && v.kind === "done" && isCount(v.created) && isCount(v.replaced) && isPlainObject(v.readBack)) {
    const files = readProjectFiles(v.readBack.files);
    if (files) return { kind: "done", created: v.created, replaced: v.replaced, readBack: { files } };
    if (isText(v.readBack.error))
      return { kind: "done", created: v.created, replaced: v.replaced, readBack: { error: v.readBack.error } };
  }
  if (isPlainObject(v) && v.kind === "changed" && isTexts(v.existing)) return { kind: "changed", existing: v.existing };
  if (isPlainObject(v) && v.kind === "failed" && isCount(v.written)) {
    const problem = readExportProblem(v.problem);
    if (problem) return { kind: "failed", problem, written: v.written };
  }
  throw unexpected("la escritura de la carpeta");
}

/** `dornell_export_pick`: null when the user cancelled the chooser. */
export const readExportPicked = (v: unknown): ExportCheck | null => (v === null ? null : readExportCheck(v));
