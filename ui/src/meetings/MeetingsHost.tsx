/**
 * What the meetings feature gets of the frame: the account's calls, the open
 * project, the user's name, the kept-audio setting and the way to a
 * project's Juntas screen; and the meeting banner above the other screens.
 */
import { useEffect, useMemo, useSyncExternalStore } from "react";
import type { TabStatus } from "../base/contribution";
import { insideProject } from "../base/screens";
import type { AnfitrionDeJuntas } from "./hostTypes";
import { BannerJunta } from "./MeetingBanner";
import { juntaActual } from "./meetingSession";
import { useFrame, useNavigation } from "./meetingsFace";
import { conserveJuntaAudio } from "../session/settings";

export function useAnfitrionDeJuntas(): AnfitrionDeJuntas {
  const frame = useFrame();
  const state = useNavigation();
  useSyncExternalStore(frame.gate.subscribe, frame.gate.getSnapshot);
  const settings = useSyncExternalStore(frame.settings.subscribe, frame.settings.getSnapshot);
  const lists = useSyncExternalStore(frame.lists.subscribe, frame.lists.getSnapshot);
  const calls = frame.gate.calls;
  useEffect(() => {
    juntaActual.configurar({ calls, conservarAudio: () => conserveJuntaAudio(frame.settings.getSnapshot()) });
  }, [calls, frame]);
  const project = insideProject(state.selection);
  const identity = calls.currentIdentity;
  return useMemo<AnfitrionDeJuntas>(
    () => ({
      calls,
      proyecto: project ? { id: project.id, nombre: project.name } : null,
      usuario: settings.userName || null,
      conservarAudio: conserveJuntaAudio(settings),
      ponerConservarAudio: (conservar) => frame.settings.update({ conserveJuntaAudio: conservar }),
      irAJuntas: (projectId) => {
        const p = frame.lists.getSnapshot().projects.find((x) => x.id === projectId);
        if (!p) return;
        frame.navigation.select({ project: { id: p.id, name: p.name }, thread: null, generalChat: false });
        frame.navigation.openScreen("juntas");
      },
      nombreProyecto: (projectId) => lists.projects.find((p) => p.id === projectId)?.name ?? null,
      corridas: frame.corridas,
      jira: frame.juntasJira,
    }),
    // identity: a new host for another account.
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [calls, identity, project?.id, project?.name, settings, lists.projects, frame],
  );
}

/** The running meeting's banner, except on the Juntas screen of its own project. */
export function JuntasBanner() {
  const state = useNavigation();
  const host = useAnfitrionDeJuntas();
  const enJuntasDe = state.screen === "juntas" ? (insideProject(state.selection)?.id ?? null) : null;
  return <BannerJunta host={host} enJuntasDe={enJuntasDe} />;
}

/** Whether a meeting records in this project now (the project bar's "Juntas" tab says so). */
function useMeetingRecordsIn(projectId: string | null): boolean {
  const { sesion } = useSyncExternalStore(juntaActual.subscribe, juntaActual.getSnapshot);
  return projectId !== null && sesion !== null && sesion.projectId === projectId && sesion.fase === "grabando";
}

/** The project bar's "Juntas" tab: "Junta en curso" and its dot while a meeting records in the project. */
export function useMeetingTab(projectId: string | null): TabStatus {
  const recording = useMeetingRecordsIn(projectId);
  return { detail: recording ? "Junta en curso" : "", dot: recording ? "Junta en curso" : null };
}
