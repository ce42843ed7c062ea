/** A meeting while it records: the levels of both channels, the silence warning and the live text. */
import { useEffect, useMemo, useState, useSyncExternalStore } from "react";
import { plural } from "../base/format";
import { useFrameHost } from "../base/frameHost";
import type { MeetingsHost } from "./meetingsFace";
import { lines as hacerLineas, levelWord, clock, tituloJunta } from "./formats";
import { currentMeeting, meetingLevels, type SesionJunta } from "./meetingSession";
import { Transcript } from "./Transcript";
import { Notices } from "./meetingParts";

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
