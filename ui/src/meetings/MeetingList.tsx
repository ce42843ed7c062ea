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
import type { MeetingsHost } from "./meetingsFace";
import { group, rowTime, initials } from "./grouping";
import { duracion, EXTENSIONS, megas, fileName, revisarFormato, tituloJunta } from "./formats";
import { insigniasJuntas, type Badges } from "./badges";
import { inProgress, currentMeeting, voiceModels } from "./meetingSession";

function ModelsCard({ host }: { host: MeetingsHost }) {
  const m = useSyncExternalStore(voiceModels.subscribe, voiceModels.getSnapshot);
  const [details, setDetails] = useState(false);
  const downloading = m.descarga !== null || m.estado?.descargando === true;
  if (m.estado?.listos && !downloading) {
    return (
      <div className="juntas-modelos listos">
        <p>
          Modelos de voz listos · sirven para todos tus proyectos{" "}
          <button type="button" className="link" onClick={() => setDetails((d) => !d)}>Detalles</button>
        </p>
        {details ? (
          <>
            <p className="juntas-nota">
              Se quedan en tu equipo ({megas(m.estado.bytesTotales)}). Transcripción con Parakeet TDT v3 (NVIDIA, CC-BY-4.0) y separación de voces con pyannote Community-1 (CC-BY-4.0). El audio nunca sale de tu equipo; solo se guarda el texto en tu proyecto. También puedes arrastrar a esta pantalla una grabación (audio o video) para transcribirla.
            </p>
            <AudioSettings host={host} />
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
      {downloading ? (
        <div className="juntas-progreso">
          <progress value={m.descarga?.bajado ?? 0} max={Math.max(1, m.descarga?.total ?? 0)} />
          <span>
            {megas(m.descarga?.bajado ?? 0)} de {megas(m.descarga?.total ?? 0)}
          </span>
        </div>
      ) : (
        <button type="button" disabled={!m.estado} onClick={() => void voiceModels.download(host.calls)}>
          {m.error ? "Reintentar la descarga" : "Descargar modelos"}
        </button>
      )}
      {m.error ? <p className="juntas-error">{m.error}</p> : null}
    </div>
  );
}

/** Keeping the audio, and the audio kept on this machine. */
export function AudioSettings({ host }: { host: MeetingsHost }) {
  const frame = useFrameHost();
  const [use, setUse] = useState<{ bytes: number; sessions: number } | null>(null);
  const [deleting, setDeleting] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const read = useCallback(async () => {
    const identity = host.calls.currentIdentity;
    if (!identity) return;
    try {
      const r = await host.calls.call("juntas_audio_uso", {}, { identity });
      if (isRecord(r) && typeof r.bytes === "number" && typeof r.sesiones === "number") setUse({ bytes: r.bytes, sessions: r.sesiones });
    } catch (err) {
      setError(describeFailure(err));
    }
  }, [host.calls]);
  useEffect(() => {
    void read();
  }, [read]);
  const remove = async () => {
    if (!use) return;
    const meetings = `${use.sessions} ${plural(use.sessions, "junta", "juntas")}`;
    const ok = await frame.confirmAction({
      title: "¿Borrar el audio de las juntas?",
      message: `Se borran ${megas(use.bytes)} de audio de ${meetings} en este equipo. El texto de las juntas no se toca.`,
      confirmLabel: "Borrar audio",
      danger: true,
    });
    if (!ok) return;
    const identity = host.calls.currentIdentity;
    if (!identity) return;
    setDeleting(true);
    setError(null);
    try {
      await host.calls.call("juntas_audio_borrar", { sesion: null, completa: false }, { identity });
    } catch (err) {
      setError(describeFailure(err));
    }
    setDeleting(false);
    await read();
  };
  return (
    <div className="juntas-audio">
      <label>
        <input type="checkbox" checked={host.keepAudio} onChange={(e) => host.setKeepAudio(e.target.checked)} />
        Conservar el audio de cada junta en este equipo
      </label>
      <p className="juntas-nota">Por omisión se borra al terminar y guardar el texto: Savrun no lo reproduce ni lo vuelve a procesar.</p>
      {use && use.bytes > 0 ? (
        <p>
          Audio guardado en este equipo: {megas(use.bytes)} ({use.sessions} {plural(use.sessions, "junta", "juntas")}){" "}
          <button type="button" disabled={deleting} onClick={() => void remove()}>
            {deleting ? "Borrando…" : "Borrar audio"}
          </button>
        </p>
      ) : null}
      {error ? <p className="juntas-error">{error}</p> : null}
    </div>
  );
}

/** "Subir una grabación": the recording's format, its title, and the start. */
export function DialogUpload(props: {
  ruta: string;
  chooseOther: () => void;
  close: () => void;
  transcribe: (title: string) => Promise<void>;
}) {
  const name = fileName(props.ruta);
  const format = revisarFormato(props.ruta);
  const [title, setTitle] = useState(tituloJunta("archivo", name, Date.now()));
  const [busy, setBusy] = useState(false);
  const start = async () => {
    setBusy(true);
    try {
      await props.transcribe(title);
    } finally {
      setBusy(false);
    }
  };
  return (
    <Modal label="Subir una grabación" onClose={props.close} className="juntas-subir">
        {format.ok ? (
          <>
            <h2>Subir una grabación</h2>
            <p className="juntas-nota">El audio se transcribe en tu equipo y no se sube a ningún lado.</p>
            <p className="juntas-archivo">{name}</p>
            <label>
              Título
              <input
                value={title}
                autoFocus
                onChange={(e) => setTitle(e.target.value)}
                onKeyDown={(e) => e.key === "Enter" && !busy && void start()}
              />
            </label>
            <p className="juntas-nota">Puedes cambiarlo después.</p>
            <p className="juntas-nota">{EXTENSIONS.join(" · ")}</p>
            <div className="dialog-actions">
              <button type="button" onClick={props.close}>Cancelar</button>
              <button type="button" className="primary" disabled={busy} onClick={() => void start()}>Transcribir</button>
            </div>
          </>
        ) : (
          <>
            <h2>{format.titulo}</h2>
            <p>{format.mensaje}</p>
            <div className="dialog-actions">
              <button type="button" onClick={props.close}>Cancelar</button>
              <button type="button" className="primary" onClick={props.chooseOther}>Elegir otro archivo</button>
            </div>
          </>
        )}
    </Modal>
  );
}

function TableMissing() {
  const [copied, setCopied] = useState(false);
  return (
    <div className="juntas-falta">
      <strong>Falta preparar la base de datos de Juntas</strong>
      <p>Pídele a quien administra tu Supabase que corra el archivo db/schema.sql (versión 10). Después vuelve aquí.</p>
      <button
        type="button"
        onClick={() =>
          void navigator.clipboard.writeText("db/schema.sql").then(() => {
            setCopied(true);
            setTimeout(() => setCopied(false), 1800);
          }, () => undefined)
        }
      >
        {copied ? "Copiado" : "Copiar nombre del archivo"}
      </button>
    </div>
  );
}

function RowBadges({ i }: { i: Badges | undefined }) {
  if (!i) return null;
  return (
    <>
      {i.resumen ? <span className="juntas-tag">Resumen</span> : null}
      {i.pendientes > 0 ? <span className="juntas-tag">{`${i.pendientes} ${plural(i.pendientes, "pendiente", "pendientes")}`}</span> : null}
      {i.jira > 0 ? <span className="juntas-tag">{`${i.jira} en Jira`}</span> : null}
    </>
  );
}

export function MeetingList({ host, open, openCurrent }: { host: MeetingsHost; open: (id: string) => void; openCurrent: () => void }) {
  const frame = useFrameHost();
  const project = host.proyecto!;
  const { sesion: session } = useSyncExternalStore(currentMeeting.subscribe, currentMeeting.getSnapshot);
  const models = useSyncExternalStore(voiceModels.subscribe, voiceModels.getSnapshot);
  const [filas, setRows] = useState<Row[] | null>(null);
  const [insignias, setBadges] = useState<Map<string, Badges>>(new Map());
  const [failure, setFailure] = useState<unknown>(null);
  const [upload, setUpload] = useState<string | null>(null);
  const [above, setAbove] = useState(false);
  const [releasedWithoutModels, setReleasedWithoutModels] = useState(false);
  const savedId = typeof session?.guardada?.id === "string" ? session.guardada.id : null;

  const load = useCallback(async () => {
    const identity = host.calls.currentIdentity;
    if (!identity) return;
    try {
      const db = createDataLayer(host.calls, identity);
      const rows = await db.juntas.list(project.id);
      if (!host.calls.isCurrentIdentity(identity)) return;
      const list = Array.isArray(rows) ? (rows as Row[]) : [];
      setRows(list);
      setFailure(null);
      const badges = await insigniasJuntas(db.messages.juntaInsignias, identity.userId, project.id, list);
      if (host.calls.isCurrentIdentity(identity)) setBadges(badges);
    } catch (err) {
      if (host.calls.isCurrentIdentity(identity)) setFailure(err);
    }
  }, [host.calls, project.id]);
  useEffect(() => {
    void load();
  }, [load, savedId]);

  const ready = models.estado?.listos === true;
  const free = !inProgress(session);
  const canRelease = ready && free;
  // Why the actions wait (a meeting under way says so in its own notice).
  const modelsMissing = !ready
    ? models.estado?.descargando || models.descarga
      ? "Las acciones se activan cuando terminen de descargarse los modelos de voz."
      : "Para grabar o subir una junta, primero descarga los modelos de voz con «Descargar modelos»."
    : null;

  // A recording dropped while the models are missing is not lost in silence.
  useEffect(() => {
    if (ready) {
      setReleasedWithoutModels(false);
      return;
    }
    return host.calls.listen("drag-drop", () => setReleasedWithoutModels(true));
  }, [ready, host.calls]);

  // Files dropped on the window, while the list may take them.
  useEffect(() => {
    if (!canRelease) return;
    return host.calls.listen("drag-drop", (payload) => {
      setAbove(false);
      const first = payload.paths[0];
      if (first) setUpload(first);
    });
  }, [canRelease, host.calls]);

  const choose = async () => {
    const chosen = await host.calls.call(SHELL_CALLS.openFiles, {
      options: { multiple: false, title: "Elige la grabación de una junta (audio o video)" },
    }, { unbound: true });
    const path = Array.isArray(chosen) ? chosen[0] : chosen;
    if (typeof path === "string" && path !== "") setUpload(path);
  };

  const transcribe = async (title: string) => {
    const path = upload!;
    await frame.guardAction(async () => {
      await currentMeeting.start(project.id, path, host.user, title);
      setUpload(null);
      openCurrent();
    });
  };

  const remove = async (row: Row) => {
    const title = typeof row.title === "string" && row.title ? row.title : "esta junta";
    const ok = await frame.confirmAction({
      title: "¿Borrar la junta?",
      message: `Se borra el texto de «${title}» y, si está en este equipo, también su audio.`,
      confirmLabel: "Borrar",
      danger: true,
    });
    if (!ok) return;
    await frame.guardAction(async () => {
      const identity = host.calls.requireCurrentIdentity();
      await createDataLayer(host.calls, identity).juntas.remove(String(row.id));
      if (typeof row.chat_key === "string" && row.chat_key !== "") await deleteMeetingAudio(host.calls, identity, row.chat_key, true);
      setRows((prev) => (prev ? prev.filter((f) => f.id !== row.id) : prev));
    });
  };

  const theirs = session && session.projectId === project.id;
  return (
    <div
      className={`juntas-lista${above ? " encima" : ""}`}
      onDragOver={(e) => {
        if (!canRelease) return;
        e.preventDefault();
        setAbove(true);
      }}
      onDragLeave={() => setAbove(false)}
      onDrop={(e) => {
        e.preventDefault();
        setAbove(false);
      }}
    >
      {above ? <div className="juntas-soltar">Suelta la grabación para elegirla</div> : null}
      <header className="juntas-cabeza">
        <h2>Juntas</h2>
        <button type="button" className="btn" disabled={!canRelease} title={modelsMissing ?? undefined} onClick={() => void frame.guardAction(choose)}>
          Subir grabación
        </button>
        <button
          type="button"
          className="btn btn-primary"
          disabled={!canRelease}
          title={modelsMissing ?? undefined}
          onClick={() => void frame.guardAction(async () => {
            await currentMeeting.start(project.id, null, host.user);
            openCurrent();
          })}
        >
          Grabar junta
        </button>
        <button type="button" className="btn" disabled title="Todavía no existe: pegar las notas de Gemini o Teams en vez de grabar">
          Pegar notas <span className="juntas-tag">Propuesta, no real hoy</span>
        </button>
      </header>
      {modelsMissing ? (
        <p className={releasedWithoutModels ? "juntas-aviso" : "juntas-nota"} role={releasedWithoutModels ? "alert" : "status"}>
          {releasedWithoutModels ? `No se puede transcribir la grabación todavía. ${modelsMissing}` : modelsMissing}
        </p>
      ) : null}
      <ModelsCard host={host} />
      {inProgress(session) ? (
        <div className="juntas-en-curso">
          <strong>Ya hay una junta en curso en este equipo{theirs ? "" : ", en otro proyecto"}</strong>
          <p>
            {session!.fase === "grabando" ? "Está grabando." : "Se está procesando."} Solo se puede grabar una a la vez: termina o detén la actual para empezar otra.
          </p>
          {theirs ? <button type="button" onClick={openCurrent}>Ir a la junta</button> : null}
        </div>
      ) : null}
      {session && session.fase === "terminada" && session.errorGuardar ? (
        <div className="juntas-error">
          <strong>La junta se guardó solo en tu equipo</strong>
          <p>
            No pudimos subir el texto a la nube de Savrun ({session.errorGuardar}). No se perdió nada: el texto sigue en tu equipo; cuando vuelva la conexión, reintenta.
          </p>
          <button type="button" onClick={() => void currentMeeting.save()}>Reintentar</button>
        </div>
      ) : null}
      {failure ? (
        isJuntasTableMissing(failure) ? (
          <TableMissing />
        ) : (
          <p className="juntas-error">No se pudieron cargar las juntas: {describeFailure(failure)}</p>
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
        group(filas ?? []).map((g) => (
          <section key={g.titulo} className="juntas-grupo">
            <h3>{g.titulo}</h3>
            {g.juntas.map((f) => {
              const mode = f.mode === "vivo" ? "vivo" : "archivo";
              const { letras: letters, mas: more } = initials(f.participants);
              const title = typeof f.title === "string" && f.title ? f.title : tituloJunta(mode, f.source as string | null, String(f.started_at));
              return (
                <div key={String(f.id)} className="juntas-fila">
                  <button type="button" className="juntas-fila-abrir" onClick={() => open(String(f.id))}>
                    <span className="juntas-fila-titulo">{title}</span>
                    <span className="juntas-tag">{mode === "vivo" ? "En vivo" : "Archivo"}</span>
                    <span>{rowTime(String(f.started_at))}</span>
                    <span>{duracion(typeof f.duration_s === "number" ? f.duration_s : null)}</span>
                    <span className="juntas-iniciales">
                      {letters.map((l, i) => (
                        <span key={i} className="juntas-inicial">{l}</span>
                      ))}
                      {more > 0 ? <span>+{more}</span> : null}
                    </span>
                    <RowBadges i={insignias.get(String(f.id))} />
                  </button>
                  <button type="button" className="juntas-borrar" title="Borrar la junta y su audio en este equipo" onClick={() => void remove(f)}>
                    Borrar
                  </button>
                </div>
              );
            })}
          </section>
        ))
      )}
      {upload ? (
        <DialogUpload
          ruta={upload}
          close={() => setUpload(null)}
          chooseOther={() => {
            setUpload(null);
            void frame.guardAction(choose);
          }}
          transcribe={transcribe}
        />
      ) : null}
    </div>
  );
}
