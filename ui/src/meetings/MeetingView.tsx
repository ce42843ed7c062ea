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
import type { MeetingsHost } from "./hostTypes";
import type { OpenMeeting } from "./meetingStates";
import { meetingChat } from "./meetingChat";
import { meetingKey } from "./thread";
import { SummaryButton, PanelChat, PanelSummary } from "./MeetingPanels";
import {
  copyTranscript,
  duracion,
  dateLabel,
  hourMinute,
  lines as hacerLineas,
  numberPeople,
  levelWord,
  clock,
  tituloJunta,
  type Phrase,
  type Line,
  type Turn,
} from "./formats";
import { currentMeeting, readPhrase, readTurns, meetingLevels, type SesionJunta } from "./meetingSession";
import { Transcript } from "./Transcript";
import { pendingItemsOf, type MeetingPendingItems } from "./pendingItemsState";
import { pendingItemsHost, PanelPendingItems } from "./PendingItemsPanel";

/** Seconds of silence from "Ellos" before the warning; longer once they spoke. */
export const SILENCE_WITHOUT_VOICE = 40;
export const SILENCE_WITH_VOICE = 180;

export function silenceNotice(seconds: number, spokeThem: boolean): boolean {
  return seconds >= (spokeThem ? SILENCE_WITH_VOICE : SILENCE_WITHOUT_VOICE);
}

/** Draws the component again every second, for the clocks it shows. */
function useEverySecond(): void {
  const [, setNow] = useState(Date.now());
  useEffect(() => {
    const t = setInterval(() => setNow(Date.now()), 1000);
    return () => clearInterval(t);
  }, []);
}

function Meter({ titulo: title, detail, level }: { titulo: string; detail: string; level: number }) {
  return (
    <div className="juntas-medidor">
      <span className="juntas-medidor-titulo">{title}</span>
      <span className="juntas-medidor-detalle">{detail}</span>
      <span className="juntas-barra" role="meter" aria-valuenow={Math.min(1, level)} aria-valuemin={0} aria-valuemax={1} aria-label={title}>
        <span style={{ width: `${Math.min(1, level) * 100}%` }} />
      </span>
      <span className="juntas-palabra">{levelWord(level)}</span>
    </div>
  );
}

function Notices({ s }: { s: SesionJunta }) {
  return (
    <>
      {s.avisos.map((a) => (
        <p key={a} className="juntas-aviso">⚠︎ {a}</p>
      ))}
      {s.error ? <p className="juntas-error">{s.error}</p> : null}
    </>
  );
}

export function LiveScreen({ s, host }: { s: SesionJunta; host: MeetingsHost }) {
  const frame = useFrameHost();
  const levels = useSyncExternalStore(meetingLevels.subscribe, meetingLevels.getSnapshot);
  useEverySecond();
  // Counted from the last time "Ellos" was heard.
  const [heardIn, setHeardIn] = useState(Date.now());
  useEffect(() => {
    if (levelWord(levels.ellos) !== "silencio") setHeardIn(Date.now());
  }, [levels.ellos]);
  const silence = Math.floor((Date.now() - heardIn) / 1000);
  const spokeThem = s.frases.some((f) => f.canal === "ellos");
  const lines = useMemo(() => hacerLineas(s.frases, s.turnos, s.nombres, host.user), [s.frases, s.turnos, s.nombres, host.user]);
  return (
    <div className="juntas-vivo">
      <header className="juntas-cabeza">
        <span className="juntas-grabando">Grabando</span>
        <span className="juntas-reloj">{clock((Date.now() - s.inicio) / 1000)}</span>
        <h2>{s.titulo ?? tituloJunta(s.modo, s.fuente, s.inicio)}</h2>
        <button type="button" onClick={() => void frame.guardAction(() => currentMeeting.stop())}>Detener</button>
      </header>
      <div className="juntas-medidores">
        <Meter titulo="Yo" detail="Micrófono" level={levels.yo} />
        <Meter titulo="Ellos" detail="Audio del equipo" level={levels.ellos} />
      </div>
      {silenceNotice(silence, spokeThem) ? (
        <div className="juntas-aviso" role="alert">
          <strong>No llega audio de «Ellos»</strong>
          <p>
            Lleva {silence} segundos en silencio. Revisa que la junta esté sonando en este equipo y que el volumen no esté en cero. Lo que digas tú sí se está grabando.
          </p>
        </div>
      ) : null}
      <Notices s={s} />
      <p className="juntas-nota">Usa audífonos para que tu micrófono no repita a los demás. El audio se queda en tu equipo.</p>
      <h3>Transcripción en vivo · {s.frases.length} {plural(s.frases.length, "frase", "frases")}</h3>
      {lines.length === 0 ? (
        <p className="juntas-vacia">Esperando que alguien hable…</p>
      ) : (
        <Transcript lines={lines} frases={s.frases} turnos={s.turnos} followToEnd />
      )}
    </div>
  );
}

type StageState = "Pendiente" | "En curso" | "Listo" | "Con error";

export interface Stage {
  titulo: string;
  estado: StageState;
  detalle: string;
}

/** The four stages of a meeting being processed. */
export function stages(s: SesionJunta): Stage[] {
  const reading = s.modo === "archivo" && !s.textoListo && s.progreso?.fase === "leer";
  const last = s.frases.length > 0 ? Math.max(...s.frases.map((f) => f.fin)) : null;
  const dur = s.duracion ?? last;
  const preparing: Stage = reading
    ? { titulo: "Preparando tu junta", estado: "En curso", detalle: "Leyendo el archivo" }
    : { titulo: "Preparando tu junta", estado: "Listo", detalle: dur === null ? "Leyendo la grabación" : `Junta de ${duracion(dur)}` };
  const percent =
    s.progreso?.fase === "transcribir" ? ` · ${Math.round(Math.min(1, Math.max(0, s.progreso.valor)) * 100)} %` : "";
  const transcribing: Stage = s.textoListo
    ? { titulo: "Terminando la transcripción", estado: "Listo", detalle: "El texto completo ya está listo para leer." }
    : { titulo: "Terminando la transcripción", estado: "En curso", detalle: `Transcribiendo${percent}` };
  const saved: Stage = s.guardada
    ? { titulo: "Texto guardado en la nube de Savrun", estado: "Listo", detalle: "Solo se guarda el texto; el audio no sale de tu equipo." }
    : s.errorGuardar
      ? { titulo: "Guardando el texto en la nube de Savrun", estado: "Con error", detalle: "No se pudo guardar. El texto sigue en tu equipo; puedes reintentar abajo." }
      : { titulo: "Guardando el texto en la nube de Savrun", estado: s.guardando ? "En curso" : "Pendiente", detalle: "" };
  const long = (s.duracion ?? 0) >= 7200;
  const tuning: Stage = s.textoListo
    ? {
        titulo: "Afinando la separación de voces",
        estado: "En curso",
        detalle: long
          ? "Puede tardar bastante más en una junta tan larga. Puedes salir; sigue en segundo plano."
          : "Puede tardar varios minutos, según la duración y tu equipo. Puedes salir; sigue en segundo plano.",
      }
    : { titulo: "Afinando la separación de voces", estado: "Pendiente", detalle: "Empieza cuando el texto esté completo." };
  return [preparing, transcribing, saved, tuning];
}

function Header({ inicio: start, dur, modo: mode }: { inicio: number | string; dur: number | null; modo: string }) {
  return (
    <p className="juntas-datos">
      {dateLabel(start)} · {hourMinute(start)} · {duracion(dur)} · {mode === "vivo" ? "En vivo" : "Archivo"}
    </p>
  );
}

export function ProcessingScreen({ s, host }: { s: SesionJunta; host: MeetingsHost }) {
  const frame = useFrameHost();
  const lines = useMemo(() => hacerLineas(s.frases, s.turnos, s.nombres, host.user), [s.frases, s.turnos, s.nombres, host.user]);
  const cancel = async () => {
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
      return currentMeeting.cancel(s.id);
    });
  };
  const title = (typeof s.guardada?.title === "string" ? s.guardada.title : null) ?? s.titulo ?? tituloJunta(s.modo, s.fuente, s.inicio);
  // Shown, and waiting for the final transcript, while the meeting is processed.
  const work = useSessionWork(s, host, title, lines);
  return (
    <div className="juntas-procesando">
      <header className="juntas-cabeza">
        <Header inicio={s.inicio} dur={s.duracion ?? (lines.length ? lines[lines.length - 1]!.fin : null)} modo={s.modo} />
        <h2>{title}</h2>
        {work ? <SummaryButton {...work} open={() => undefined} /> : null}
        <button type="button" onClick={() => void cancel()}>Cancelar</button>
      </header>
      <ol className="juntas-etapas">
        {stages(s).map((e) => (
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
          <button type="button" onClick={() => void currentMeeting.save()}>Reintentar</button>
        </div>
      ) : null}
      <Notices s={s} />
      <p className="juntas-nota">
        {lines.length > 0 ? "Ya puedes leerla. Los nombres de las personas pueden cambiar cuando termine." : "La transcripción aparece aquí en cuanto haya texto."}
      </p>
      {lines.length > 0 ? <Transcript lines={lines} frases={s.frases} turnos={s.turnos} /> : null}
    </div>
  );
}

type Tab = "Chat" | "Personas" | "Resumen" | "Pendientes" | "Decisiones" | "Copiloto";

/** A finished meeting's agent work: its account and the meeting as the chat and summary see it. */
interface MeetingWork {
  host: MeetingsHost;
  identity: Identity;
  meeting: OpenMeeting;
  /** The meeting's pending list: the summary hands it what it brought, the "Pendientes" tab shows it. */
  pendientes: MeetingPendingItems;
}

function useWork(host: MeetingsHost, identity: Identity | null, meeting: OpenMeeting | null): MeetingWork | null {
  return useMemo(
    () => (identity && meeting && host.runs ? { host, identity, meeting, pendientes: pendingItemsOf(pendingItemsHost(host, identity, meeting)) } : null),
    [host, identity, meeting],
  );
}

function People(props: {
  frases: readonly Phrase[];
  turnos: readonly Turn[];
  nombres: Record<string, string>;
  live: boolean;
  /** The transcript's lines, as the transcript beside draws them. */
  lines: readonly Line[];
  rename: (key: string, name: string) => void;
}) {
  const { lines } = props;
  const numbers = numberPeople(props.frases, props.turnos);
  const rows: Array<{ clave: string; marker: string; nombre: string }> = [];
  if (props.live || props.frases.some((f) => f.canal === "yo")) rows.push({ clave: "yo", marker: "Yo", nombre: props.nombres.yo ?? "" });
  for (const [person, n] of [...numbers.entries()].sort((a, b) => a[1] - b[1]))
    rows.push({ clave: String(person), marker: `Persona ${n}`, nombre: props.nombres[String(person)] ?? "" });
  return (
    <div className="juntas-personas">
      {rows.length === 0 ? <p>Las personas aparecen al separar las voces.</p> : null}
      {rows.map((f) => {
        const theirs = lines.filter((l) => (f.clave === "yo" ? l.canal === "yo" : l.canal !== "yo" && String(l.persona) === f.clave));
        const time = theirs.reduce((t, l) => t + Math.max(0, l.fin - l.inicio), 0);
        return (
          <div key={f.clave} className="juntas-persona">
            <input
              aria-label={`Nombre de ${f.marker}`}
              placeholder={f.marker}
              defaultValue={f.nombre}
              onBlur={(e) => {
                if (e.target.value.trim() !== f.nombre.trim()) props.rename(f.clave, e.target.value);
              }}
            />
            <span>{theirs.length} {plural(theirs.length, "frase", "frases")}</span>
            <span>{duracion(time)} hablando</span>
          </div>
        );
      })}
      <p className="juntas-nota">
        {props.live
          ? "Las voces de «Ellos» aparecen aquí conforme hablan. "
          : "En una grabación todas las voces vienen mezcladas: búscate entre las personas y ponte tu nombre. "}
        Toca un nombre para renombrarlo en toda la junta.
      </p>
    </div>
  );
}

function Side({
  tab,
  setTab,
  work,
  ...props
}: Parameters<typeof People>[0] & { tab: Tab; setTab: (p: Tab) => void; work: MeetingWork | null }) {
  const placeholders: Partial<Record<Tab, string>> = {
    Decisiones: "Registrará lo que se decidió en la junta y lo llevará a las decisiones del proyecto.",
    Copiloto: "Te sugerirá preguntas y pendientes mientras la junta sigue.",
  };
  const [more, setMore] = useState(false);
  return (
    <aside className="juntas-lateral">
      <div className="segmented juntas-pestanas" role="tablist" aria-label="Paneles de la junta">
        {(["Chat", "Personas", "Resumen", "Pendientes"] as Tab[]).map((p) => (
          <button key={p} type="button" role="tab" className="segmented-item" aria-selected={tab === p} onClick={() => setTab(p)}>
            {p}
          </button>
        ))}
        <span className="juntas-mas">
          <button type="button" className="segmented-item" aria-expanded={more} onClick={() => setMore(!more)}>
            Más
          </button>
          {more ? (
            <span className="card juntas-mas-menu">
              {(["Decisiones", "Copiloto"] as Tab[]).map((p) => (
                <button
                  key={p}
                  type="button"
                  className="btn btn-ghost btn-small"
                  onClick={() => {
                    setMore(false);
                    setTab(p);
                  }}
                >
                  {p} <span className="juntas-tag">Próximamente</span>
                </button>
              ))}
            </span>
          ) : null}
        </span>
      </div>
      {tab === "Personas" ? <People {...props} /> : null}
      {placeholders[tab] ? (
        <div className="placeholder">
          <p>{placeholders[tab]}</p>
          <button type="button" className="btn btn-small" onClick={() => setTab("Chat")}>‹ Chat</button>
        </div>
      ) : null}
      {tab === "Chat" && work ? <PanelChat host={work.host} identity={work.identity} meeting={work.meeting} /> : null}
      {tab === "Resumen" && work ? (
        <PanelSummary host={work.host} identity={work.identity} meeting={work.meeting} pendientes={work.pendientes} />
      ) : null}
      {tab === "Pendientes" && work ? <PanelPendingItems host={work.host} meeting={work.meeting} identity={work.identity} estado={work.pendientes} /> : null}
      {(tab === "Chat" || tab === "Resumen" || tab === "Pendientes") && !work ? (
        <div className="placeholder">
          <p className="placeholder-tag">Próximamente</p>
        </div>
      ) : null}
    </aside>
  );
}

function ButtonCopy({ texto: text }: { texto: string }) {
  const [done, setDone] = useState(false);
  return (
    <button
      type="button"
      onClick={() =>
        void navigator.clipboard.writeText(text).then(() => {
          setDone(true);
          setTimeout(() => setDone(false), 1500);
        }, () => undefined)
      }
    >
      {done ? "Copiada" : "Copiar"}
    </button>
  );
}

/** "Citar en el chat": the lines join the chat's citations and the chat tab opens. */
function quoteWith(work: MeetingWork | null, setTab: (p: Tab) => void): ((lines: Line[]) => void) | undefined {
  if (!work) return undefined;
  return (lines) => {
    meetingChat(work.identity, work.meeting).quote(lines);
    setTab("Chat");
  };
}

/** The window's own meeting as its chat and summary see it: final once it ended. */
function useSessionWork(s: SesionJunta, host: MeetingsHost, title: string, lines: Line[]): MeetingWork | null {
  const projectName = host.projectName(s.projectId) ?? "";
  const meeting = useMemo<OpenMeeting>(
    () => ({
      proyectoId: s.projectId,
      projectName,
      clave: s.id,
      titulo: title,
      final: s.fase === "terminada",
      lineas: lines,
      inicio: s.inicio,
      duracion: s.duracion ?? lines.at(-1)?.fin ?? 0,
    }),
    [s.projectId, projectName, s.id, title, s.fase, lines, s.inicio, s.duracion],
  );
  return useWork(host, s.identity, meeting);
}

/** A saved meeting as its chat and summary see it: its transcript is final. */
function rowMeeting(row: Row, lines: Line[], host: MeetingsHost): OpenMeeting {
  const mode = row.mode === "vivo" ? "vivo" : "archivo";
  const metrics = row.metrics && typeof row.metrics === "object" ? (row.metrics as Row) : {};
  const projectId = String(row.project_id ?? "");
  const start = Date.parse(String(row.started_at));
  return {
    proyectoId: projectId,
    projectName: host.projectName(projectId) ?? "",
    clave: meetingKey({ id: String(row.id), chat_key: typeof metrics.chat_key === "string" ? metrics.chat_key : null }),
    titulo: typeof row.title === "string" && row.title ? row.title : tituloJunta(mode, row.source as string | null, String(row.started_at)),
    final: true,
    lineas: lines,
    inicio: Number.isFinite(start) ? start : 0,
    duracion: typeof row.duration_s === "number" ? row.duration_s : (lines.at(-1)?.fin ?? 0),
  };
}

/** The window's own meeting once it ended, failed or was cancelled. */
export function SessionView({ s, host, goBack }: { s: SesionJunta; host: MeetingsHost; goBack: () => void }) {
  const lines = useMemo(() => hacerLineas(s.frases, s.turnos, s.nombres, host.user), [s.frases, s.turnos, s.nombres, host.user]);
  const title = (typeof s.guardada?.title === "string" ? s.guardada.title : null) ?? s.titulo ?? tituloJunta(s.modo, s.fuente, s.inicio);
  const work = useSessionWork(s, host, title, lines);
  const [tab, setTab] = useState<Tab>("Personas");
  return (
    <div className="juntas-vista">
      <header className="juntas-cabeza">
        <button type="button" onClick={goBack}>← Juntas</button>
        <Header inicio={s.inicio} dur={s.duracion} modo={s.modo} />
        <h2>{title}</h2>
        <span className="juntas-guardado">{s.guardando ? "Guardando…" : s.guardada ? "Guardada en el proyecto" : ""}</span>
        <ButtonCopy texto={copyTranscript(title, lines)} />
        {work ? <SummaryButton {...work} open={() => setTab("Resumen")} /> : null}
      </header>
      <Notices s={s} />
      {s.fase === "cancelada" ? <p className="juntas-nota">La junta se canceló.</p> : null}
      {s.errorGuardar ? (
        <p className="juntas-error">
          No se guardó en el proyecto: {s.errorGuardar}. El texto sigue en {s.carpeta}.{" "}
          <button type="button" onClick={() => void currentMeeting.save()}>Reintentar</button>
        </p>
      ) : null}
      <div className="juntas-cuerpo">
        <Transcript lines={lines} frases={s.frases} turnos={s.turnos} quote={quoteWith(work, setTab)} />
        <Side
          tab={tab}
          setTab={setTab}
          work={work}
          frases={s.frases}
          turnos={s.turnos}
          nombres={s.nombres}
          live={s.modo === "vivo"}
          lines={lines}
          rename={(key, name) => void currentMeeting.rename(key, name)}
        />
      </div>
    </div>
  );
}

/** A saved meeting opened from the list. */
export function SavedView({ id, host, goBack }: { id: string; host: MeetingsHost; goBack: () => void }) {
  const frame = useFrameHost();
  const [row, setRow] = useState<Row | null | undefined>(undefined);
  const [error, setError] = useState<string | null>(null);
  const identity = host.calls.currentIdentity;
  useEffect(() => {
    if (!identity) return;
    let current = true;
    createDataLayer(host.calls, identity)
      .juntas.get(id)
      .then(
        (r) => current && setRow((r as Row | null) ?? null),
        (err) => current && setError(describeFailure(err)),
      );
    return () => {
      current = false;
    };
  }, [id, identity, host.calls]);
  const phrases = useMemo(() => (Array.isArray(row?.transcript) ? row!.transcript.map(readPhrase).filter((f): f is Phrase => f !== null) : []), [row]);
  const turns = useMemo(() => readTurns(row?.speakers), [row]);
  const [names, setNames] = useState<Record<string, string>>({});
  useEffect(() => {
    const p = row?.participants;
    setNames(p && typeof p === "object" ? Object.fromEntries(Object.entries(p as Row).filter(([, v]) => typeof v === "string")) as Record<string, string> : {});
  }, [row]);
  const lines = useMemo(() => hacerLineas(phrases, turns, names, host.user), [phrases, turns, names, host.user]);
  const meeting = useMemo<OpenMeeting | null>(() => (row ? rowMeeting(row, lines, host) : null), [row, lines, host]);
  const work = useWork(host, identity, meeting);
  const [tab, setTab] = useState<Tab>("Personas");
  if (error) return <p className="juntas-error">{error}</p>;
  if (row === undefined) return <p className="juntas-vacia">Cargando…</p>;
  if (row === null) return <p className="juntas-vacia">Esa junta ya no existe</p>;
  const mode = row.mode === "vivo" ? "vivo" : "archivo";
  const title = typeof row.title === "string" && row.title ? row.title : tituloJunta(mode, row.source as string | null, String(row.started_at));
  const save = (patch: Row) =>
    frame.guardAction(async () => {
      if (!identity) return;
      await createDataLayer(host.calls, identity).juntas.update(id, patch);
    });
  return (
    <div className="juntas-vista">
      <header className="juntas-cabeza">
        <button type="button" onClick={goBack}>← Juntas</button>
        <Header inicio={String(row.started_at)} dur={typeof row.duration_s === "number" ? row.duration_s : null} modo={mode} />
        <input
          className="juntas-titulo"
          aria-label="Título de la junta"
          defaultValue={title}
          onBlur={(e) => {
            const fresh = e.target.value.trim();
            if (fresh !== "" && fresh !== title) void save({ title: fresh });
          }}
        />
        <ButtonCopy texto={copyTranscript(title, lines)} />
        {work ? <SummaryButton {...work} open={() => setTab("Resumen")} /> : null}
      </header>
      <div className="juntas-cuerpo">
        <Transcript lines={lines} frases={phrases} turnos={turns} quote={quoteWith(work, setTab)} />
        <Side
          tab={tab}
          setTab={setTab}
          work={work}
          frases={phrases}
          turnos={turns}
          nombres={names}
          live={mode === "vivo"}
          lines={lines}
          rename={(key, name) => {
            const next = { ...names, [key]: name.trim() };
            setNames(next);
            const saved = Object.fromEntries(Object.entries(next).filter(([, v]) => v.trim() !== ""));
            void save({ participants: saved });
          }}
        />
      </div>
    </div>
  );
}
