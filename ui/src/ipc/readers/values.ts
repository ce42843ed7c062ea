/** The readers every kind of answer shares, and those of small answers. */
import { isPlainObject } from "../../base/values";

/** A command that answers nothing: whatever arrives is dropped. */
export const readNothing = (_value: unknown): null => null;

/** An answer handed on as it arrived: its caller checks what it relies on. */
export const unread = (value: unknown): unknown => value;

/** A text answer (a path, a version, a commit's hash); null when it is none. */
export const readTextOrNull = (value: unknown): string | null => (typeof value === "string" ? value : null);

/** A list of texts (existing paths); members of another kind are dropped. */
export const readTexts = (value: unknown): string[] =>
  Array.isArray(value) ? value.filter((v): v is string => typeof v === "string") : [];

/** A yes-or-no answer: only `true` is yes. */
export const readBoolean = (value: unknown): boolean => value === true;

const unexpected = (command: string) => `Respuesta inesperada de ${command}`;

/** `graph_mcp_check`: the tool names; anything else in the list is dropped. */
export function readToolNames(value: unknown): string[] {
  return Array.isArray(value) ? value.filter((t): t is string => typeof t === "string") : [];
}

/** The voice models on this machine, as `juntas_modelos_estado` answers. */
export interface VoiceModelsState {
  listos: boolean;
  archivosFaltantes: number;
  bytesFaltantes: number;
  bytesTotales: number;
  descargando: boolean;
}

const count = (v: unknown) => (typeof v === "number" && Number.isFinite(v) && v >= 0 ? v : 0);

export function readVoiceModelsState(value: unknown): VoiceModelsState {
  if (!isPlainObject(value)) throw unexpected("juntas_modelos_estado");
  return {
    listos: value.listos === true,
    archivosFaltantes: count(value.archivosFaltantes),
    bytesFaltantes: count(value.bytesFaltantes),
    bytesTotales: count(value.bytesTotales),
    descargando: value.descargando === true,
  };
}

/** A meeting the voice engine started (`juntas_iniciar`): its session and its folder. */
export function readMeetingStarted(value: unknown): { id: string; carpeta: string } {
  if (!isPlainObject(value) || typeof value.id !== "string" || typeof value.carpeta !== "string") throw unexpected("juntas_iniciar");
  return { id: value.id, carpeta: value.carpeta };
}

/** This machine's meeting audio (`juntas_audio_uso`): its size and how many meetings have some; null when it is no such answer. */
export function readAudioUse(value: unknown): { bytes: number; sesiones: number } | null {
  if (!isPlainObject(value) || typeof value.bytes !== "number" || typeof value.sesiones !== "number") return null;
  return { bytes: value.bytes, sesiones: value.sesiones };
}

/** A deletion of meeting audio (`juntas_audio_borrar`): what it freed and how many files failed; null when it is no such answer. */
export function readAudioDeleted(value: unknown): { bytes: number; fallidos: number } | null {
  if (!isPlainObject(value) || typeof value.fallidos !== "number") return null;
  return { bytes: typeof value.bytes === "number" ? value.bytes : 0, fallidos: value.fallidos };
}

/** An answer taken as text whatever its kind: a stored record's id, a private result's reference. */
export const readAsText = (value: unknown): string => String(value);

/** A private result's text (`read_artifact`): the text itself, or the `content` of a record; empty otherwise. */
export function readArtifactText(value: unknown): string {
  return typeof value === "string" ? value : isPlainObject(value) && typeof value.content === "string" ? value.content : "";
}

/** A verification command's run (`run_check`): whether it passed, whether it was refused, and its output. */
export function readCheckRun(value: unknown): { ok: boolean; blocked: boolean; output: string } {
  const a = isPlainObject(value) ? value : {};
  return { ok: a.ok === true, blocked: a.blocked === true, output: String(a.output ?? "") };
}

/** The rows of an answer (objects only; anything else counts as none). */
export const rowsOf = (answer: unknown): Array<Record<string, unknown>> => (Array.isArray(answer) ? answer.filter(isPlainObject) : []);

/** A record as `proposal_list` gives it; the members are the front end's own. */
export interface ProposalRecord {
  id: string;
  title?: unknown;
  summary?: unknown;
  reference?: unknown;
  projectId?: unknown;
  threadId?: unknown;
  agent?: unknown;
  createdAt?: unknown;
  status?: unknown;
  execution?: unknown;
  result?: unknown;
  [key: string]: unknown;
}

/** The records of a list with a text id; null when the answer is no list. */
function readRecordsWithId(answer: unknown): Array<Record<string, unknown> & { id: string }> | null {
  if (!Array.isArray(answer)) return null;
  return answer.filter((r): r is Record<string, unknown> & { id: string } => isPlainObject(r) && typeof r.id === "string");
}

/** A time stored as milliseconds, or as the ISO text earlier versions wrote; anything else stays as it is. */
const millis = (v: unknown): unknown => (typeof v === "string" && !Number.isNaN(Date.parse(v)) ? Date.parse(v) : v);

/** A member object with one of its times read as milliseconds. */
function withMillis(v: unknown, key: string): unknown {
  return isPlainObject(v) && key in v ? { ...v, [key]: millis(v[key]) } : v;
}

/** `proposal_list`'s records with a text id, their run's times in milliseconds; null when the answer is no list. */
export const readProposalRecords = (answer: unknown): ProposalRecord[] | null =>
  readRecordsWithId(answer)?.map((r) => ({ ...r, execution: withMillis(r.execution, "startedAt"), result: withMillis(r.result, "finishedAt") })) ?? null;

/** A skill an agent's answer proposed. */
export interface SkillDraftFields {
  name: string;
  description: string;
  when: string;
  steps: string;
  mistakes: string;
  verify: string;
  corrections: number;
}

/** A stored skill draft: what the agent's answer gave, where it came from and when. */
export interface SkillDraft extends SkillDraftFields {
  id: string;
  agent: string;
  thread: string;
  createdAt: number;
  similarTo?: string;
}

const str = (v: unknown) => (typeof v === "string" ? v : "");
const num = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? v : 0);

/** `skill_drafts_list`'s drafts with a text id; none when the answer is no list. */
export function readDrafts(answer: unknown): SkillDraft[] {
  return (readRecordsWithId(answer) ?? []).map((d) => ({
    id: d.id,
    name: str(d.name),
    description: str(d.description),
    when: str(d.when),
    steps: str(d.steps),
    mistakes: str(d.mistakes),
    verify: str(d.verify),
    agent: str(d.agent),
    thread: str(d.thread),
    createdAt: num(d.createdAt),
    corrections: num(d.corrections),
    ...(typeof d.similarTo === "string" ? { similarTo: d.similarTo } : {}),
  }));
}

/** A skill as `skills_list` lists it: its id, and each other member when it has its kind (null otherwise). */
export interface ListedSkill {
  id: string;
  name: string | null;
  description: string | null;
  path: string | null;
  scope: string | null;
  org: string | null;
  agents: string[] | null;
  files: Array<[string, number]>;
}

/** `skills_list`'s skills with a text id; none when the answer is no list. */
export function readListedSkills(answer: unknown): ListedSkill[] {
  const textOrNull = (v: unknown) => (typeof v === "string" ? v : null);
  return (readRecordsWithId(answer) ?? []).map((s) => ({
    id: s.id,
    name: textOrNull(s.name),
    description: textOrNull(s.description),
    path: textOrNull(s.path),
    scope: textOrNull(s.scope),
    org: textOrNull(s.org),
    agents: Array.isArray(s.agents) ? s.agents.filter((a): a is string => typeof a === "string") : null,
    files: Array.isArray(s.files)
      ? s.files.flatMap((f): Array<[string, number]> => (Array.isArray(f) && typeof f[0] === "string" && typeof f[1] === "number" ? [[f[0], f[1]]] : []))
      : [],
  }));
}

/** A file of a folder to import as a skill: its path in the folder and its size. */
export interface PreviewFile {
  path: string;
  size: number;
}

/** What `skill_import_preview` says of a folder: its name and description when it gives them, and its files (null unless every one is well formed). */
export interface ImportPreview {
  name: string | null;
  description: string | null;
  files: PreviewFile[] | null;
}

export function readImportPreview(preview: unknown): ImportPreview {
  const found = typeof preview === "object" && preview !== null ? (preview as Record<string, unknown>) : {};
  return {
    name: typeof found.name === "string" && found.name !== "" ? found.name : null,
    description: typeof found.description === "string" && found.description !== "" ? found.description : null,
    files: previewFiles(found.files),
  };
}

function previewFiles(value: unknown): PreviewFile[] | null {
  if (!Array.isArray(value)) return null;
  const out: PreviewFile[] = [];
  for (const pair of value) {
    if (!Array.isArray(pair) || typeof pair[0] !== "string" || typeof pair[1] !== "number" || !Number.isFinite(pair[1])) return null;
    out.push({ path: pair[0], size: pair[1] });
  }
  return out;
}

/** A visual preview's run (`capture_preview`); `blocked` is null when the answer does not say, each caller deciding what that means. */
export interface PreviewRun {
  ok: boolean;
  blocked: boolean | null;
  /** Every capture listed, with an empty text for a member of another kind. */
  captures: Array<{ name: string; path: string }>;
  errors: string[];
  log: string;
  durationMs: number;
}

export function readPreviewRun(answer: unknown): PreviewRun {
  const a = isPlainObject(answer) ? answer : {};
  const texts = (v: unknown) => (Array.isArray(v) ? v.filter((x): x is string => typeof x === "string") : []);
  return {
    ok: a.ok === true,
    blocked: typeof a.blocked === "boolean" ? a.blocked : null,
    captures: (Array.isArray(a.captures) ? a.captures : [])
      .filter(isPlainObject)
      .map((c) => ({ name: typeof c.name === "string" ? c.name : "", path: typeof c.path === "string" ? c.path : "" })),
    errors: texts(a.errors),
    log: typeof a.log === "string" ? a.log : "",
    durationMs: typeof a.durationMs === "number" ? a.durationMs : 0,
  };
}
