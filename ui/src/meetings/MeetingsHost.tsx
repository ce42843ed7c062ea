/**
 * What the meetings feature gets of the frame: the account's calls, the open
 * project, the user's name, the kept-audio setting and the way to a
 * project's Juntas screen; and the meeting banner above the other screens.
 */
import { useEffect, useMemo, useSyncExternalStore } from "react";
import type { TabStatus } from "../base/contribution";
import { insideProject } from "../base/screens";
import { BannerJunta } from "./MeetingBanner";
import { currentMeeting } from "./meetingSession";
import { useFrame, useNavigation, type MeetingsHost } from "./meetingsFace";
import { conserveJuntaAudio } from "../session/settings";

export function useMeetingsHost(): MeetingsHost {
  const frame = useFrame();
  const state = useNavigation();
  useSyncExternalStore(frame.gate.subscribe, frame.gate.getSnapshot);
  const settings = useSyncExternalStore(frame.settings.subscribe, frame.settings.getSnapshot);
  const lists = useSyncExternalStore(frame.lists.subscribe, frame.lists.getSnapshot);
  const calls = frame.gate.calls;
  useEffect(() => {
    currentMeeting.configure({ calls, keepAudio: () => conserveJuntaAudio(frame.settings.getSnapshot()) });
  }, [calls, frame]);
  const project = insideProject(state.selection);
  const identity = calls.currentIdentity;
  return useMemo<MeetingsHost>(
    () => ({
      calls,
      proyecto: project ? { id: project.id, nombre: project.name } : null,
      user: settings.userName || null,
      keepAudio: conserveJuntaAudio(settings),
      setKeepAudio: (keep) => frame.settings.update({ conserveJuntaAudio: keep }),
      goToMeetings: (projectId) => {
        const p = frame.lists.getSnapshot().projects.find((x) => x.id === projectId);
        if (!p) return;
        frame.navigation.select({ project: { id: p.id, name: p.name }, thread: null, generalChat: false });
        frame.navigation.openScreen("juntas");
      },
      projectName: (projectId) => lists.projects.find((p) => p.id === projectId)?.name ?? null,
      runs: frame.meetingRuns,
      jira: frame.meetingsJira,
    }),
    // identity: a new host for another account.
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [calls, identity, project?.id, project?.name, settings, lists.projects, frame],
  );
}

/** The running meeting's banner, except on the Juntas screen of its own project. */
export function MeetingsBanner() {
  const state = useNavigation();
  const host = useMeetingsHost();
  const inMeetingsOf = state.screen === "juntas" ? (insideProject(state.selection)?.id ?? null) : null;
  return <BannerJunta host={host} enJuntasDe={inMeetingsOf} />;
}

/** Whether a meeting records in this project now (the project bar's "Juntas" tab says so). */
function useMeetingRecordsIn(projectId: string | null): boolean {
  const { sesion: session } = useSyncExternalStore(currentMeeting.subscribe, currentMeeting.getSnapshot);
  return projectId !== null && session !== null && session.projectId === projectId && session.fase === "grabando";
}

/** The project bar's "Juntas" tab: "Junta en curso" and its dot while a meeting records in the project. */
export function useMeetingTab(projectId: string | null): TabStatus {
  const recording = useMeetingRecordsIn(projectId);
  return { detail: recording ? "Junta en curso" : "", dot: recording ? "Junta en curso" : null };
}
