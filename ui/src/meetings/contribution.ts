/**
 * The meetings feature as the frame wires it: the Juntas screen (on
 * demand) with its palette entry and its project tab, the running
 * meeting's banner above the other screens, and the face its host reads
 * (`MeetingsFace`, the frame's stores and the meetings' runs and Jira).
 */
import { give, paletteCommand, type Contribution } from "../base/contribution";
import { onDemand } from "../base/onDemand";
import { MeetingsBanner, useMeetingTab } from "./MeetingsHost";
import { MeetingsFaceBox, type MeetingsFace } from "./meetingsFace";

export const meetings: Contribution<MeetingsFace> = {
  name: "meetings",
  palette: [
    { at: 50, command: ({ insideProject, mod }) => paletteCommand("juntas", "irA", "Juntas", "reuniones grabacion transcripcion voz", `${mod}+5`, { kind: "screen", screen: "juntas" }, insideProject) },
  ],
  screens: { juntas: onDemand(() => import("./MeetingsScreen").then((m) => m.MeetingsScreenKeyed)) },
  projectTabs: [{ at: 50, screen: "juntas", label: "Juntas", useStatus: useMeetingTab }],
  banners: [MeetingsBanner],
  faces: (frame) => [give(MeetingsFaceBox, frame)],
};
