/**
 * What the meetings feature gets of the frame: the account's calls, the open
 * project, the user's name, the kept-audio setting and the way to a
 * project's Juntas screen; and the meeting banner above the other screens.
 */
import { useEffect, useMemo, useSyncExternalStore } from "react";
import { AGENT_CATALOG, runEffort } from "../base/agentCatalog";
import type { LiveRun } from "../base/frameState";
import { insideProject } from "../base/screens";
import type { AnfitrionDeJuntas, CorridasDeJunta, RanuraJunta } from "../juntas/anfitrion";
import type { RunSlot } from "../thread/slots";
import { BannerJunta } from "../juntas/BannerJunta";
import { jiraConectado } from "../juntas/entregaJira";
import { juntaActual } from "../juntas/sesionJunta";
import { TOOL_ADDRESSES } from "../tools/addresses";
import type { FrameController } from "./frame";
import { useFrame, useNavigation } from "./FrameContext";
import { readinessOf } from "./workHost";
import { conserveJuntaAudio } from "../session/settings";

/** The meetings' runs in the running-work list, by the run slot that holds them. */
const meetingRuns = new Map<RanuraJunta, LiveRun>();

/** Meeting runs take read-only slots of the thread work's run slots and list beside its runs. */
function meetingRunsOf(frame: FrameController): CorridasDeJunta {
  const slots = frame.work.slots;
  // A slot no longer held (the account changed and the slots were reset) lists nothing.
  const publish = () => {
    for (const slot of [...meetingRuns.keys()]) if (!slots.has(slot as RunSlot)) meetingRuns.delete(slot);
    frame.setMeetingRuns([...meetingRuns.values()]);
  };
  return {
    acquire: (identity, projectId) => slots.acquire(identity, projectId, null, true),
    has: (slot) => slots.has(slot as RunSlot),
    release: (slot) => {
      slots.release(slot as RunSlot);
      void frame.work.drain();
    },
    started: (slot, run) => {
      meetingRuns.set(slot, { ...run, junta: true });
      publish();
    },
    finished: (slot) => {
      meetingRuns.delete(slot);
      publish();
    },
    agentes: () => {
      const settings = frame.settings.getSnapshot();
      const installed = frame.gate.getSnapshot().agents;
      return AGENT_CATALOG.filter((e) => installed[e.id]?.installed && settings.agents[e.id]?.enabled).map((e) => ({
        id: e.id,
        nombre: e.name,
        disponible: readinessOf(frame, e.id).reason === null,
        modelo: settings.agents[e.id]?.model || null,
        esfuerzo: runEffort(e.id, settings.agents[e.id]?.effort, 2, null),
      }));
    },
    agentePorDefecto: () => frame.settings.getSnapshot().defaultAgent,
    proyecto: (projectId) => {
      const p = frame.lists.getSnapshot().projects.find((x) => x.id === projectId);
      return p ? { ruta: p.path, brief: p.brief ?? "" } : null;
    },
    limiteContexto: () => frame.settings.getSnapshot().contextLimit,
  };
}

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
        frame.select({ project: { id: p.id, name: p.name }, thread: null, generalChat: false });
        frame.openScreen("juntas");
      },
      nombreProyecto: (projectId) => lists.projects.find((p) => p.id === projectId)?.name ?? null,
      corridas: meetingRunsOf(frame),
      jira: {
        conectado: () => jiraConectado(frame.settings.getSnapshot().mcpServers, TOOL_ADDRESSES.jira),
        destino: (projectId) => frame.settings.getSnapshot().juntaBoards[projectId] ?? null,
        guardarDestino: (projectId, destino) =>
          frame.settings.update({ juntaBoards: { ...frame.settings.getSnapshot().juntaBoards, [projectId]: destino } }),
      },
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
