/**
 * The Juntas screen's list: the voice models' card, the kept audio, the
 * running meeting's notice, the meetings by day and month, and the upload
 * of a recording (picked, or dropped on the list).
 */
import { useCallback, useEffect, useState, useSyncExternalStore } from "react";
import { plural } from "../base/format";
import { useFrameHost } from "../base/frameHost";
import { Modal } from "../base/Modal";
import { describeFailure } from "../base/errors";
import { isRecord } from "../base/values";
import { createDataLayer } from "../data/dataLayer";
import { isJuntasTableMissing } from "../data/failures";
import type { Row } from "../data/rows";
import { SHELL_CALLS } from "../ipc/shell";
import { deleteMeetingAudio } from "../session/meetingAudio";
import type { AnfitrionDeJuntas } from "./hostTypes";
import { agrupar, horaDeFila, iniciales } from "./grouping";
import { duracion, EXTENSIONES, megas, nombreArchivo, revisarFormato, tituloJunta } from "./formats";
import { insigniasJuntas, type Insignias } from "./badges";
import { enCurso, juntaActual, modelosDeVoz } from "./meetingSession";

function TarjetaModelos({ host }: { host: AnfitrionDeJuntas }) {
  const m = useSyncExternalStore(modelosDeVoz.subscribe, modelosDeVoz.getSnapshot);
  const [detalles, setDetalles] = useState(false);
  const descargando = m.descarga !== null || m.estado?.descargando === true;
  if (m.estado?.listos && !descargando) {
    return (
      <div className="juntas-modelos listos">
        <p>
          Modelos de voz listos · sirven para todos tus proyectos{" "}
          <button type="button" className="link" onClick={() => setDetalles((d) => !d)}>Detalles</button>
        </p>
        {detalles ? (
          <>
            <p className="juntas-nota">
              Se quedan en tu equipo ({megas(m.estado.bytesTotales)}). Transcripción con Parakeet TDT v3 (NVIDIA, CC-BY-4.0) y separación de voces con pyannote Community-1 (CC-BY-4.0). El audio nunca sale de tu equipo; solo se guarda el texto en tu proyecto. También puedes arrastrar a esta pantalla una grabación (audio o video) para transcribirla.
            </p>
            <AjustesDeAudio host={host} />
          </>
        ) : null}
      </div>
    );
  }
  return (
    <div className="juntas-modelos">
      <h3>Modelos de voz</h3>
      <p>
        Para transcribir y separar voces, Savrun descarga una sola vez sus modelos ({megas(m.estado?.bytesFaltantes ?? 0)}). Se quedan en tu equipo y sirven para todos tus proyectos.
      </p>
      {descargando ? (
        <div className="juntas-progreso">
          <progress value={m.descarga?.bajado ?? 0} max={Math.max(1, m.descarga?.total ?? 0)} />
          <span>
            {megas(m.descarga?.bajado ?? 0)} de {megas(m.descarga?.total ?? 0)}
          </span>
        </div>
      ) : (
        <button type="button" disabled={!m.estado} onClick={() => void modelosDeVoz.descargar(host.calls)}>
          {m.error ? "Reintentar la descarga" : "Descargar modelos"}
        </button>
      )}
      {m.error ? <p className="juntas-error">{m.error}</p> : null}
    </div>
  );
}

/** Keeping the audio, and the audio kept on this machine. */
export function AjustesDeAudio({ host }: { host: AnfitrionDeJuntas }) {
  const frame = useFrameHost();
  const [uso, setUso] = useState<{ bytes: number; sesiones: number } | null>(null);
  const [borrando, setBorrando] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const leer = useCallback(async () => {
    const identity = host.calls.currentIdentity;
    if (!identity) return;
    try {
      const r = await host.calls.call("juntas_audio_uso", {}, { identity });
      if (isRecord(r) && typeof r.bytes === "number" && typeof r.sesiones === "number") setUso({ bytes: r.bytes, sesiones: r.sesiones });
    } catch (err) {
      setError(describeFailure(err));
    }
  }, [host.calls]);
  useEffect(() => {
    void leer();
  }, [leer]);
  const borrar = async () => {
    if (!uso) return;
    const juntas = `${uso.sesiones} ${plural(uso.sesiones, "junta", "juntas")}`;
    const ok = await frame.confirmAction({
      title: "¿Borrar el audio de las juntas?",
      message: `Se borran ${megas(uso.bytes)} de audio de ${juntas} en este equipo. El texto de las juntas no se toca.`,
      confirmLabel: "Borrar audio",
      danger: true,
    });
    if (!ok) return;
    const identity = host.calls.currentIdentity;
    if (!identity) return;
    setBorrando(true);
    setError(null);
    try {
      await host.calls.call("juntas_audio_borrar", { sesion: null, completa: false }, { identity });
    } catch (err) {
      setError(describeFailure(err));
    }
    setBorrando(false);
    await leer();
  };
  return (
    <div className="juntas-audio">
      <label>
        <input type="checkbox" checked={host.conservarAudio} onChange={(e) => host.ponerConservarAudio(e.target.checked)} />
        Conservar el audio de cada junta en este equipo
      </label>
      <p className="juntas-nota">Por omisión se borra al terminar y guardar el texto: Savrun no lo reproduce ni lo vuelve a procesar.</p>
      {uso && uso.bytes > 0 ? (
        <p>
          Audio guardado en este equipo: {megas(uso.bytes)} ({uso.sesiones} {plural(uso.sesiones, "junta", "juntas")}){" "}
          <button type="button" disabled={borrando} onClick={() => void borrar()}>
            {borrando ? "Borrando…" : "Borrar audio"}
          </button>
        </p>
      ) : null}
      {error ? <p className="juntas-error">{error}</p> : null}
    </div>
  );
}

/** "Subir una grabación": the recording's format, its title, and the start. */
export function DialogoSubir(props: {
  ruta: string;
  elegirOtro: () => void;
  cerrar: () => void;
  transcribir: (titulo: string) => Promise<void>;
}) {
  const nombre = nombreArchivo(props.ruta);
  const formato = revisarFormato(props.ruta);
  const [titulo, setTitulo] = useState(tituloJunta("archivo", nombre, Date.now()));
  const [ocupado, setOcupado] = useState(false);
  const empezar = async () => {
    setOcupado(true);
    try {
      await props.transcribir(titulo);
    } finally {
      setOcupado(false);
    }
  };
  return (
    <Modal label="Subir una grabación" onClose={props.cerrar} className="juntas-subir">
        {formato.ok ? (
          <>
            <h2>Subir una grabación</h2>
            <p className="juntas-nota">El audio se transcribe en tu equipo y no se sube a ningún lado.</p>
            <p className="juntas-archivo">{nombre}</p>
            <label>
              Título
              <input
                value={titulo}
                autoFocus
                onChange={(e) => setTitulo(e.target.value)}
                onKeyDown={(e) => e.key === "Enter" && !ocupado && void empezar()}
              />
            </label>
            <p className="juntas-nota">Puedes cambiarlo después.</p>
            <p className="juntas-nota">{EXTENSIONES.join(" · ")}</p>
            <div className="dialog-actions">
              <button type="button" onClick={props.cerrar}>Cancelar</button>
              <button type="button" className="primary" disabled={ocupado} onClick={() => void empezar()}>Transcribir</button>
            </div>
          </>
        ) : (
          <>
            <h2>{formato.titulo}</h2>
            <p>{formato.mensaje}</p>
            <div className="dialog-actions">
              <button type="button" onClick={props.cerrar}>Cancelar</button>
              <button type="button" className="primary" onClick={props.elegirOtro}>Elegir otro archivo</button>
            </div>
          </>
        )}
    </Modal>
  );
}

function FaltaTabla() {
  const [copiado, setCopiado] = useState(false);
  return (
    <div className="juntas-falta">
      <strong>Falta preparar la base de datos de Juntas</strong>
      <p>Pídele a quien administra tu Supabase que corra el archivo db/schema.sql (versión 10). Después vuelve aquí.</p>
      <button
        type="button"
        onClick={() =>
          void navigator.clipboard.writeText("db/schema.sql").then(() => {
            setCopiado(true);
            setTimeout(() => setCopiado(false), 1800);
          }, () => undefined)
        }
      >
        {copiado ? "Copiado" : "Copiar nombre del archivo"}
      </button>
    </div>
  );
}

function InsigniasFila({ i }: { i: Insignias | undefined }) {
  if (!i) return null;
  return (
    <>
      {i.resumen ? <span className="juntas-tag">Resumen</span> : null}
      {i.pendientes > 0 ? <span className="juntas-tag">{`${i.pendientes} ${plural(i.pendientes, "pendiente", "pendientes")}`}</span> : null}
      {i.jira > 0 ? <span className="juntas-tag">{`${i.jira} en Jira`}</span> : null}
    </>
  );
}

export function ListaJuntas({ host, abrir, abrirActual }: { host: AnfitrionDeJuntas; abrir: (id: string) => void; abrirActual: () => void }) {
  const frame = useFrameHost();
  const proyecto = host.proyecto!;
  const { sesion } = useSyncExternalStore(juntaActual.subscribe, juntaActual.getSnapshot);
  const modelos = useSyncExternalStore(modelosDeVoz.subscribe, modelosDeVoz.getSnapshot);
  const [filas, setFilas] = useState<Row[] | null>(null);
  const [insignias, setInsignias] = useState<Map<string, Insignias>>(new Map());
  const [fallo, setFallo] = useState<unknown>(null);
  const [subir, setSubir] = useState<string | null>(null);
  const [encima, setEncima] = useState(false);
  const [soltadaSinModelos, setSoltadaSinModelos] = useState(false);
  const guardadaId = typeof sesion?.guardada?.id === "string" ? sesion.guardada.id : null;

  const cargar = useCallback(async () => {
    const identity = host.calls.currentIdentity;
    if (!identity) return;
    try {
      const db = createDataLayer(host.calls, identity);
      const rows = await db.juntas.list(proyecto.id);
      if (!host.calls.isCurrentIdentity(identity)) return;
      const lista = Array.isArray(rows) ? (rows as Row[]) : [];
      setFilas(lista);
      setFallo(null);
      const badges = await insigniasJuntas(db.messages.juntaInsignias, identity.userId, proyecto.id, lista);
      if (host.calls.isCurrentIdentity(identity)) setInsignias(badges);
    } catch (err) {
      if (host.calls.isCurrentIdentity(identity)) setFallo(err);
    }
  }, [host.calls, proyecto.id]);
  useEffect(() => {
    void cargar();
  }, [cargar, guardadaId]);

  const listos = modelos.estado?.listos === true;
  const libre = !enCurso(sesion);
  const puedeSoltar = listos && libre;
  // Why the actions wait (a meeting under way says so in its own notice).
  const faltanModelos = !listos
    ? modelos.estado?.descargando || modelos.descarga
      ? "Las acciones se activan cuando terminen de descargarse los modelos de voz."
      : "Para grabar o subir una junta, primero descarga los modelos de voz con «Descargar modelos»."
    : null;

  // A recording dropped while the models are missing is not lost in silence.
  useEffect(() => {
    if (listos) {
      setSoltadaSinModelos(false);
      return;
    }
    return host.calls.ipc.listen("drag-drop", () => setSoltadaSinModelos(true));
  }, [listos, host.calls]);

  // Files dropped on the window, while the list may take them.
  useEffect(() => {
    if (!puedeSoltar) return;
    return host.calls.ipc.listen("drag-drop", (payload) => {
      setEncima(false);
      if (!isRecord(payload) || !Array.isArray(payload.paths)) return;
      const primera = payload.paths.find((p): p is string => typeof p === "string");
      if (primera) setSubir(primera);
    });
  }, [puedeSoltar, host.calls]);

  const elegir = async () => {
    const chosen = await host.calls.call(SHELL_CALLS.openFiles, {
      options: { multiple: false, title: "Elige la grabación de una junta (audio o video)" },
    }, { unbound: true });
    const ruta = Array.isArray(chosen) ? chosen[0] : chosen;
    if (typeof ruta === "string" && ruta !== "") setSubir(ruta);
  };

  const transcribir = async (titulo: string) => {
    const ruta = subir!;
    await frame.guardAction(async () => {
      await juntaActual.iniciar(proyecto.id, ruta, host.usuario, titulo);
      setSubir(null);
      abrirActual();
    });
  };

  const borrar = async (fila: Row) => {
    const titulo = typeof fila.title === "string" && fila.title ? fila.title : "esta junta";
    const ok = await frame.confirmAction({
      title: "¿Borrar la junta?",
      message: `Se borra el texto de «${titulo}» y, si está en este equipo, también su audio.`,
      confirmLabel: "Borrar",
      danger: true,
    });
    if (!ok) return;
    await frame.guardAction(async () => {
      const identity = host.calls.requireCurrentIdentity();
      await createDataLayer(host.calls, identity).juntas.remove(String(fila.id));
      if (typeof fila.chat_key === "string" && fila.chat_key !== "") await deleteMeetingAudio(host.calls, identity, fila.chat_key, true);
      setFilas((prev) => (prev ? prev.filter((f) => f.id !== fila.id) : prev));
    });
  };

  const suya = sesion && sesion.projectId === proyecto.id;
  return (
    <div
      className={`juntas-lista${encima ? " encima" : ""}`}
      onDragOver={(e) => {
        if (!puedeSoltar) return;
        e.preventDefault();
        setEncima(true);
      }}
      onDragLeave={() => setEncima(false)}
      onDrop={(e) => {
        e.preventDefault();
        setEncima(false);
      }}
    >
      {encima ? <div className="juntas-soltar">Suelta la grabación para elegirla</div> : null}
      <header className="juntas-cabeza">
        <h2>Juntas</h2>
        <button type="button" className="btn" disabled={!puedeSoltar} title={faltanModelos ?? undefined} onClick={() => void frame.guardAction(elegir)}>
          Subir grabación
        </button>
        <button
          type="button"
          className="btn btn-primary"
          disabled={!puedeSoltar}
          title={faltanModelos ?? undefined}
          onClick={() => void frame.guardAction(async () => {
            await juntaActual.iniciar(proyecto.id, null, host.usuario);
            abrirActual();
          })}
        >
          Grabar junta
        </button>
        <button type="button" className="btn" disabled title="Todavía no existe: pegar las notas de Gemini o Teams en vez de grabar">
          Pegar notas <span className="juntas-tag">Propuesta, no real hoy</span>
        </button>
      </header>
      {faltanModelos ? (
        <p className={soltadaSinModelos ? "juntas-aviso" : "juntas-nota"} role={soltadaSinModelos ? "alert" : "status"}>
          {soltadaSinModelos ? `No se puede transcribir la grabación todavía. ${faltanModelos}` : faltanModelos}
        </p>
      ) : null}
      <TarjetaModelos host={host} />
      {enCurso(sesion) ? (
        <div className="juntas-en-curso">
          <strong>Ya hay una junta en curso en este equipo{suya ? "" : ", en otro proyecto"}</strong>
          <p>
            {sesion!.fase === "grabando" ? "Está grabando." : "Se está procesando."} Solo se puede grabar una a la vez: termina o detén la actual para empezar otra.
          </p>
          {suya ? <button type="button" onClick={abrirActual}>Ir a la junta</button> : null}
        </div>
      ) : null}
      {sesion && sesion.fase === "terminada" && sesion.errorGuardar ? (
        <div className="juntas-error">
          <strong>La junta se guardó solo en tu equipo</strong>
          <p>
            No pudimos subir el texto a la nube de Savrun ({sesion.errorGuardar}). No se perdió nada: el texto sigue en tu equipo; cuando vuelva la conexión, reintenta.
          </p>
          <button type="button" onClick={() => void juntaActual.guardar()}>Reintentar</button>
        </div>
      ) : null}
      {fallo ? (
        isJuntasTableMissing(fallo) ? (
          <FaltaTabla />
        ) : (
          <p className="juntas-error">No se pudieron cargar las juntas: {describeFailure(fallo)}</p>
        )
      ) : filas && filas.length === 0 ? (
        <div className="juntas-vacia">
          <strong>Todavía no hay juntas en este proyecto</strong>
          <p>
            Para grabar no hace falta un bot ni ser anfitrión: Savrun escucha lo que suena en tu equipo. También puedes arrastrar aquí una grabación (audio o video).
            <strong> El audio nunca sale de tu equipo.</strong>
          </p>
        </div>
      ) : (
        agrupar(filas ?? []).map((g) => (
          <section key={g.titulo} className="juntas-grupo">
            <h3>{g.titulo}</h3>
            {g.juntas.map((f) => {
              const modo = f.mode === "vivo" ? "vivo" : "archivo";
              const { letras, mas } = iniciales(f.participants);
              const titulo = typeof f.title === "string" && f.title ? f.title : tituloJunta(modo, f.source as string | null, String(f.started_at));
              return (
                <div key={String(f.id)} className="juntas-fila">
                  <button type="button" className="juntas-fila-abrir" onClick={() => abrir(String(f.id))}>
                    <span className="juntas-fila-titulo">{titulo}</span>
                    <span className="juntas-tag">{modo === "vivo" ? "En vivo" : "Archivo"}</span>
                    <span>{horaDeFila(String(f.started_at))}</span>
                    <span>{duracion(typeof f.duration_s === "number" ? f.duration_s : null)}</span>
                    <span className="juntas-iniciales">
                      {letras.map((l, i) => (
                        <span key={i} className="juntas-inicial">{l}</span>
                      ))}
                      {mas > 0 ? <span>+{mas}</span> : null}
                    </span>
                    <InsigniasFila i={insignias.get(String(f.id))} />
                  </button>
                  <button type="button" className="juntas-borrar" title="Borrar la junta y su audio en este equipo" onClick={() => void borrar(f)}>
                    Borrar
                  </button>
                </div>
              );
            })}
          </section>
        ))
      )}
      {subir ? (
        <DialogoSubir
          ruta={subir}
          cerrar={() => setSubir(null)}
          elegirOtro={() => {
            setSubir(null);
            void frame.guardAction(elegir);
          }}
          transcribir={transcribir}
        />
      ) : null}
    </div>
  );
}
