/** `SesionJunta`:
 * The one meeting started in this window: its record, fed by the engine's
 * "juntas-evento" events; its saving as a `savrun_juntas` row; and the
 * release of its audio on this machine once the text is safe. Beside it,
 * the live levels and the voice models' state. Module-level stores that
 * screens and the banner subscribe to.
 */
import { describeFailure, failure } from "../base/errors";
import { readIdentity, sameIdentity, type Identity } from "../base/identity";
import { StateStore } from "../base/stateStore";
import { isRecord } from "../base/values";
import { createDataLayer } from "../data/dataLayer";
import type { Row } from "../data/rows";
import type { AccountCalls } from "../ipc/accountCalls";
import type { VoiceModelsState } from "../ipc/commands";
import { deleteMeetingAudio } from "../session/meetingAudio";
import { MOTOR, nombreArchivo, tituloJunta, type Frase, type Parte, type Turno } from "./formats";

export type Fase = "grabando" | "procesando" | "terminada" | "cancelada" | "error";

export interface SesionJunta {
  id: string;
  identity: Identity;
  projectId: string;
  modo: "vivo" | "archivo";
  fuente: string | null;
  carpeta: string;
  inicio: number;
  fase: Fase;
  estado: string;
  progreso: { fase: string; valor: number } | null;
  frases: Frase[];
  turnos: Turno[];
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

export const AVISO_CANCELADA = "Cancelaste el afinado de voces: la junta quedó con la separación provisional.";
export const YA_EN_CURSO = "Ya hay una junta en curso";

export const enCurso = (s: SesionJunta | null | undefined): boolean =>
  !!s && (s.fase === "grabando" || s.fase === "procesando");

// ---- Reading the engine's values ---------------------------------------------

const numero = (v: unknown): number | null => (typeof v === "number" && Number.isFinite(v) ? v : null);

function leerParte(v: unknown): Parte | null {
  if (!isRecord(v)) return null;
  const inicio = numero(v.inicio);
  const fin = numero(v.fin);
  if (inicio === null || fin === null || typeof v.texto !== "string") return null;
  const persona = v.persona === null || v.persona === undefined ? null : numero(v.persona);
  return { persona, inicio, fin, texto: v.texto };
}

export function leerFrase(v: unknown): Frase | null {
  if (!isRecord(v)) return null;
  const id = numero(v.id);
  const inicio = numero(v.inicio);
  const fin = numero(v.fin);
  if (id === null || inicio === null || fin === null || (v.canal !== "yo" && v.canal !== "ellos")) return null;
  const partes = Array.isArray(v.partes) ? v.partes.map(leerParte).filter((p): p is Parte => p !== null) : [];
  return { id, canal: v.canal, inicio, fin, partes };
}

export function leerTurnos(v: unknown): Turno[] {
  if (!Array.isArray(v)) return [];
  const out: Turno[] = [];
  for (const t of v) {
    if (!isRecord(t)) continue;
    const persona = numero(t.persona);
    const inicio = numero(t.inicio);
    const fin = numero(t.fin);
    if (persona !== null && inicio !== null && fin !== null) out.push({ persona, inicio, fin });
  }
  return out;
}

/** The phrase put in place: one of the same id goes, the new one goes before the first that starts later. */
export function ponerFrase(frases: readonly Frase[], frase: Frase): Frase[] {
  const sin = frases.filter((f) => f.id !== frase.id);
  const at = sin.findIndex((f) => f.inicio > frase.inicio);
  if (at < 0) return [...sin, frase];
  return [...sin.slice(0, at), frase, ...sin.slice(at)];
}

export interface Niveles {
  yo: number;
  ellos: number;
}
export const NIVELES_EN_REPOSO: Niveles = { yo: 0, ellos: 0 };

export interface Aplicado {
  sesion: SesionJunta;
  nivel?: { canal: "yo" | "ellos"; valor: number };
  reposo?: boolean;
  /** What follows: a save at "texto_listo", the end's save or update and release at "fin". */
  despues?: "guardar" | "fin";
}

/** One event of the engine applied to the record. */
export function aplicarEvento(s: SesionJunta, evento: unknown): Aplicado {
  if (!isRecord(evento) || typeof evento.evento !== "string") return { sesion: s };
  switch (evento.evento) {
    case "estado":
      return typeof evento.texto === "string" ? { sesion: { ...s, estado: evento.texto } } : { sesion: s };
    case "progreso": {
      const valor = numero(evento.valor);
      if (typeof evento.fase !== "string" || valor === null) return { sesion: s };
      return { sesion: { ...s, progreso: { fase: evento.fase, valor } } };
    }
    case "nivel": {
      const valor = numero(evento.valor);
      if ((evento.canal !== "yo" && evento.canal !== "ellos") || valor === null) return { sesion: s };
      return { sesion: s, nivel: { canal: evento.canal, valor } };
    }
    case "frase": {
      const frase = leerFrase(evento);
      return frase ? { sesion: { ...s, frases: ponerFrase(s.frases, frase) } } : { sesion: s };
    }
    case "voces":
      return { sesion: { ...s, turnos: leerTurnos(evento.turnos), vocesDefinitivas: evento.definitiva === true } };
    case "aviso": {
      const texto = describeFailure(evento.texto);
      return s.avisos.includes(texto) ? { sesion: s } : { sesion: { ...s, avisos: [...s.avisos, texto] } };
    }
    case "error":
      return { sesion: { ...s, fase: "error", error: describeFailure(evento.texto), estado: "" } };
    case "cancelada":
      if (s.textoListo) {
        const avisos = s.avisos.includes(AVISO_CANCELADA) ? s.avisos : [...s.avisos, AVISO_CANCELADA];
        return { sesion: { ...s, fase: "terminada", estado: "", progreso: null, avisos }, reposo: true, despues: "fin" };
      }
      return { sesion: { ...s, fase: "cancelada", estado: "" }, reposo: true };
    case "texto_listo":
      return { sesion: { ...s, textoListo: true, duracion: numero(evento.duracion) ?? s.duracion }, despues: "guardar" };
    case "fin":
      return {
        sesion: { ...s, fase: "terminada", duracion: numero(evento.duracion) ?? s.duracion, estado: "", progreso: null },
        reposo: true,
        despues: "fin",
      };
    default:
      return { sesion: s };
  }
}

/** The row saved for a meeting. */
export function filaDeJunta(s: SesionJunta): Row {
  return {
    project_id: s.projectId,
    title: s.titulo ?? tituloJunta(s.modo, s.fuente, s.inicio),
    mode: s.modo,
    source: s.fuente,
    started_at: new Date(s.inicio).toISOString(),
    duration_s: s.duracion ?? 0,
    participants: nombresGuardados(s.nombres),
    transcript: s.frases,
    speakers: s.turnos,
    metrics: metricas(s),
    local_dir: null,
  };
}

const metricas = (s: SesionJunta) => ({ chat_key: s.id, avisos: s.avisos, motor: MOTOR });

export function nombresGuardados(nombres: Readonly<Record<string, string>>): Record<string, string> {
  const out: Record<string, string> = {};
  for (const [k, v] of Object.entries(nombres)) if (v.trim() !== "") out[k] = v.trim();
  return out;
}

// ---- The stores ------------------------------------------------------------

export interface DependenciasJunta {
  calls: AccountCalls;
  /** "Conservar el audio de cada junta en este equipo". */
  conservarAudio(): boolean;
}

export class NivelesJunta extends StateStore<Niveles> {
  poner(canal: "yo" | "ellos", valor: number): void {
    this.set({ [canal]: valor } as Partial<Niveles>);
  }
  reposo(): void {
    this.set(NIVELES_EN_REPOSO);
  }
}

export const nivelesJunta = new NivelesJunta(NIVELES_EN_REPOSO);

export class JuntaActual extends StateStore<{ sesion: SesionJunta | null }> {
  private deps: DependenciasJunta | null = null;
  private dejarDeOir: (() => void) | null = null;
  private liberada = new Set<string>();

  constructor(private readonly niveles: NivelesJunta = nivelesJunta) {
    super({ sesion: null });
  }

  /** Given by the frame before anything starts; the events are heard from then on. */
  configurar(deps: DependenciasJunta): void {
    this.deps = deps;
    if (this.dejarDeOir) return;
    this.dejarDeOir = deps.calls.ipc.listen("juntas-evento", (payload) => this.oir(payload));
  }

  get sesion(): SesionJunta | null {
    return this.state.sesion;
  }

  private get llamadas(): AccountCalls {
    if (!this.deps) throw failure("MEETINGS_NOT_CONFIGURED", "Juntas sin configurar");
    return this.deps.calls;
  }

  /** One "juntas-evento": only for this meeting, of the account it was started for, while it is current. */
  oir(payload: unknown): void {
    const s = this.state.sesion;
    if (!s || !isRecord(payload) || payload.sesion !== s.id) return;
    const identity = readIdentity(payload.identity);
    if (!sameIdentity(identity, s.identity) || !this.llamadas.isCurrentIdentity(identity)) return;
    const hecho = aplicarEvento(s, payload.evento);
    if (hecho.nivel) this.niveles.poner(hecho.nivel.canal, hecho.nivel.valor);
    if (hecho.reposo) this.niveles.reposo();
    if (hecho.sesion !== s) this.set({ sesion: hecho.sesion });
    if (hecho.despues === "guardar") void this.guardar();
    if (hecho.despues === "fin") void this.alTerminar();
  }

  async iniciar(projectId: string, archivo: string | null, usuario: string | null, titulo?: string): Promise<void> {
    if (enCurso(this.state.sesion)) throw YA_EN_CURSO;
    const calls = this.llamadas;
    const identity = calls.requireCurrentIdentity();
    const answer = await calls.call("juntas_iniciar", {
      modo: archivo ? "importar" : "grabar",
      archivo,
      guardarAudio: true,
    }, { identity });
    const tituloLimpio = titulo?.trim() ?? "";
    this.niveles.reposo();
    this.set({
      sesion: {
        id: answer.id,
        identity,
        projectId,
        modo: archivo ? "archivo" : "vivo",
        fuente: archivo ? nombreArchivo(archivo) : null,
        carpeta: answer.carpeta,
        inicio: Date.now(),
        fase: archivo ? "procesando" : "grabando",
        estado: "Preparando…",
        progreso: null,
        frases: [],
        turnos: [],
        vocesDefinitivas: false,
        avisos: [],
        error: null,
        titulo: tituloLimpio === "" ? null : tituloLimpio,
        duracion: null,
        nombres: archivo ? {} : { yo: usuario ?? "" },
        textoListo: false,
        guardada: null,
        guardando: false,
        errorGuardar: null,
      },
    });
  }

  async detener(): Promise<void> {
    const s = this.state.sesion;
    if (!s || s.fase !== "grabando") return;
    this.set({ sesion: { ...s, fase: "procesando", estado: "Terminando la transcripción…" } });
    this.niveles.reposo();
    await this.llamadas.call("juntas_detener", { sesion: s.id }, { identity: s.identity });
  }

  async cancelar(id?: string): Promise<void> {
    const s = this.state.sesion;
    if (!s || !enCurso(s) || (id !== undefined && id !== s.id)) return;
    await this.llamadas.call("juntas_cancelar", { sesion: s.id }, { identity: s.identity });
  }

  descartar(): void {
    if (enCurso(this.state.sesion)) return;
    this.set({ sesion: null });
  }

  private cambiar(id: string, patch: (s: SesionJunta) => Partial<SesionJunta>): SesionJunta | null {
    const s = this.state.sesion;
    if (!s || s.id !== id) return null;
    const nueva = { ...s, ...patch(s) };
    this.set({ sesion: nueva });
    return nueva;
  }

  /** Saves the meeting's text as a row, once. */
  async guardar(): Promise<void> {
    const s = this.state.sesion;
    if (!s || s.guardada || s.guardando) return;
    if (!(s.fase === "terminada" || (s.fase === "procesando" && s.textoListo))) return;
    const calls = this.llamadas;
    if (!calls.isCurrentIdentity(s.identity)) return;
    this.cambiar(s.id, () => ({ guardando: true, errorGuardar: null }));
    let fila: Row | null;
    try {
      fila = (await createDataLayer(calls, s.identity).juntas.create(filaDeJunta(s))) as Row | null;
    } catch (err) {
      this.cambiar(s.id, () => ({ guardando: false, errorGuardar: describeFailure(err) }));
      return;
    }
    const ahora = this.cambiar(s.id, () => ({ guardada: fila ?? {}, guardando: false }));
    if (!ahora) return;
    const antes = JSON.stringify(nombresGuardados(s.nombres));
    if (JSON.stringify(nombresGuardados(ahora.nombres)) !== antes) await this.actualizarNombres();
    if (ahora.fase === "terminada") await this.alTerminar();
  }

  /** After "fin": the saved row gets the final text, or the meeting is saved now; then its audio goes. */
  private async alTerminar(): Promise<void> {
    const s = this.state.sesion;
    if (!s || s.fase !== "terminada") return;
    if (!s.guardada) {
      if (!s.guardando) await this.guardar();
      return;
    }
    const id = filaId(s);
    if (id && this.llamadas.isCurrentIdentity(s.identity)) {
      try {
        await createDataLayer(this.llamadas, s.identity).juntas.update(id, {
          duration_s: s.duracion ?? 0,
          transcript: s.frases,
          speakers: s.turnos,
          participants: nombresGuardados(s.nombres),
          metrics: metricas(s),
        });
      } catch {
        // The first save holds the text already; the update's loss is the final speakers only.
      }
    }
    await this.liberarAudio();
  }

  /** Unless the user keeps audio: this meeting's audio files go, once, after a good save. */
  private async liberarAudio(): Promise<void> {
    const s = this.state.sesion;
    if (!s || !this.deps || this.deps.conservarAudio()) return;
    if (s.fase !== "terminada" || !s.guardada || s.guardando || s.errorGuardar) return;
    if (this.liberada.has(s.id)) return;
    this.liberada.add(s.id);
    await deleteMeetingAudio(this.deps.calls, s.identity, s.id, false);
  }

  async renombrar(clave: string, nombre: string): Promise<void> {
    const s = this.cambiar(this.state.sesion?.id ?? "", (s) => ({ nombres: { ...s.nombres, [clave]: nombre.trim() } }));
    if (s?.guardada) await this.actualizarNombres();
  }

  private async actualizarNombres(): Promise<void> {
    const s = this.state.sesion;
    const id = s ? filaId(s) : null;
    if (!s || !id || !this.llamadas.isCurrentIdentity(s.identity)) return;
    await createDataLayer(this.llamadas, s.identity).juntas.update(id, { participants: nombresGuardados(s.nombres) });
  }
}

const filaId = (s: SesionJunta): string | null => (typeof s.guardada?.id === "string" ? s.guardada.id : null);

export const juntaActual = new JuntaActual();

// ---- Voice models -----------------------------------------------------------

export interface ModelosJunta {
  estado: VoiceModelsState | null;
  descarga: { bajado: number; total: number } | null;
  error: string | null;
}

export class ModelosDeVoz extends StateStore<ModelosJunta> {
  private para: Identity | null = null;
  private dejarDeOir: (() => void) | null = null;

  constructor() {
    super({ estado: null, descarga: null, error: null });
  }

  /** On mounting: emptied for another account, asked again when empty. */
  async cargar(calls: AccountCalls): Promise<void> {
    const identity = calls.currentIdentity;
    if (!identity) return;
    if (!this.dejarDeOir)
      this.dejarDeOir = calls.ipc.listen("juntas-descarga", (p) => {
        if (!isRecord(p) || !calls.isCurrentIdentity(readIdentity(p.identity))) return;
        const bajado = numero(p.bajado);
        const total = numero(p.total);
        if (bajado !== null && total !== null) this.set({ descarga: { bajado, total } });
      });
    if (!sameIdentity(this.para, identity)) {
      this.para = identity;
      this.set({ estado: null, descarga: null, error: null });
    }
    if (this.state.estado) return;
    await this.pedirEstado(calls, identity);
  }

  private async pedirEstado(calls: AccountCalls, identity: Identity): Promise<void> {
    try {
      const estado = await calls.call("juntas_modelos_estado", {}, { identity });
      if (sameIdentity(this.para, identity)) this.set({ estado });
    } catch (err) {
      if (sameIdentity(this.para, identity)) this.set({ error: describeFailure(err) });
    }
  }

  async descargar(calls: AccountCalls): Promise<void> {
    const identity = calls.currentIdentity;
    if (!identity) return;
    this.set({ descarga: { bajado: 0, total: this.state.estado?.bytesFaltantes ?? 0 }, error: null });
    try {
      await calls.call("juntas_modelos_descargar", {}, { identity });
    } catch (err) {
      if (calls.isCurrentIdentity(identity)) this.set({ error: describeFailure(err) });
    }
    this.set({ descarga: null });
    await this.pedirEstado(calls, identity);
  }
}

export const modelosDeVoz = new ModelosDeVoz();
