/** `BannerJunta`:
 * The running meeting announced on the other screens (and on the Juntas
 * screen of another project): recording with its clock, processing, or
 * ready once saved.
 */
import { useEffect, useState, useSyncExternalStore } from "react";
import { useFrameHost } from "../base/frameHost";
import type { MeetingsHost } from "./meetingsFace";
import { clock, tituloJunta } from "./formats";
import "./meetings.css";
import { currentMeeting } from "./meetingSession";

export function BannerJunta({ host, enJuntasDe: inMeetingsOf }: { host: MeetingsHost; enJuntasDe: string | null }) {
  const frame = useFrameHost();
  const { sesion: s } = useSyncExternalStore(currentMeeting.subscribe, currentMeeting.getSnapshot);
  const [, setTic] = useState(0);
  useEffect(() => {
    if (s?.fase !== "grabando") return;
    const t = setInterval(() => setTic((n) => n + 1), 1000);
    return () => clearInterval(t);
  }, [s?.fase]);
  if (!s || inMeetingsOf === s.projectId) return null;
  const where = ` en «${host.projectName(s.projectId) ?? "otro proyecto"}»`;
  const goTo = () => host.goToMeetings(s.projectId);
  if (s.fase === "grabando") {
    return (
      <div className="junta-banner" role="status">
        <span>Grabando junta · {clock((Date.now() - s.inicio) / 1000)}{where}</span>
        <button type="button" onClick={goTo}>Ir a la junta</button>
        <button type="button" onClick={() => void frame.guardAction(() => currentMeeting.stop())}>Detener</button>
      </div>
    );
  }
  if (s.fase === "procesando") {
    return (
      <div className="junta-banner" role="status">
        <span>{s.textoListo ? "Afinando la separación de voces · puede tardar unos minutos" : "Transcribiendo la junta…"}{where}</span>
        <button type="button" onClick={goTo}>Ir a la junta</button>
      </div>
    );
  }
  if (s.fase === "terminada" && s.guardada) {
    const title = typeof s.guardada.title === "string" ? s.guardada.title : (s.titulo ?? tituloJunta(s.modo, s.fuente, s.inicio));
    return (
      <div className="junta-banner" role="status">
        <span>Junta lista · {title}{where}</span>
        <button type="button" onClick={goTo}>Abrir</button>
        <button type="button" aria-label="Cerrar el aviso" onClick={() => currentMeeting.discard()}>×</button>
      </div>
    );
  }
  return null;
}
