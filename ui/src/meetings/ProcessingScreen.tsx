/** A meeting being processed: its four stages, and its transcript as it comes. */
import { useMemo } from "react";
import { useFrameHost } from "../base/frameHost";
import type { MeetingsHost } from "./meetingsFace";
import { SummaryButton } from "./MeetingPanels";
import { duracion, lines as hacerLineas, tituloJunta } from "./formats";
import { currentMeeting, type SesionJunta } from "./meetingSession";
import { Transcript } from "./Transcript";
import { Header, Notices, useSessionWork } from "./meetingParts";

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
