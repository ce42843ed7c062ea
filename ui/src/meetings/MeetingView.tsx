/**
 * The screens of one meeting: live (levels, silence warning, live text),
 * processing (four stages), and finished or saved (transcript tools and the
 * side tabs). The meeting of this window comes from its store; a saved one
 * from its row.
 */
import { useEffect, useMemo, useState, useSyncExternalStore } from "react";
import { plural } from "../base/format";
import { useFrameHost } from "../base/frameHost";
import { createDataLayer } from "../data/dataLayer";
import type { Row } from "../data/rows";
import { describeFailure } from "../base/errors";
import type { Identity } from "../base/identity";
import type { AnfitrionDeJuntas } from "./hostTypes";
import type { JuntaAbierta } from "./meetingStates";
import { chatDeJunta } from "./meetingChat";
import { claveJunta } from "./thread";
import { BotonResumen, PanelChat, PanelResumen } from "./MeetingPanels";
import {
  copiarTranscripcion,
  duracion,
  etiquetaFecha,
  horaMinuto,
  lineas as hacerLineas,
  numerarPersonas,
  palabraNivel,
  reloj,
  tituloJunta,
  type Frase,
  type Linea,
  type Turno,
} from "./formats";
import { juntaActual, leerFrase, leerTurnos, nivelesJunta, type SesionJunta } from "./meetingSession";
import { Transcripcion } from "./Transcript";
import { pendientesDe, type PendientesJunta } from "./pendingItemsState";
import { anfitrionPendientes, PanelPendientes } from "./PendingItemsPanel";

/** Seconds of silence from "Ellos" before the warning; longer once they spoke. */
export const SILENCIO_SIN_VOZ = 40;
export const SILENCIO_CON_VOZ = 180;

export function avisoDeSilencio(segundos: number, ellosHablo: boolean): boolean {
  return segundos >= (ellosHablo ? SILENCIO_CON_VOZ : SILENCIO_SIN_VOZ);
}

/** Draws the component again every second, for the clocks it shows. */
function useCadaSegundo(): void {
  const [, setAhora] = useState(Date.now());
  useEffect(() => {
    const t = setInterval(() => setAhora(Date.now()), 1000);
    return () => clearInterval(t);
  }, []);
}

function Medidor({ titulo, detalle, nivel }: { titulo: string; detalle: string; nivel: number }) {
  return (
    <div className="juntas-medidor">
      <span className="juntas-medidor-titulo">{titulo}</span>
      <span className="juntas-medidor-detalle">{detalle}</span>
      <span className="juntas-barra" role="meter" aria-valuenow={Math.min(1, nivel)} aria-valuemin={0} aria-valuemax={1} aria-label={titulo}>
        <span style={{ width: `${Math.min(1, nivel) * 100}%` }} />
      </span>
      <span className="juntas-palabra">{palabraNivel(nivel)}</span>
    </div>
  );
}

function Avisos({ s }: { s: SesionJunta }) {
  return (
    <>
      {s.avisos.map((a) => (
        <p key={a} className="juntas-aviso">⚠︎ {a}</p>
      ))}
      {s.error ? <p className="juntas-error">{s.error}</p> : null}
    </>
  );
}

export function PantallaEnVivo({ s, host }: { s: SesionJunta; host: AnfitrionDeJuntas }) {
  const frame = useFrameHost();
  const niveles = useSyncExternalStore(nivelesJunta.subscribe, nivelesJunta.getSnapshot);
  useCadaSegundo();
  // Counted from the last time "Ellos" was heard.
  const [oidoEn, setOidoEn] = useState(Date.now());
  useEffect(() => {
    if (palabraNivel(niveles.ellos) !== "silencio") setOidoEn(Date.now());
  }, [niveles.ellos]);
  const silencio = Math.floor((Date.now() - oidoEn) / 1000);
  const ellosHablo = s.frases.some((f) => f.canal === "ellos");
  const lineas = useMemo(() => hacerLineas(s.frases, s.turnos, s.nombres, host.usuario), [s.frases, s.turnos, s.nombres, host.usuario]);
  return (
    <div className="juntas-vivo">
      <header className="juntas-cabeza">
        <span className="juntas-grabando">Grabando</span>
        <span className="juntas-reloj">{reloj((Date.now() - s.inicio) / 1000)}</span>
        <h2>{s.titulo ?? tituloJunta(s.modo, s.fuente, s.inicio)}</h2>
        <button type="button" onClick={() => void frame.guardAction(() => juntaActual.detener())}>Detener</button>
      </header>
      <div className="juntas-medidores">
        <Medidor titulo="Yo" detalle="Micrófono" nivel={niveles.yo} />
        <Medidor titulo="Ellos" detalle="Audio del equipo" nivel={niveles.ellos} />
      </div>
      {avisoDeSilencio(silencio, ellosHablo) ? (
        <div className="juntas-aviso" role="alert">
          <strong>No llega audio de «Ellos»</strong>
          <p>
            Lleva {silencio} segundos en silencio. Revisa que la junta esté sonando en este equipo y que el volumen no esté en cero. Lo que digas tú sí se está grabando.
          </p>
        </div>
      ) : null}
      <Avisos s={s} />
      <p className="juntas-nota">Usa audífonos para que tu micrófono no repita a los demás. El audio se queda en tu equipo.</p>
      <h3>Transcripción en vivo · {s.frases.length} {plural(s.frases.length, "frase", "frases")}</h3>
      {lineas.length === 0 ? (
        <p className="juntas-vacia">Esperando que alguien hable…</p>
      ) : (
        <Transcripcion lineas={lineas} frases={s.frases} turnos={s.turnos} seguirAlFinal />
      )}
    </div>
  );
}

type EstadoEtapa = "Pendiente" | "En curso" | "Listo" | "Con error";

export interface Etapa {
  titulo: string;
  estado: EstadoEtapa;
  detalle: string;
}

/** The four stages of a meeting being processed. */
export function etapas(s: SesionJunta): Etapa[] {
  const leyendo = s.modo === "archivo" && !s.textoListo && s.progreso?.fase === "leer";
  const ultima = s.frases.length > 0 ? Math.max(...s.frases.map((f) => f.fin)) : null;
  const dur = s.duracion ?? ultima;
  const preparando: Etapa = leyendo
    ? { titulo: "Preparando tu junta", estado: "En curso", detalle: "Leyendo el archivo" }
    : { titulo: "Preparando tu junta", estado: "Listo", detalle: dur === null ? "Leyendo la grabación" : `Junta de ${duracion(dur)}` };
  const porciento =
    s.progreso?.fase === "transcribir" ? ` · ${Math.round(Math.min(1, Math.max(0, s.progreso.valor)) * 100)} %` : "";
  const transcribiendo: Etapa = s.textoListo
    ? { titulo: "Terminando la transcripción", estado: "Listo", detalle: "El texto completo ya está listo para leer." }
    : { titulo: "Terminando la transcripción", estado: "En curso", detalle: `Transcribiendo${porciento}` };
  const guardado: Etapa = s.guardada
    ? { titulo: "Texto guardado en la nube de Savrun", estado: "Listo", detalle: "Solo se guarda el texto; el audio no sale de tu equipo." }
    : s.errorGuardar
      ? { titulo: "Guardando el texto en la nube de Savrun", estado: "Con error", detalle: "No se pudo guardar. El texto sigue en tu equipo; puedes reintentar abajo." }
      : { titulo: "Guardando el texto en la nube de Savrun", estado: s.guardando ? "En curso" : "Pendiente", detalle: "" };
  const larga = (s.duracion ?? 0) >= 7200;
  const afinando: Etapa = s.textoListo
    ? {
        titulo: "Afinando la separación de voces",
        estado: "En curso",
        detalle: larga
          ? "Puede tardar bastante más en una junta tan larga. Puedes salir; sigue en segundo plano."
          : "Puede tardar varios minutos, según la duración y tu equipo. Puedes salir; sigue en segundo plano.",
      }
    : { titulo: "Afinando la separación de voces", estado: "Pendiente", detalle: "Empieza cuando el texto esté completo." };
  return [preparando, transcribiendo, guardado, afinando];
}

function Cabecera({ inicio, dur, modo }: { inicio: number | string; dur: number | null; modo: string }) {
  return (
    <p className="juntas-datos">
      {etiquetaFecha(inicio)} · {horaMinuto(inicio)} · {duracion(dur)} · {modo === "vivo" ? "En vivo" : "Archivo"}
    </p>
  );
}

export function PantallaProcesando({ s, host }: { s: SesionJunta; host: AnfitrionDeJuntas }) {
  const frame = useFrameHost();
  const lineas = useMemo(() => hacerLineas(s.frases, s.turnos, s.nombres, host.usuario), [s.frases, s.turnos, s.nombres, host.usuario]);
  const cancelar = async () => {
    const ok = await frame.confirmAction(
      s.textoListo
        ? {
            title: "¿Dejar de afinar las voces?",
            message: "El texto ya está completo y se conserva; la junta se queda con la separación de voces provisional.",
            confirmLabel: "Dejar de afinar",
          }
        : { title: "¿Cortar la junta?", message: "Lo que ya se transcribió no se guarda en el proyecto.", confirmLabel: "Cortar junta", danger: true },
    );
    if (!ok) return;
    await frame.guardAction(() => {
      host.calls.assertIdentity(s.identity);
      return juntaActual.cancelar(s.id);
    });
  };
  const titulo = (typeof s.guardada?.title === "string" ? s.guardada.title : null) ?? s.titulo ?? tituloJunta(s.modo, s.fuente, s.inicio);
  // Shown, and waiting for the final transcript, while the meeting is processed.
  const trabajo = useTrabajoDeSesion(s, host, titulo, lineas);
  return (
    <div className="juntas-procesando">
      <header className="juntas-cabeza">
        <Cabecera inicio={s.inicio} dur={s.duracion ?? (lineas.length ? lineas[lineas.length - 1]!.fin : null)} modo={s.modo} />
        <h2>{titulo}</h2>
        {trabajo ? <BotonResumen {...trabajo} abrir={() => undefined} /> : null}
        <button type="button" onClick={() => void cancelar()}>Cancelar</button>
      </header>
      <ol className="juntas-etapas">
        {etapas(s).map((e) => (
          <li key={e.titulo} data-estado={e.estado}>
            <strong>{e.titulo}</strong> <span className="juntas-etapa-estado">{e.estado}</span>
            {e.detalle ? <p>{e.detalle}</p> : null}
          </li>
        ))}
      </ol>
      <div className="juntas-mientras">
        <p>Mientras tanto puedes</p>
        <ul>
          <li>Leer la transcripción de abajo.</li>
          <li>Salir a otra pantalla: verás un aviso arriba mientras siga procesando.</li>
          <li>Seguir usando Savrun. Para grabar otra junta, espera a que termine esta.</li>
        </ul>
      </div>
      {s.errorGuardar ? (
        <div className="juntas-error">
          <strong>La junta no se pudo guardar en la nube</strong>
          <p>{s.errorGuardar}. El texto sigue en tu equipo ({s.carpeta}).</p>
          <button type="button" onClick={() => void juntaActual.guardar()}>Reintentar</button>
        </div>
      ) : null}
      <Avisos s={s} />
      <p className="juntas-nota">
        {lineas.length > 0 ? "Ya puedes leerla. Los nombres de las personas pueden cambiar cuando termine." : "La transcripción aparece aquí en cuanto haya texto."}
      </p>
      {lineas.length > 0 ? <Transcripcion lineas={lineas} frases={s.frases} turnos={s.turnos} /> : null}
    </div>
  );
}

type Pestana = "Chat" | "Personas" | "Resumen" | "Pendientes" | "Decisiones" | "Copiloto";

/** A finished meeting's agent work: its account and the meeting as the chat and summary see it. */
interface TrabajoDeJunta {
  host: AnfitrionDeJuntas;
  identity: Identity;
  junta: JuntaAbierta;
  /** The meeting's pending list: the summary hands it what it brought, the "Pendientes" tab shows it. */
  pendientes: PendientesJunta;
}

function useTrabajo(host: AnfitrionDeJuntas, identity: Identity | null, junta: JuntaAbierta | null): TrabajoDeJunta | null {
  return useMemo(
    () => (identity && junta && host.corridas ? { host, identity, junta, pendientes: pendientesDe(anfitrionPendientes(host, identity, junta)) } : null),
    [host, identity, junta],
  );
}

function Personas(props: {
  frases: readonly Frase[];
  turnos: readonly Turno[];
  nombres: Record<string, string>;
  vivo: boolean;
  /** The transcript's lines, as the transcript beside draws them. */
  lineas: readonly Linea[];
  renombrar: (clave: string, nombre: string) => void;
}) {
  const { lineas } = props;
  const numeros = numerarPersonas(props.frases, props.turnos);
  const filas: Array<{ clave: string; marcador: string; nombre: string }> = [];
  if (props.vivo || props.frases.some((f) => f.canal === "yo")) filas.push({ clave: "yo", marcador: "Yo", nombre: props.nombres.yo ?? "" });
  for (const [persona, n] of [...numeros.entries()].sort((a, b) => a[1] - b[1]))
    filas.push({ clave: String(persona), marcador: `Persona ${n}`, nombre: props.nombres[String(persona)] ?? "" });
  return (
    <div className="juntas-personas">
      {filas.length === 0 ? <p>Las personas aparecen al separar las voces.</p> : null}
      {filas.map((f) => {
        const suyas = lineas.filter((l) => (f.clave === "yo" ? l.canal === "yo" : l.canal !== "yo" && String(l.persona) === f.clave));
        const tiempo = suyas.reduce((t, l) => t + Math.max(0, l.fin - l.inicio), 0);
        return (
          <div key={f.clave} className="juntas-persona">
            <input
              aria-label={`Nombre de ${f.marcador}`}
              placeholder={f.marcador}
              defaultValue={f.nombre}
              onBlur={(e) => {
                if (e.target.value.trim() !== f.nombre.trim()) props.renombrar(f.clave, e.target.value);
              }}
            />
            <span>{suyas.length} {plural(suyas.length, "frase", "frases")}</span>
            <span>{duracion(tiempo)} hablando</span>
          </div>
        );
      })}
      <p className="juntas-nota">
        {props.vivo
          ? "Las voces de «Ellos» aparecen aquí conforme hablan. "
          : "En una grabación todas las voces vienen mezcladas: búscate entre las personas y ponte tu nombre. "}
        Toca un nombre para renombrarlo en toda la junta.
      </p>
    </div>
  );
}

function Lateral({
  pestana,
  setPestana,
  trabajo,
  ...props
}: Parameters<typeof Personas>[0] & { pestana: Pestana; setPestana: (p: Pestana) => void; trabajo: TrabajoDeJunta | null }) {
  const placeholders: Partial<Record<Pestana, string>> = {
    Decisiones: "Registrará lo que se decidió en la junta y lo llevará a las decisiones del proyecto.",
    Copiloto: "Te sugerirá preguntas y pendientes mientras la junta sigue.",
  };
  const [mas, setMas] = useState(false);
  return (
    <aside className="juntas-lateral">
      <div className="segmented juntas-pestanas" role="tablist" aria-label="Paneles de la junta">
        {(["Chat", "Personas", "Resumen", "Pendientes"] as Pestana[]).map((p) => (
          <button key={p} type="button" role="tab" className="segmented-item" aria-selected={pestana === p} onClick={() => setPestana(p)}>
            {p}
          </button>
        ))}
        <span className="juntas-mas">
          <button type="button" className="segmented-item" aria-expanded={mas} onClick={() => setMas(!mas)}>
            Más
          </button>
          {mas ? (
            <span className="card juntas-mas-menu">
              {(["Decisiones", "Copiloto"] as Pestana[]).map((p) => (
                <button
                  key={p}
                  type="button"
                  className="btn btn-ghost btn-small"
                  onClick={() => {
                    setMas(false);
                    setPestana(p);
                  }}
                >
                  {p} <span className="juntas-tag">Próximamente</span>
                </button>
              ))}
            </span>
          ) : null}
        </span>
      </div>
      {pestana === "Personas" ? <Personas {...props} /> : null}
      {placeholders[pestana] ? (
        <div className="placeholder">
          <p>{placeholders[pestana]}</p>
          <button type="button" className="btn btn-small" onClick={() => setPestana("Chat")}>‹ Chat</button>
        </div>
      ) : null}
      {pestana === "Chat" && trabajo ? <PanelChat host={trabajo.host} identity={trabajo.identity} junta={trabajo.junta} /> : null}
      {pestana === "Resumen" && trabajo ? (
        <PanelResumen host={trabajo.host} identity={trabajo.identity} junta={trabajo.junta} pendientes={trabajo.pendientes} />
      ) : null}
      {pestana === "Pendientes" && trabajo ? <PanelPendientes host={trabajo.host} junta={trabajo.junta} identity={trabajo.identity} estado={trabajo.pendientes} /> : null}
      {(pestana === "Chat" || pestana === "Resumen" || pestana === "Pendientes") && !trabajo ? (
        <div className="placeholder">
          <p className="placeholder-tag">Próximamente</p>
        </div>
      ) : null}
    </aside>
  );
}

function BotonCopiar({ texto }: { texto: string }) {
  const [hecho, setHecho] = useState(false);
  return (
    <button
      type="button"
      onClick={() =>
        void navigator.clipboard.writeText(texto).then(() => {
          setHecho(true);
          setTimeout(() => setHecho(false), 1500);
        }, () => undefined)
      }
    >
      {hecho ? "Copiada" : "Copiar"}
    </button>
  );
}

/** "Citar en el chat": the lines join the chat's citations and the chat tab opens. */
function citarCon(trabajo: TrabajoDeJunta | null, setPestana: (p: Pestana) => void): ((lineas: Linea[]) => void) | undefined {
  if (!trabajo) return undefined;
  return (lineas) => {
    chatDeJunta(trabajo.identity, trabajo.junta).citar(lineas);
    setPestana("Chat");
  };
}

/** The window's own meeting as its chat and summary see it: final once it ended. */
function useTrabajoDeSesion(s: SesionJunta, host: AnfitrionDeJuntas, titulo: string, lineas: Linea[]): TrabajoDeJunta | null {
  const proyectoNombre = host.nombreProyecto(s.projectId) ?? "";
  const junta = useMemo<JuntaAbierta>(
    () => ({
      proyectoId: s.projectId,
      proyectoNombre,
      clave: s.id,
      titulo,
      final: s.fase === "terminada",
      lineas,
      inicio: s.inicio,
      duracion: s.duracion ?? lineas.at(-1)?.fin ?? 0,
    }),
    [s.projectId, proyectoNombre, s.id, titulo, s.fase, lineas, s.inicio, s.duracion],
  );
  return useTrabajo(host, s.identity, junta);
}

/** A saved meeting as its chat and summary see it: its transcript is final. */
function juntaDeFila(fila: Row, lineas: Linea[], host: AnfitrionDeJuntas): JuntaAbierta {
  const modo = fila.mode === "vivo" ? "vivo" : "archivo";
  const metrics = fila.metrics && typeof fila.metrics === "object" ? (fila.metrics as Row) : {};
  const proyectoId = String(fila.project_id ?? "");
  const inicio = Date.parse(String(fila.started_at));
  return {
    proyectoId,
    proyectoNombre: host.nombreProyecto(proyectoId) ?? "",
    clave: claveJunta({ id: String(fila.id), chat_key: typeof metrics.chat_key === "string" ? metrics.chat_key : null }),
    titulo: typeof fila.title === "string" && fila.title ? fila.title : tituloJunta(modo, fila.source as string | null, String(fila.started_at)),
    final: true,
    lineas,
    inicio: Number.isFinite(inicio) ? inicio : 0,
    duracion: typeof fila.duration_s === "number" ? fila.duration_s : (lineas.at(-1)?.fin ?? 0),
  };
}

/** The window's own meeting once it ended, failed or was cancelled. */
export function VistaDeSesion({ s, host, volver }: { s: SesionJunta; host: AnfitrionDeJuntas; volver: () => void }) {
  const lineas = useMemo(() => hacerLineas(s.frases, s.turnos, s.nombres, host.usuario), [s.frases, s.turnos, s.nombres, host.usuario]);
  const titulo = (typeof s.guardada?.title === "string" ? s.guardada.title : null) ?? s.titulo ?? tituloJunta(s.modo, s.fuente, s.inicio);
  const trabajo = useTrabajoDeSesion(s, host, titulo, lineas);
  const [pestana, setPestana] = useState<Pestana>("Personas");
  return (
    <div className="juntas-vista">
      <header className="juntas-cabeza">
        <button type="button" onClick={volver}>← Juntas</button>
        <Cabecera inicio={s.inicio} dur={s.duracion} modo={s.modo} />
        <h2>{titulo}</h2>
        <span className="juntas-guardado">{s.guardando ? "Guardando…" : s.guardada ? "Guardada en el proyecto" : ""}</span>
        <BotonCopiar texto={copiarTranscripcion(titulo, lineas)} />
        {trabajo ? <BotonResumen {...trabajo} abrir={() => setPestana("Resumen")} /> : null}
      </header>
      <Avisos s={s} />
      {s.fase === "cancelada" ? <p className="juntas-nota">La junta se canceló.</p> : null}
      {s.errorGuardar ? (
        <p className="juntas-error">
          No se guardó en el proyecto: {s.errorGuardar}. El texto sigue en {s.carpeta}.{" "}
          <button type="button" onClick={() => void juntaActual.guardar()}>Reintentar</button>
        </p>
      ) : null}
      <div className="juntas-cuerpo">
        <Transcripcion lineas={lineas} frases={s.frases} turnos={s.turnos} citar={citarCon(trabajo, setPestana)} />
        <Lateral
          pestana={pestana}
          setPestana={setPestana}
          trabajo={trabajo}
          frases={s.frases}
          turnos={s.turnos}
          nombres={s.nombres}
          vivo={s.modo === "vivo"}
          lineas={lineas}
          renombrar={(clave, nombre) => void juntaActual.renombrar(clave, nombre)}
        />
      </div>
    </div>
  );
}

/** A saved meeting opened from the list. */
export function VistaGuardada({ id, host, volver }: { id: string; host: AnfitrionDeJuntas; volver: () => void }) {
  const frame = useFrameHost();
  const [fila, setFila] = useState<Row | null | undefined>(undefined);
  const [error, setError] = useState<string | null>(null);
  const identity = host.calls.currentIdentity;
  useEffect(() => {
    if (!identity) return;
    let vigente = true;
    createDataLayer(host.calls, identity)
      .juntas.get(id)
      .then(
        (r) => vigente && setFila((r as Row | null) ?? null),
        (err) => vigente && setError(describeFailure(err)),
      );
    return () => {
      vigente = false;
    };
  }, [id, identity, host.calls]);
  const frases = useMemo(() => (Array.isArray(fila?.transcript) ? fila!.transcript.map(leerFrase).filter((f): f is Frase => f !== null) : []), [fila]);
  const turnos = useMemo(() => leerTurnos(fila?.speakers), [fila]);
  const [nombres, setNombres] = useState<Record<string, string>>({});
  useEffect(() => {
    const p = fila?.participants;
    setNombres(p && typeof p === "object" ? Object.fromEntries(Object.entries(p as Row).filter(([, v]) => typeof v === "string")) as Record<string, string> : {});
  }, [fila]);
  const lineas = useMemo(() => hacerLineas(frases, turnos, nombres, host.usuario), [frases, turnos, nombres, host.usuario]);
  const junta = useMemo<JuntaAbierta | null>(() => (fila ? juntaDeFila(fila, lineas, host) : null), [fila, lineas, host]);
  const trabajo = useTrabajo(host, identity, junta);
  const [pestana, setPestana] = useState<Pestana>("Personas");
  if (error) return <p className="juntas-error">{error}</p>;
  if (fila === undefined) return <p className="juntas-vacia">Cargando…</p>;
  if (fila === null) return <p className="juntas-vacia">Esa junta ya no existe</p>;
  const modo = fila.mode === "vivo" ? "vivo" : "archivo";
  const titulo = typeof fila.title === "string" && fila.title ? fila.title : tituloJunta(modo, fila.source as string | null, String(fila.started_at));
  const guardar = (patch: Row) =>
    frame.guardAction(async () => {
      if (!identity) return;
      await createDataLayer(host.calls, identity).juntas.update(id, patch);
    });
  return (
    <div className="juntas-vista">
      <header className="juntas-cabeza">
        <button type="button" onClick={volver}>← Juntas</button>
        <Cabecera inicio={String(fila.started_at)} dur={typeof fila.duration_s === "number" ? fila.duration_s : null} modo={modo} />
        <input
          className="juntas-titulo"
          aria-label="Título de la junta"
          defaultValue={titulo}
          onBlur={(e) => {
            const nuevo = e.target.value.trim();
            if (nuevo !== "" && nuevo !== titulo) void guardar({ title: nuevo });
          }}
        />
        <BotonCopiar texto={copiarTranscripcion(titulo, lineas)} />
        {trabajo ? <BotonResumen {...trabajo} abrir={() => setPestana("Resumen")} /> : null}
      </header>
      <div className="juntas-cuerpo">
        <Transcripcion lineas={lineas} frases={frases} turnos={turnos} citar={citarCon(trabajo, setPestana)} />
        <Lateral
          pestana={pestana}
          setPestana={setPestana}
          trabajo={trabajo}
          frases={frases}
          turnos={turnos}
          nombres={nombres}
          vivo={modo === "vivo"}
          lineas={lineas}
          renombrar={(clave, nombre) => {
            const siguientes = { ...nombres, [clave]: nombre.trim() };
            setNombres(siguientes);
            const guardados = Object.fromEntries(Object.entries(siguientes).filter(([, v]) => v.trim() !== ""));
            void guardar({ participants: guardados });
          }}
        />
      </div>
    </div>
  );
}
