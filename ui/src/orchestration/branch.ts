/**
 * The git branch a request works on and the commits that close it: whether
 * to switch to a new branch, the names of branches, why nothing is
 * committed, the commit groups and their messages.
 */
import { plural } from "../base/format";
import { isPlainObject } from "../base/values";
import { withoutAccents } from "./text";

const fold = (t: string) => withoutAccents(t).toLowerCase();

/** Lower case, without accents, other characters as "-", runs of separators collapsed, at most 60 characters. */
export function branchSlug(name: string): string {
  const trim = (s: string) => s.replace(/^[-/]+|[-/]+$/g, "");
  const slug = trim(
    fold(name)
      .replace(/[^a-z0-9/]+/g, "-")
      .replace(/[-/]{2,}/g, (run) => (run.includes("/") ? "/" : "-")),
  );
  return trim(slug.slice(0, 60));
}

const BRANCH_ASK =
  /\b(?:crea|crear|creala|crearla|creame|haz|hazla|abre|nueva|new|create|make)\b.{0,25}?\b(?:rama|branch)\b|\b(?:rama|branch)\s+nueva\b|\ben una rama\b/;

/** Whether the request asks for a branch of its own. */
export const asksForBranch = (text: string) => BRANCH_ASK.test(fold(text));

export type BranchChoice = "ninguna" | "propuesta" | "sugerida";

export function branchDecision(
  items: ReadonlyArray<{ editar: boolean; tipo: string }>,
  text: string,
  onMain: boolean,
  proposed: string,
): BranchChoice {
  const editing = items.filter((i) => i.editar);
  if (editing.length === 0) return "ninguna";
  if (asksForBranch(text)) return proposed ? "propuesta" : "sugerida";
  if (!onMain || !proposed) return "ninguna";
  return editing.length >= 2 && !editing.every((i) => i.tipo === "docs") ? "propuesta" : "ninguna";
}

const STOP_WORDS = new Set(
  (
    "de la el los las un una unos unas y o u en con para por porque que se su sus al del lo le les me mi mis nos tu tus es son fue " +
    "este esta estos estas ese esa eso esto aqui alli como cuando donde mas muy ya si no tambien pero sin sobre entre hasta desde " +
    "puedes puede podrias podria podemos quiero queremos necesito necesitamos favor porfavor hola ayuda ayudame ayudar dime dame " +
    "hacer haz revisar revisa revisen ver mira checa agrega agregar agregue anade anadir crea crear implementa implementar corrige " +
    "corregir arregla arreglar soluciona solucionar cambia cambiar actualiza actualizar mejora mejorar investiga investigar analiza " +
    "analizar verifica verificar explica pueden puedan hagan hacen quieren muestra mostrar intento intentar intente pase sube subir " +
    "escribe escribir refactoriza refactorizar seguido manera forma tengo tiene tienen hay veo vemos quedo queda siguiente nuevo " +
    "nueva nuevos nuevas algo cosa cosas"
  ).split(" "),
);

const COMMIT_ASK =
  /\b(?:commit|commits|commitea\w*|push)\b|\bguard\w*\s+(?:todos\s+los\s+|los\s+)?cambios\b|\bsub\w*\s+(?:los\s+)?cambios\b/;

const TYPES: ReadonlyArray<[string, RegExp]> = [
  [
    "fix",
    /\b(?:error|errores|bug|bugs|falla|fallas|fallo|fallan|arregl\w*|corrig\w*|soluci\w*|impid\w*|roto|rompe|problema|problemas|crash)\b|\bno\s+(?:(?:me|nos)\s+)?(?:deja|funciona|carga|abre|conecta)\b/,
  ],
  ["docs", /\b(?:readme|documentacion|documenta\w*|doc|docs|changelog|comentarios)\b/],
  ["test", /\b(?:pruebas|prueba|test|tests|testing|cobertura)\b/],
  ["refactor", /\b(?:refactor\w*|reorganiz\w*|renombr\w*|limpia|simplific\w*|migra\w*)\b/],
  ["chore", /\b(?:dependencias|actualiza\w*|version|config\w*|ci|pipeline|publica\w*)\b/],
];

/** A branch name for a request that asked for one without the plan naming it. */
export function suggestBranch(text: string, summary: string): string {
  const t = fold(text);
  const wordCount = t.split(/\s+/).filter((w) => w !== "").length;
  if (wordCount <= 12 && COMMIT_ASK.test(t)) return "chore/guardar-cambios";
  const r = fold(summary);
  const both = `${r} ${t}`;
  const type = TYPES.find(([, re]) => re.test(both))?.[0] ?? "feat";
  const source = summary.trim() !== "" ? r : t;
  const words: string[] = [];
  for (const w of source.split(/[^a-z0-9]+/)) {
    if (words.length >= 4) break;
    if (w.length <= 2 || /^\d+$/.test(w) || STOP_WORDS.has(w) || words.includes(w)) continue;
    if ([...words, w].join("-").length > 36) continue;
    words.push(w);
  }
  return branchSlug(`${type}/${words.length ? words.join("-") : "cambios"}`);
}

// ---- commits -------------------------------------------------------------------------

export const COMMIT_NOTES = {
  stopped: "La tarea se detuvo: no se hizo commit.",
  off: "No se hizo commit: «Commit al terminar» está desactivado en este proyecto (Configuración → Proyecto).",
  noRepo: "No se hizo commit: la carpeta no es un repositorio de git con al menos un commit, o su configuración local lo impide.",
  main:
    "No se hizo commit: estás en la rama principal y un cambio pequeño no abre una rama nueva. Los cambios quedan sin guardar en git para que los revises; pide «crea una rama» si quieres commitearlos aparte.",
  ignored: "No se hizo commit: los archivos que tocaron los agentes están ignorados por .gitignore o ya no existen.",
} as const;

/** Why nothing is committed, or null when the commit goes ahead (or nothing was edited). */
export function commitNote(o: { cancelled: boolean; edited: boolean; commitOn: boolean; repo: boolean; branch: string | null; main: string | null }): string | null {
  if (o.cancelled) return COMMIT_NOTES.stopped;
  if (!o.edited) return null;
  if (!o.commitOn) return COMMIT_NOTES.off;
  if (!o.repo) return COMMIT_NOTES.noRepo;
  if (!o.branch || o.branch === o.main) return COMMIT_NOTES.main;
  return null;
}

export interface CommitGroup {
  title: string;
  agent: string | null;
  files: string[];
}

/** Each contribution keeps its touched files no earlier one took; what nobody took is the last group. */
export function commitGroups(contributions: readonly CommitGroup[], touched: readonly string[]): CommitGroup[] {
  const taken = new Set<string>();
  const touchedSet = new Set(touched);
  const out: CommitGroup[] = [];
  for (const c of contributions) {
    const files = [...new Set(c.files)].filter((f) => touchedSet.has(f) && !taken.has(f));
    files.forEach((f) => taken.add(f));
    if (files.length > 0) out.push({ ...c, files });
  }
  const rest = [...touchedSet].filter((f) => !taken.has(f));
  if (rest.length > 0) out.push({ title: "Otros cambios de la petición", agent: null, files: rest });
  return out;
}

const oneLine = (t: string) => t.replace(/\s+/g, " ").trim();
/** At most max characters (code points): the first max − 1 without trailing blanks and "…" when longer. */
export function clipTrim(t: string, max: number): string {
  const chars = Array.from(t);
  return chars.length > max ? `${chars.slice(0, max - 1).join("").trimEnd()}…` : t;
}

/** "<título>", "", "Petición: <resumen>", "", "Hecho con Savrun por <agente>." */
export function commitMessage(title: string, summary: string, agentName: string | null): string {
  return [
    clipTrim(oneLine(title), 72),
    "",
    `Petición: ${clipTrim(oneLine(summary), 120)}`,
    "",
    `Hecho con Savrun${agentName ? ` por ${agentName}` : ""}.`,
  ].join("\n");
}

export const commitTitle = (title: string) => clipTrim(oneLine(title), 60);

/** One line of the commit list: "<hash> <título cortado a 60> (<n> archivo|archivos)". */
export const commitLine = (hash: string, title: string, files: number) =>
  `${hash} ${commitTitle(title)} (${files} ${plural(files, "archivo", "archivos")})`;

/** "<n> commit|commits en <rama>:" and one "- <línea>" per commit. */
export const commitsMadeText = (branch: string | null, lines: readonly string[]) =>
  `${lines.length} ${plural(lines.length, "commit", "commits")} en ${branch || "la rama actual"}:\n${lines.map((l) => `- ${l}`).join("\n")}`;

export const commitFailedText = (title: string, error: string) =>
  `No se pudo hacer el commit «${commitTitle(title)}» (${error}); esos archivos siguen sin guardar en git.`;

/** The files a run changed beyond an approved change: the first 8 and how many more. */
export function outsideApprovalText(agent: string, paths: readonly string[]): string {
  const list = paths.slice(0, 8).join(", ") + (paths.length > 8 ? ` y ${paths.length - 8} más` : "");
  return `Ojo: ${agent} cambió archivos que no estaban en lo que aprobaste: ${list}. Revísalos en los cambios del hilo antes de seguir.`;
}

const COMMIT_ID = /^(?:[0-9a-f]{40}|[0-9a-f]{64})$/;

/**
 * The commit the thread started from: the `base` the earliest of the loaded
 * messages recorded (each answer that changed files carries it), or null.
 */
export function threadBase(messages: ReadonlyArray<{ meta?: unknown }>): string | null {
  for (const m of messages) {
    const base = isPlainObject(m.meta) ? m.meta.base : null;
    if (typeof base === "string" && COMMIT_ID.test(base)) return base;
  }
  return null;
}


// ---- the thread's earlier changes ----------------------------------------------------

export interface EarlierFile {
  path: string;
  /** The status the latest answer reported ("A", "M", "D"). */
  status: string;
  /** The fingerprint the file had when that answer's run ended; null when not recorded. */
  digest: string | null;
}

const ENTRY = /^(\S{1,2})\s+([\s\S]+)$/;
const FILES_PER_MESSAGE_MAX = 2000;

/**
 * The files the thread's earlier answers list, as its changes card does
 * (the latest report of a path wins, the program's own ".savrun/" left
 * out), each with the fingerprint that report recorded.
 */
export function earlierFiles(messages: ReadonlyArray<{ meta?: unknown }>): EarlierFile[] {
  const order = new Map<string, EarlierFile>();
  for (const m of messages) {
    if (!isPlainObject(m.meta) || !Array.isArray(m.meta.files)) continue;
    const digests = isPlainObject(m.meta.digests) ? m.meta.digests : {};
    for (const raw of m.meta.files.slice(0, FILES_PER_MESSAGE_MAX)) {
      if (typeof raw !== "string") continue;
      const parsed = ENTRY.exec(raw);
      const path = parsed ? parsed[2]! : raw;
      if (path === "" || path.replace(/\\/g, "/").startsWith(".savrun/")) continue;
      const digest = digests[path];
      order.delete(path);
      order.set(path, { path, status: parsed ? parsed[1]! : "M", digest: typeof digest === "string" ? digest : null });
    }
  }
  return [...order.values()];
}

export const EARLIER_GROUP = "Cambios anteriores de este hilo";

export const LEFT_OUT_REASONS = {
  changed: "cambió después de que el agente lo dejó",
  unknown: "no hay registro de cómo lo dejó el agente",
  gone: "ya no existe",
  back: "volvió a aparecer después de que el agente lo borró",
} as const;

export interface LeftOut {
  path: string;
  reason: string;
}

/**
 * Which earlier files of the thread a commit takes: those still pending in
 * git (`pending`: git's state of each, "clean" and "missing" hold nothing
 * to commit) that are exactly as the thread's run left them (`photo`: the
 * fingerprints now). Files this request touched are its own groups'.
 */
export function earlierToCommit(
  earlier: readonly EarlierFile[],
  touched: ReadonlySet<string>,
  pending: ReadonlyMap<string, string>,
  photo: Readonly<Record<string, string>>,
): { take: string[]; left: LeftOut[] } {
  const take: string[] = [];
  const left: LeftOut[] = [];
  for (const f of earlier) {
    if (touched.has(f.path)) continue;
    const state = pending.get(f.path);
    if (!state || state === "clean" || state === "missing") continue;
    const now = Object.hasOwn(photo, f.path) ? photo[f.path] : undefined;
    if (f.status.startsWith("D")) {
      if (now === undefined) take.push(f.path);
      else left.push({ path: f.path, reason: LEFT_OUT_REASONS.back });
    } else if (now === undefined) left.push({ path: f.path, reason: LEFT_OUT_REASONS.gone });
    else if (f.digest === null) left.push({ path: f.path, reason: LEFT_OUT_REASONS.unknown });
    else if (now !== f.digest) left.push({ path: f.path, reason: LEFT_OUT_REASONS.changed });
    else take.push(f.path);
  }
  return { take, left };
}

/** "No se incluyó: <ruta> (<motivo>), …" with the first 8 and how many more. */
export function leftOutText(left: readonly LeftOut[]): string {
  const shown = left.slice(0, 8).map((l) => `${l.path} (${l.reason})`);
  return `No se incluyó: ${shown.join(", ")}${left.length > 8 ? ` y ${left.length - 8} más` : ""}.`;
}
