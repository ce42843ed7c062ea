/**
 * The "Juntas" screen of a project: the running meeting of this window when
 * it belongs to the project, a saved meeting opened from the list, or the
 * list itself.
 */
import { useEffect, useState, useSyncExternalStore } from "react";
import { identityKey } from "../base/identity";
import type { MeetingsHost } from "./meetingsFace";
import { useMeetingsHost } from "./MeetingsHost";
import { MeetingList } from "./MeetingList";
import { currentMeeting, voiceModels } from "./meetingSession";
import { LiveScreen } from "./LiveScreen";
import { ProcessingScreen } from "./ProcessingScreen";
import { SavedView } from "./SavedView";
import { SessionView } from "./SessionView";
import "./meetings.css";

export function MeetingsScreen({ host }: { host: MeetingsHost }) {
  const { sesion: session } = useSyncExternalStore(currentMeeting.subscribe, currentMeeting.getSnapshot);
  // null: the list; "actual": this window's meeting; else a saved meeting's id.
  const [open, setOpen] = useState<string | null>("actual");
  useEffect(() => {
    void voiceModels.load(host.calls);
  }, [host.calls]);
  const project = host.proyecto;
  if (!project) return null;
  const own = session && session.projectId === project.id ? session : null;
  const savedId = typeof own?.guardada?.id === "string" ? own.guardada.id : null;
  const goBack = () => {
    if (own && own.fase !== "grabando" && own.fase !== "procesando" && (own.guardada || own.fase !== "terminada"))
      currentMeeting.discard();
    setOpen(null);
  };
  if (own && (open === "actual" || open === own.id || (savedId && open === savedId))) {
    if (own.fase === "grabando") return <LiveScreen s={own} host={host} />;
    if (own.fase === "procesando") return <ProcessingScreen s={own} host={host} />;
    return <SessionView s={own} host={host} goBack={goBack} />;
  }
  if (open && open !== "actual") return <SavedView id={open} host={host} goBack={() => setOpen(null)} />;
  return <MeetingList host={host} open={setOpen} openCurrent={() => setOpen("actual")} />;
}

/** The Juntas screen, filled by the meetings feature; it starts afresh for another account. */
export function MeetingsScreenKeyed() {
  const host = useMeetingsHost();
  const identity = host.calls.currentIdentity;
  const key = `${identityKey(identity)}:${host.proyecto?.id ?? ""}`;
  return <MeetingsScreen key={key} host={host} />;
}
