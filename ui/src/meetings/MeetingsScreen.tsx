/**
 * The "Juntas" screen of a project: the running meeting of this window when
 * it belongs to the project, a saved meeting opened from the list, or the
 * list itself.
 */
import { useEffect, useState, useSyncExternalStore } from "react";
import type { AnfitrionDeJuntas } from "./hostTypes";
import { ListaJuntas } from "./MeetingList";
import { juntaActual, modelosDeVoz } from "./meetingSession";
import { PantallaEnVivo, PantallaProcesando, VistaDeSesion, VistaGuardada } from "./MeetingView";
import "./meetings.css";

export function PantallaJuntas({ host }: { host: AnfitrionDeJuntas }) {
  const { sesion } = useSyncExternalStore(juntaActual.subscribe, juntaActual.getSnapshot);
  // null: the list; "actual": this window's meeting; else a saved meeting's id.
  const [abierta, setAbierta] = useState<string | null>("actual");
  useEffect(() => {
    void modelosDeVoz.cargar(host.calls);
  }, [host.calls]);
  const proyecto = host.proyecto;
  if (!proyecto) return null;
  const propia = sesion && sesion.projectId === proyecto.id ? sesion : null;
  const guardadaId = typeof propia?.guardada?.id === "string" ? propia.guardada.id : null;
  const volver = () => {
    if (propia && propia.fase !== "grabando" && propia.fase !== "procesando" && (propia.guardada || propia.fase !== "terminada"))
      juntaActual.descartar();
    setAbierta(null);
  };
  if (propia && (abierta === "actual" || abierta === propia.id || (guardadaId && abierta === guardadaId))) {
    if (propia.fase === "grabando") return <PantallaEnVivo s={propia} host={host} />;
    if (propia.fase === "procesando") return <PantallaProcesando s={propia} host={host} />;
    return <VistaDeSesion s={propia} host={host} volver={volver} />;
  }
  if (abierta && abierta !== "actual") return <VistaGuardada id={abierta} host={host} volver={() => setAbierta(null)} />;
  return <ListaJuntas host={host} abrir={setAbierta} abrirActual={() => setAbierta("actual")} />;
}
