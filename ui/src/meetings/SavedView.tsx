/** A saved meeting, read from its row: its transcript tools and the side tabs. */
import { useEffect, useMemo, useState } from "react";
import { useFrameHost } from "../base/frameHost";
import { createDataLayer } from "../data/dataLayer";
import type { Row } from "../data/rows";
import { describeFailure } from "../base/errors";
import type { MeetingsHost } from "./meetingsFace";
import type { OpenMeeting } from "./meetingStates";
import { meetingKey } from "./thread";
import { SummaryButton } from "./MeetingPanels";
import { copyTranscript, lines as hacerLineas, tituloJunta, type Phrase, type Line } from "./formats";
import { readPhrase, readTurns } from "./meetingSession";
import { Transcript } from "./Transcript";
import { ButtonCopy, Header, quoteWith, Side, useWork, type Tab } from "./meetingParts";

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
