/**
 * What the meetings' runs take of the frame: read-only slots of the thread
 * work's run slots, their entries in the running-work list beside the work
 * view's runs, and the agents, project and context limit they run with;
 * and the Jira their pending items are sent to.
 */
import { AGENT_CATALOG, runEffort } from "../base/agentCatalog";
import type { LiveRun } from "../base/frameState";
import type { MeetingRuns, MeetingJira, MeetingSlot } from "../meetings/meetingsFace";
import { connectedJira } from "../meetings/jiraDelivery";
import type { SettingsStore } from "../session/settings";
import type { RunSlot } from "../thread/slots";
import type { ThreadWork } from "../thread/work";
import { readinessOf, type WorkFrame } from "../thread/workHost";
import { TOOL_ADDRESSES } from "../tools/addresses";
import type { Runs } from "./runs";

/** The frame's stores and thread work the meetings' runs use. */
export type MeetingRunsFrame = WorkFrame & {
  readonly work: Pick<ThreadWork, "slots" | "drain">;
  readonly runs: Pick<Runs, "setMeetingRuns">;
};

export function meetingRunsOf(frame: MeetingRunsFrame): MeetingRuns {
  /** The meetings' runs in the running-work list, by the run slot that holds them. */
  const listed = new Map<MeetingSlot, LiveRun>();
  // A slot no longer held (the account changed and the slots were reset) lists nothing.
  const publish = () => {
    for (const slot of [...listed.keys()]) if (!frame.work.slots.has(slot as RunSlot)) listed.delete(slot);
    frame.runs.setMeetingRuns([...listed.values()]);
  };
  return {
    acquire: (identity, projectId) => frame.work.slots.acquire(identity, projectId, null, true),
    has: (slot) => frame.work.slots.has(slot as RunSlot),
    release: (slot) => {
      frame.work.slots.release(slot as RunSlot);
      void frame.work.drain();
    },
    started: (slot, run) => {
      listed.set(slot, { ...run, junta: true });
      publish();
    },
    finished: (slot) => {
      listed.delete(slot);
      publish();
    },
    agents: () => {
      const settings = frame.settings.getSnapshot();
      const installed = frame.gate.getSnapshot().agents;
      return AGENT_CATALOG.filter((e) => installed[e.id]?.installed && settings.agents[e.id]?.enabled).map((e) => ({
        id: e.id,
        nombre: e.name,
        available: readinessOf(frame, e.id).reason === null,
        model: settings.agents[e.id]?.model || null,
        esfuerzo: runEffort(e.id, settings.agents[e.id]?.effort, 2, null),
      }));
    },
    defaultAgent: () => frame.settings.getSnapshot().defaultAgent,
    proyecto: (projectId) => {
      const p = frame.lists.getSnapshot().projects.find((x) => x.id === projectId);
      return p ? { ruta: p.path, brief: p.brief ?? "" } : null;
    },
    contextLimit: () => frame.settings.getSnapshot().contextLimit,
  };
}

/** Jira as the meetings' pending items reach it: the connector's check and each project's saved target. */
export function meetingJiraOf(settings: SettingsStore): MeetingJira {
  return {
    connected: () => connectedJira(settings.getSnapshot().mcpServers, TOOL_ADDRESSES.jira),
    target: (projectId) => settings.getSnapshot().juntaBoards[projectId] ?? null,
    saveTarget: (projectId, target) =>
      settings.update({ juntaBoards: { ...settings.getSnapshot().juntaBoards, [projectId]: target } }),
  };
}
