/** The window's own meeting once it ended: its transcript tools and the side tabs. */
import { useMemo, useState } from "react";
import type { MeetingsHost } from "./meetingsFace";
import { SummaryButton } from "./MeetingPanels";
import { copyTranscript, lines as hacerLineas, tituloJunta } from "./formats";
import { currentMeeting, type SesionJunta } from "./meetingSession";
import { Transcript } from "./Transcript";
import { ButtonCopy, Header, Notices, quoteWith, Side, useSessionWork, type Tab } from "./meetingParts";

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
