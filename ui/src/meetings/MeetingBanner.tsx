/** `BannerJunta`:
 * The running meeting announced on the other screens (and on the Juntas
 * screen of another project): recording with its clock, processing, or
 * ready once saved.
 */
import { useEffect, useState, useSyncExternalStore } from "react";
import { useFrameHost } from "../base/frameHost";
import type { AnfitrionDeJuntas } from "./hostTypes";
import { reloj, tituloJunta } from "./formats";
import "./meetings.css";
import { juntaActual } from "./meetingSession";

export function BannerJunta({ host, enJuntasDe }: { host: AnfitrionDeJuntas; enJuntasDe: string | null }) {
  const frame = useFrameHost();
  const { sesion: s } = useSyncExternalStore(juntaActual.subscribe, juntaActual.getSnapshot);
  const [, setTic] = useState(0);
  useEffect(() => {
    if (s?.fase !== "grabando") return;
    const t = setInterval(() => setTic((n) => n + 1), 1000);
    return () => clearInterval(t);
  }, [s?.fase]);
  if (!s || enJuntasDe === s.projectId) return null;
  const donde = ` en «${host.nombreProyecto(s.projectId) ?? "otro proyecto"}»`;
  const ir = () => host.irAJuntas(s.projectId);
  if (s.fase === "grabando") {
    return (
      <div className="junta-banner" role="status">
        <span>Grabando junta · {reloj((Date.now() - s.inicio) / 1000)}{donde}</span>
        <button type="button" onClick={ir}>Ir a la junta</button>
        <button type="button" onClick={() => void frame.guardAction(() => juntaActual.detener())}>Detener</button>
      </div>
    );
  }
  if (s.fase === "procesando") {
    return (
      <div className="junta-banner" role="status">
        <span>{s.textoListo ? "Afinando la separación de voces · puede tardar unos minutos" : "Transcribiendo la junta…"}{donde}</span>
        <button type="button" onClick={ir}>Ir a la junta</button>
      </div>
    );
  }
  if (s.fase === "terminada" && s.guardada) {
    const titulo = typeof s.guardada.title === "string" ? s.guardada.title : (s.titulo ?? tituloJunta(s.modo, s.fuente, s.inicio));
    return (
      <div className="junta-banner" role="status">
        <span>Junta lista · {titulo}{donde}</span>
        <button type="button" onClick={ir}>Abrir</button>
        <button type="button" aria-label="Cerrar el aviso" onClick={() => juntaActual.descartar()}>×</button>
      </div>
    );
  }
  return null;
}
