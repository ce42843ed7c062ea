/** `SesionJunta`:
 * The one meeting started in this window: its record, fed by the engine's
 * "juntas-evento" events; its saving as a `savrun_juntas` row; and the
 * release of its audio on this machine once the text is safe. Beside it,
 * the live levels and the voice models' state. Module-level stores that
 * screens and the banner subscribe to.
 */
import { describeFailure, failure } from "../base/errors";
import { sameIdentity, type Identity } from "../base/identity";
import { StateStore } from "../base/stateStore";
import { isRecord } from "../base/values";
import { createDataLayer } from "../data/dataLayer";
import type { Row } from "../data/rows";
import type { AccountCalls } from "../ipc/accountCalls";
import type { VoiceModelsState } from "../ipc/commands";
import type { EngineLine, MeetingEvent } from "../ipc/readers";
import { deleteMeetingAudio } from "../session/meetingAudio";
import { ENGINE, fileName, tituloJunta, type Phrase, type Part, type Turn } from "./formats";

export type Phase = "grabando" | "procesando" | "terminada" | "cancelada" | "error";

export interface SesionJunta {
  id: string;
  identity: Identity;
  projectId: string;
  modo: "vivo" | "archivo";
  fuente: string | null;
  carpeta: string;
  inicio: number;
  fase: Phase;
  estado: string;
  progreso: { fase: string; valor: number } | null;
  frases: Phrase[];
  turnos: Turn[];
  vocesDefinitivas: boolean;
  avisos: string[];
  error: string | null;
  titulo: string | null;
  duracion: number | null;
  nombres: Record<string, string>;
  textoListo: boolean;
  guardada: Row | null;
  guardando: boolean;
  errorGuardar: string | null;
}

export const CANCELLED_NOTICE = "Cancelaste el afinado de voces: la junta quedó con la separación provisional.";
export const ALREADY_IN_PROGRESS = "Ya hay una junta en curso";

export const inProgress = (s: SesionJunta | null | undefined): boolean =>
  !!s && (s.fase === "grabando" || s.fase === "procesando");

// ---- Reading the engine's values ---------------------------------------------

const numero = (v: unknown): number | null => (typeof v === "number" && Number.isFinite(v) ? v : null);

function readPart(v: unknown): Part | null {
  if (!isRecord(v)) return null;
  const start = numero(v.inicio);
  const end = numero(v.fin);
  if (start === null || end === null || typeof v.texto !== "string") return null;
  const person = v.persona === null || v.persona === undefined ? null : numero(v.persona);
  return { persona: person, inicio: start, fin: end, texto: v.texto };
}

export function readPhrase(v: unknown): Phrase | null {
  if (!isRecord(v)) return null;
  const id = numero(v.id);
  const start = numero(v.inicio);
  const end = numero(v.fin);
  if (id === null || start === null || end === null || (v.canal !== "yo" && v.canal !== "ellos")) return null;
  const parts = Array.isArray(v.partes) ? v.partes.map(readPart).filter((p): p is Part => p !== null) : [];
  return { id, canal: v.canal, inicio: start, fin: end, partes: parts };
}

export function readTurns(v: unknown): Turn[] {
  if (!Array.isArray(v)) return [];
  const out: Turn[] = [];
  for (const t of v) {
    if (!isRecord(t)) continue;
    const person = numero(t.persona);
    const start = numero(t.inicio);
    const end = numero(t.fin);
    if (person !== null && start !== null && end !== null) out.push({ persona: person, inicio: start, fin: end });
  }
  return out;
}

/** The phrase put in place: one of the same id goes, the new one goes before the first that starts later. */
export function setPhrase(phrases: readonly Phrase[], phrase: Phrase): Phrase[] {
  const without = phrases.filter((f) => f.id !== phrase.id);
  const at = without.findIndex((f) => f.inicio > phrase.inicio);
  if (at < 0) return [...without, phrase];
  return [...without.slice(0, at), phrase, ...without.slice(at)];
}

export interface Levels {
  yo: number;
  ellos: number;
}
export const LEVELS_AT_REST: Levels = { yo: 0, ellos: 0 };

export interface Applied {
  sesion: SesionJunta;
  nivel?: { canal: "yo" | "ellos"; valor: number };
  rest?: boolean;
  /** What follows: a save at "texto_listo", the end's save or update and release at "fin". */
  after?: "guardar" | "fin";
}

/** One event of the engine applied to the record. */
export function applyEvent(s: SesionJunta, event: EngineLine): Applied {
  switch (event.evento) {
    case "estado":
      return typeof event.texto === "string" ? { sesion: { ...s, estado: event.texto } } : { sesion: s };
    case "progreso": {
      const value = numero(event.valor);
      if (typeof event.fase !== "string" || value === null) return { sesion: s };
      return { sesion: { ...s, progreso: { fase: event.fase, valor: value } } };
    }
    case "nivel": {
      const value = numero(event.valor);
      if ((event.canal !== "yo" && event.canal !== "ellos") || value === null) return { sesion: s };
      return { sesion: s, nivel: { canal: event.canal, valor: value } };
    }
    case "frase": {
      const phrase = readPhrase(event);
      return phrase ? { sesion: { ...s, frases: setPhrase(s.frases, phrase) } } : { sesion: s };
    }
    case "voces":
      return { sesion: { ...s, turnos: readTurns(event.turnos), vocesDefinitivas: event.definitiva === true } };
    case "aviso": {
      const text = describeFailure(event.texto);
      return s.avisos.includes(text) ? { sesion: s } : { sesion: { ...s, avisos: [...s.avisos, text] } };
    }
    case "error":
      return { sesion: { ...s, fase: "error", error: describeFailure(event.texto), estado: "" } };
    case "cancelada":
      if (s.textoListo) {
        const notices = s.avisos.includes(CANCELLED_NOTICE) ? s.avisos : [...s.avisos, CANCELLED_NOTICE];
        return { sesion: { ...s, fase: "terminada", estado: "", progreso: null, avisos: notices }, rest: true, after: "fin" };
      }
      return { sesion: { ...s, fase: "cancelada", estado: "" }, rest: true };
    case "texto_listo":
      return { sesion: { ...s, textoListo: true, duracion: numero(event.duracion) ?? s.duracion }, after: "guardar" };
    case "fin":
      return {
        sesion: { ...s, fase: "terminada", duracion: numero(event.duracion) ?? s.duracion, estado: "", progreso: null },
        rest: true,
        after: "fin",
      };
    default:
      return { sesion: s };
  }
}

/** The row saved for a meeting. */
export function meetingRow(s: SesionJunta): Row {
  return {
    project_id: s.projectId,
    title: s.titulo ?? tituloJunta(s.modo, s.fuente, s.inicio),
    mode: s.modo,
    source: s.fuente,
    started_at: new Date(s.inicio).toISOString(),
    duration_s: s.duracion ?? 0,
    participants: savedNames(s.nombres),
    transcript: s.frases,
    speakers: s.turnos,
    metrics: metrics(s),
    local_dir: null,
  };
}

const metrics = (s: SesionJunta) => ({ chat_key: s.id, avisos: s.avisos, motor: ENGINE });

export function savedNames(names: Readonly<Record<string, string>>): Record<string, string> {
  const out: Record<string, string> = {};
  for (const [k, v] of Object.entries(names)) if (v.trim() !== "") out[k] = v.trim();
  return out;
}

// ---- The stores ------------------------------------------------------------

export interface MeetingDependencies {
  calls: AccountCalls;
  /** "Conservar el audio de cada junta en este equipo". */
  keepAudio(): boolean;
}

export class MeetingLevels extends StateStore<Levels> {
  setLevel(channel: "yo" | "ellos", value: number): void {
    this.set({ [channel]: value } as Partial<Levels>);
  }
  rest(): void {
    this.set(LEVELS_AT_REST);
  }
}

export const meetingLevels = new MeetingLevels(LEVELS_AT_REST);

export class CurrentMeeting extends StateStore<{ sesion: SesionJunta | null }> {
  private deps: MeetingDependencies | null = null;
  private stopListening: (() => void) | null = null;
  private released = new Set<string>();

  constructor(private readonly levels: MeetingLevels = meetingLevels) {
    super({ sesion: null });
  }

  /** Given by the frame before anything starts; the events are heard from then on. */
  configure(deps: MeetingDependencies): void {
    this.deps = deps;
    if (this.stopListening) return;
    this.stopListening = deps.calls.listen("juntas-evento", (payload) => this.hear(payload));
  }

  get sesion(): SesionJunta | null {
    return this.state.sesion;
  }

  private get calls(): AccountCalls {
    if (!this.deps) throw failure("MEETINGS_NOT_CONFIGURED", "Juntas sin configurar");
    return this.deps.calls;
  }

  /** One "juntas-evento": only for this meeting, of the account it was started for, while it is current. */
  hear(payload: MeetingEvent): void {
    const s = this.state.sesion;
    if (!s || payload.sesion !== s.id) return;
    const identity = payload.identity;
    if (!sameIdentity(identity, s.identity) || !this.calls.isCurrentIdentity(identity)) return;
    const done = applyEvent(s, payload.evento);
    if (done.nivel) this.levels.setLevel(done.nivel.canal, done.nivel.valor);
    if (done.rest) this.levels.rest();
    if (done.sesion !== s) this.set({ sesion: done.sesion });
    if (done.after === "guardar") void this.save();
    if (done.after === "fin") void this.toFinish();
  }

  async start(projectId: string, file: string | null, user: string | null, title?: string): Promise<void> {
    if (inProgress(this.state.sesion)) throw ALREADY_IN_PROGRESS;
    const calls = this.calls;
    const identity = calls.requireCurrentIdentity();
    const answer = await calls.call("juntas_iniciar", {
      modo: file ? "importar" : "grabar",
      archivo: file,
      guardarAudio: true,
    }, { identity });
    const cleanTitle = title?.trim() ?? "";
    this.levels.rest();
    this.set({
      sesion: {
        id: answer.id,
        identity,
        projectId,
        modo: file ? "archivo" : "vivo",
        fuente: file ? fileName(file) : null,
        carpeta: answer.carpeta,
        inicio: Date.now(),
        fase: file ? "procesando" : "grabando",
        estado: "Preparando…",
        progreso: null,
        frases: [],
        turnos: [],
        vocesDefinitivas: false,
        avisos: [],
        error: null,
        titulo: cleanTitle === "" ? null : cleanTitle,
        duracion: null,
        nombres: file ? {} : { yo: user ?? "" },
        textoListo: false,
        guardada: null,
        guardando: false,
        errorGuardar: null,
      },
    });
  }

  async stop(): Promise<void> {
    const s = this.state.sesion;
    if (!s || s.fase !== "grabando") return;
    this.set({ sesion: { ...s, fase: "procesando", estado: "Terminando la transcripción…" } });
    this.levels.rest();
    await this.calls.call("juntas_detener", { sesion: s.id }, { identity: s.identity });
  }

  async cancel(id?: string): Promise<void> {
    const s = this.state.sesion;
    if (!s || !inProgress(s) || (id !== undefined && id !== s.id)) return;
    await this.calls.call("juntas_cancelar", { sesion: s.id }, { identity: s.identity });
  }

  discard(): void {
    if (inProgress(this.state.sesion)) return;
    this.set({ sesion: null });
  }

  private change(id: string, patch: (s: SesionJunta) => Partial<SesionJunta>): SesionJunta | null {
    const s = this.state.sesion;
    if (!s || s.id !== id) return null;
    const fresh = { ...s, ...patch(s) };
    this.set({ sesion: fresh });
    return fresh;
  }

  /** Saves the meeting's text as a row, once. */
  async save(): Promise<void> {
    const s = this.state.sesion;
    if (!s || s.guardada || s.guardando) return;
    if (!(s.fase === "terminada" || (s.fase === "procesando" && s.textoListo))) return;
    const calls = this.calls;
    if (!calls.isCurrentIdentity(s.identity)) return;
    this.change(s.id, () => ({ guardando: true, errorGuardar: null }));
    let row: Row | null;
    try {
      row = (await createDataLayer(calls, s.identity).juntas.create(meetingRow(s))) as Row | null;
    } catch (err) {
      this.change(s.id, () => ({ guardando: false, errorGuardar: describeFailure(err) }));
      return;
    }
    const now = this.change(s.id, () => ({ guardada: row ?? {}, guardando: false }));
    if (!now) return;
    const before = JSON.stringify(savedNames(s.nombres));
    if (JSON.stringify(savedNames(now.nombres)) !== before) await this.updateNames();
    if (now.fase === "terminada") await this.toFinish();
  }

  /** After "fin": the saved row gets the final text, or the meeting is saved now; then its audio goes. */
  private async toFinish(): Promise<void> {
    const s = this.state.sesion;
    if (!s || s.fase !== "terminada") return;
    if (!s.guardada) {
      if (!s.guardando) await this.save();
      return;
    }
    const id = rowId(s);
    if (id && this.calls.isCurrentIdentity(s.identity)) {
      try {
        await createDataLayer(this.calls, s.identity).juntas.update(id, {
          duration_s: s.duracion ?? 0,
          transcript: s.frases,
          speakers: s.turnos,
          participants: savedNames(s.nombres),
          metrics: metrics(s),
        });
      } catch {
        // The first save holds the text already; the update's loss is the final speakers only.
      }
    }
    await this.releaseAudio();
  }

  /** Unless the user keeps audio: this meeting's audio files go, once, after a good save. */
  private async releaseAudio(): Promise<void> {
    const s = this.state.sesion;
    if (!s || !this.deps || this.deps.keepAudio()) return;
    if (s.fase !== "terminada" || !s.guardada || s.guardando || s.errorGuardar) return;
    if (this.released.has(s.id)) return;
    this.released.add(s.id);
    await deleteMeetingAudio(this.deps.calls, s.identity, s.id, false);
  }

  async rename(key: string, name: string): Promise<void> {
    const s = this.change(this.state.sesion?.id ?? "", (s) => ({ nombres: { ...s.nombres, [key]: name.trim() } }));
    if (s?.guardada) await this.updateNames();
  }

  private async updateNames(): Promise<void> {
    const s = this.state.sesion;
    const id = s ? rowId(s) : null;
    if (!s || !id || !this.calls.isCurrentIdentity(s.identity)) return;
    await createDataLayer(this.calls, s.identity).juntas.update(id, { participants: savedNames(s.nombres) });
  }
}

const rowId = (s: SesionJunta): string | null => (typeof s.guardada?.id === "string" ? s.guardada.id : null);

export const currentMeeting = new CurrentMeeting();

// ---- Voice models -----------------------------------------------------------

export interface MeetingModels {
  estado: VoiceModelsState | null;
  descarga: { bajado: number; total: number } | null;
  error: string | null;
}

export class VoiceModels extends StateStore<MeetingModels> {
  private for: Identity | null = null;
  private stopListening: (() => void) | null = null;

  constructor() {
    super({ estado: null, descarga: null, error: null });
  }

  /** On mounting: emptied for another account, asked again when empty. */
  async load(calls: AccountCalls): Promise<void> {
    const identity = calls.currentIdentity;
    if (!identity) return;
    if (!this.stopListening)
      this.stopListening = calls.listen("juntas-descarga", (p) => {
        if (calls.isCurrentIdentity(p.identity)) this.set({ descarga: { bajado: p.bajado, total: p.total } });
      });
    if (!sameIdentity(this.for, identity)) {
      this.for = identity;
      this.set({ estado: null, descarga: null, error: null });
    }
    if (this.state.estado) return;
    await this.askState(calls, identity);
  }

  private async askState(calls: AccountCalls, identity: Identity): Promise<void> {
    try {
      const state = await calls.call("juntas_modelos_estado", {}, { identity });
      if (sameIdentity(this.for, identity)) this.set({ estado: state });
    } catch (err) {
      if (sameIdentity(this.for, identity)) this.set({ error: describeFailure(err) });
    }
  }

  async download(calls: AccountCalls): Promise<void> {
    const identity = calls.currentIdentity;
    if (!identity) return;
    this.set({ descarga: { bajado: 0, total: this.state.estado?.bytesFaltantes ?? 0 }, error: null });
    try {
      await calls.call("juntas_modelos_descargar", {}, { identity });
    } catch (err) {
      if (calls.isCurrentIdentity(identity)) this.set({ error: describeFailure(err) });
    }
    this.set({ descarga: null });
    await this.askState(calls, identity);
  }
}

export const voiceModels = new VoiceModels();
