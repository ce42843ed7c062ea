/**
 * Writing a team version back to disk as a Dornell project: the file set
 * rebuilt from the stored contract (its sources and the accepted prompts),
 * the optional engines file "savrun-motores.json" with variable names only,
 * the plan of what a checked folder gets created and replaced, the read-back
 * proof that the folder yields the version's digest again, and the texts
 * the export dialog shows for each answer.
 */
import { isPlainObject } from "../../base/values";
import type { ExportFile, ExportProblem, ProjectFiles } from "../../ipc/readers/dornell";
import { ENV_KEY_PATTERN } from "./config";
import { validarContrato } from "../contract/contract";
import { importarCarpeta, promptDelAgente, recogerPrompts, rutaDelPrompt } from "./teamImport";
import type { ProyectoValidado } from "../contract/types";

export const ENGINES_FILE = "savrun-motores.json";
export const ENGINES_SCHEMA = "savrun.motores/v1";

type Row = Record<string, unknown>;

/** Plain ascending order of texts by UTF-16 code units. */
export const byPath = (a: string, b: string): number => (a < b ? -1 : a > b ? 1 : 0);

export const withoutSha = (digest: string): string => digest.replace(/^sha256:/, "");

export type ExportableProject =
  | { ok: true; proyecto: ProyectoValidado; archivos: ExportFile[]; sinPrompt: string[] }
  | { ok: false };

/** The files of a version as it was imported, or not exportable when its stored sources no longer give its digest. */
export async function proyectoExportable(contract: unknown, digest: string): Promise<ExportableProject> {
  const sources = isPlainObject(contract) ? contract.sources : undefined;
  if (!isPlainObject(sources) || !Object.values(sources).every((v) => typeof v === "string")) return { ok: false };
  const checked = await validarContrato(sources);
  if (!checked.ok || checked.proyecto.source_digest !== withoutSha(digest)) return { ok: false };
  const project = checked.proyecto;
  const has = (path: string) => Object.hasOwn(sources, path);
  const files: ExportFile[] = Object.entries(sources).map(([path, text]) => ({ path, text: text as string }));
  const prompts = new Map<string, string>();
  const withoutPrompt: string[] = [];
  for (const [i, agent] of project.agents.entries()) {
    const expected = rutaDelPrompt(project.project.agents[i]!);
    const accepted = promptDelAgente(contract, agent.id);
    if (!accepted || accepted.path !== expected || has(expected)) {
      withoutPrompt.push(agent.id);
      continue;
    }
    const known = prompts.get(expected);
    if (known === undefined) {
      prompts.set(expected, accepted.text);
      files.push({ path: expected, text: accepted.text });
    } else if (known !== accepted.text) {
      return { ok: false };
    }
  }
  files.sort((a, b) => byPath(a.path, b.path));
  return { ok: true, proyecto: project, archivos: files, sinPrompt: withoutPrompt };
}

const texto = (v: unknown): string | null => (typeof v === "string" ? v : null);

/** The text of "savrun-motores.json" for the agents that have a run configuration; null when none has. */
export function enginesFile(project: ProyectoValidado, rows: readonly Row[]): string | null {
  const agents = [];
  for (const agent of project.agents) {
    const row = rows.find((r) => r.agent_id === agent.id);
    if (!row) continue;
    const keys = Array.isArray(row.env_keys) ? row.env_keys : [];
    agents.push({
      agent_id: agent.id,
      engine: texto(row.engine),
      model: texto(row.model),
      effort: texto(row.effort),
      terminal: texto(row.terminal),
      fallback_engine: texto(row.fallback_engine),
      // Names only: anything that is not a variable's name (a pasted "NAME=value") stays out of the file.
      env_keys: keys.filter((k): k is string => typeof k === "string" && ENV_KEY_PATTERN.test(k)),
    });
  }
  if (agents.length === 0) return null;
  const file = {
    schema_version: ENGINES_SCHEMA,
    project_id: project.project.id,
    source_digest: project.source_digest,
    agents,
  };
  return `${JSON.stringify(file, null, 2)}\n`;
}

/** Whether the version's own files already hold an engines file. */
export const sourcesWithEngines = (exportable: Extract<ExportableProject, { ok: true }>): boolean =>
  exportable.archivos.some((f) => f.path === ENGINES_FILE);

/** The files to write: the exportable ones, plus the engines file when asked for, it exists and the sources lack one. */
export function filesToWrite(
  exportable: Extract<ExportableProject, { ok: true }>,
  includeEngines: boolean,
  engines: string | null,
): ExportFile[] {
  if (!includeEngines || engines === null || sourcesWithEngines(exportable)) return exportable.archivos;
  return [...exportable.archivos, { path: ENGINES_FILE, text: engines }].sort((a, b) => byPath(a.path, b.path));
}

export interface Ready {
  token: string;
  destino: string;
  existing: string[];
  paths: string[];
}

/** What a checked folder gets: the paths replaced (in path order) and how many are created. */
export function planOf(ready: Ready): { reemplazos: string[]; crear: number } {
  const existing = new Set(ready.existing);
  const replacements = ready.paths.filter((p) => existing.has(p)).sort(byPath);
  return { reemplazos: replacements, crear: ready.paths.length - replacements.length };
}

/** Whether a ready answer was checked for exactly this list of paths. */
export const currentReady = (ready: Ready | null, paths: readonly string[]): boolean =>
  ready !== null && ready.paths.length === paths.length && ready.paths.every((p, i) => p === paths[i]);

// ---- the read-back ---------------------------------------------------------------

export type Verification =
  | { estado: "sin_leer"; error: string }
  | { estado: "invalido"; message: string; where: string }
  | { estado: "distinto"; leido: string }
  | { estado: "prompts"; rutas: string[] }
  | { estado: "coincide"; digest: string };

/** Whether the folder read back is the version again: valid, the same digest, and the prompts written. */
export async function verifyRead(
  readBack: { files: ProjectFiles } | { error: string },
  digest: string,
  escritos: readonly ExportFile[],
): Promise<Verification> {
  if ("error" in readBack) return { estado: "sin_leer", error: readBack.error };
  const leido = await importarCarpeta(readBack.files);
  if (!leido.ok) return { estado: "invalido", message: leido.message, where: leido.where };
  if (leido.digest !== withoutSha(digest)) return { estado: "distinto", leido: leido.digest };
  const { prompts } = recogerPrompts(
    escritos.map((f) => [f.path, f.text] as const),
    leido.contract,
  );
  const different = new Set<string>();
  for (const agent of leido.contract.agents) {
    const written = prompts.find((p) => p.agent === agent.id) ?? null;
    const read = leido.contract.savrun.prompts.find((p) => p.agent === agent.id) ?? null;
    if (written === null && read === null) continue;
    if (written === null || read === null || written.path !== read.path || written.text !== read.text) {
      if (written) different.add(written.path);
      if (read) different.add(read.path);
    }
  }
  if (different.size > 0) return { estado: "prompts", rutas: [...different].sort(byPath) };
  return { estado: "coincide", digest: leido.digest };
}

// ---- texts -------------------------------------------------------------------------

/** "{first 8}…{last 4}" of a digest. */
export const shortDigest = (digest: string): string => {
  const d = withoutSha(digest);
  return d.length <= 12 ? d : `${d.slice(0, 8)}…${d.slice(-4)}`;
};

const MORE = { archivos: "y {n} archivos más.", agentes: "y {n} agentes más." } as const;

/** At most six entries; longer lists show five and a last line. */
export function shortList(items: readonly string[], unit: keyof typeof MORE): string[] {
  if (items.length <= 6) return [...items];
  return [...items.slice(0, 5), MORE[unit].replace("{n}", String(items.length - 5))];
}

/** The replaced paths as the plan note lists them: paths without "/" first, then by path. */
export const replacementsOrder = (paths: readonly string[]): string[] =>
  [...paths].sort((a, b) => Number(a.includes("/")) - Number(b.includes("/")) || byPath(a, b));

/** The two lines around the list of replaced files. */
export function planLines(create: number, replace: number): [string, string] {
  if (create === 0 && replace === 1) return ["ya tiene este archivo:", "Se reemplaza; los demás archivos de la carpeta se quedan como están."];
  if (create === 0) {
    return [`ya tiene estos ${replace} archivos:`, `Se reemplazan los ${replace}; los demás archivos de la carpeta se quedan como están.`];
  }
  const first = replace === 1 ? "ya tiene 1 de estos archivos:" : `ya tiene ${replace} de estos archivos:`;
  const r = replace === 1 ? "Se reemplaza 1" : `Se reemplazan ${replace}`;
  const c = create === 1 ? "se crea 1" : `se crean ${create}`;
  return [first, `${r} y ${c}; los demás archivos de la carpeta se quedan como están.`];
}

export const createdLine = (n: number): string => (n === 1 ? "Se crea 1 archivo nuevo." : `Se crean ${n} archivos nuevos.`);

function phraseFor(w: number, t: number): string {
  if (w === 0) return "No se escribió nada.";
  if (w === 1) return `Se escribió 1 de ${t} archivos antes de detenerse; quedó completo.`;
  return `Se escribieron ${w} de ${t} archivos antes de detenerse; cada uno quedó completo.`;
}

const REASONS: Record<string, string> = {
  permiso: "No hay permiso para escribir ahí",
  lleno: "El disco está lleno",
  no_existe: "La carpeta ya no existe",
  existe: "Ese archivo apareció después de revisar la carpeta y no se reemplazó",
};

/** The failure box: a bold line (none for some kinds) and its explanation; w files written of t. */
export function failureText(problem: ExportProblem, w: number, t: number): { titulo: string | null; texto: string } {
  switch (problem.kind) {
    case "link":
      return {
        titulo: `No se exportó: ${problem.ruta} es un enlace`,
        texto: `Savrun no escribe a través de enlaces. Cámbialo por una carpeta o un archivo normal y vuelve a intentarlo. ${phraseFor(w, t)}`,
      };
    case "io": {
      const reason = Object.hasOwn(REASONS, problem.motivo) ? REASONS[problem.motivo]! : "No se pudo escribir el archivo";
      const tail =
        w === 0
          ? ". No se escribió nada."
          : w === 1
            ? `. Se escribió 1 de ${t} archivos; quedó completo o como estaba.`
            : `. Se escribieron ${w} de ${t} archivos; cada uno quedó completo o como estaba.`;
      return { titulo: `La exportación se detuvo en ${problem.ruta}`, texto: reason + tail };
    }
    case "case":
      return {
        titulo: `No se exportó: ${problem.a} y ${problem.b} chocan en este disco, que no distingue mayúsculas`,
        texto: `Si una de las dos ya está en la carpeta, cámbiale el nombre y vuelve a intentarlo. ${phraseFor(w, t)}`,
      };
    case "path":
      return { titulo: `No se exportó: ${problem.ruta} no es una ruta que se pueda escribir en dornell/`, texto: phraseFor(w, t) };
    case "limits":
      return { titulo: null, texto: `No se exportó: el contrato pasa de 300 archivos o de 20 MB. ${phraseFor(w, t)}` };
    case "gone":
      return { titulo: null, texto: `No se exportó: la carpeta elegida ya no está disponible. Elígela otra vez. ${phraseFor(w, t)}` };
  }
}

/** The count line of a finished export. */
export function countLine(created: number, replaced: number): string {
  if (replaced === 0) return created === 1 ? "1 archivo nuevo." : `${created} archivos nuevos.`;
  if (created === 0) return replaced === 1 ? "1 archivo reemplazado." : `${replaced} archivos reemplazados.`;
  const c = created === 1 ? "1 nuevo" : `${created} nuevos`;
  const r = replaced === 1 ? "1 reemplazado" : `${replaced} reemplazados`;
  return `${created + replaced} archivos: ${c} y ${r}.`;
}
