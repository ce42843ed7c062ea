/** The Juntas screen, filled by the meetings feature; it starts afresh for another account. */
import { PantallaJuntas } from "./MeetingsScreen";
import { useAnfitrionDeJuntas } from "./MeetingsHost";

export function JuntasScreen() {
  const host = useAnfitrionDeJuntas();
  const identity = host.calls.currentIdentity;
  const key = `${identity ? `${identity.userId}:${identity.generation}` : ""}:${host.proyecto?.id ?? ""}`;
  return <PantallaJuntas key={key} host={host} />;
}
