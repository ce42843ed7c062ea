/**
 * What the screens of one meeting share: its notices and header line, its
 * agent work, and the side tabs of a finished or saved meeting.
 */
import { useMemo, useState } from "react";
import { plural } from "../base/format";
import type { Identity } from "../base/identity";
import type { MeetingsHost } from "./meetingsFace";
import type { OpenMeeting } from "./meetingStates";
import { meetingChat } from "./meetingChat";
import { PanelChat, PanelSummary } from "./MeetingPanels";
import { duracion, dateLabel, hourMinute, numberPeople, type Phrase, type Line, type Turn } from "./formats";
import type { SesionJunta } from "./meetingSession";
import { pendingItemsOf, type MeetingPendingItems } from "./pendingItemsState";
import { pendingItemsHost, PendingItemsPanel } from "./PendingItemsPanel";

export function Notices({ s }: { s: SesionJunta }) {
  return (
    <>
      {s.avisos.map((a) => (
        <p key={a} className="juntas-aviso">⚠︎ {a}</p>
      ))}
      {s.error ? <p className="juntas-error">{s.error}</p> : null}
    </>
  );
}

export function Header({ inicio: start, dur, modo: mode }: { inicio: number | string; dur: number | null; modo: string }) {
  return (
    <p className="juntas-datos">
      {dateLabel(start)} · {hourMinute(start)} · {duracion(dur)} · {mode === "vivo" ? "En vivo" : "Archivo"}
    </p>
  );
}

export type Tab = "Chat" | "Personas" | "Resumen" | "Pendientes" | "Decisiones" | "Copiloto";

/** A finished meeting's agent work: its account and the meeting as the chat and summary see it. */
interface MeetingWork {
  host: MeetingsHost;
  identity: Identity;
  meeting: OpenMeeting;
  /** The meeting's pending list: the summary hands it what it brought, the "Pendientes" tab shows it. */
  pendientes: MeetingPendingItems;
}

export function useWork(host: MeetingsHost, identity: Identity | null, meeting: OpenMeeting | null): MeetingWork | null {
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

export function Side({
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
      {tab === "Pendientes" && work ? <PendingItemsPanel host={work.host} meeting={work.meeting} identity={work.identity} estado={work.pendientes} /> : null}
      {(tab === "Chat" || tab === "Resumen" || tab === "Pendientes") && !work ? (
        <div className="placeholder">
          <p className="placeholder-tag">Próximamente</p>
        </div>
      ) : null}
    </aside>
  );
}

export function ButtonCopy({ texto: text }: { texto: string }) {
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
export function quoteWith(work: MeetingWork | null, setTab: (p: Tab) => void): ((lines: Line[]) => void) | undefined {
  if (!work) return undefined;
  return (lines) => {
    meetingChat(work.identity, work.meeting).quote(lines);
    setTab("Chat");
  };
}

/** The window's own meeting as its chat and summary see it: final once it ended. */
export function useSessionWork(s: SesionJunta, host: MeetingsHost, title: string, lines: Line[]): MeetingWork | null {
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
