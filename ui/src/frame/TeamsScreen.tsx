/**
 * The teams screen, filled by the teams feature: the frame hands it the
 * account, the data layer bound to an identity, the user's skills, the open
 * project, the settings, the quota by engine, the Dornell folder commands,
 * the engine detection and the agents feature's model field. It starts
 * afresh for another account or another sign-in of the same one.
 */
import { useMemo, useSyncExternalStore } from "react";
import { TeamModelField, useTeamModelLists } from "../agents/TeamModelField";
import type { Identity } from "../base/identity";
import { quotaSnapshot } from "../base/usage";
import { createDataLayer } from "../data/dataLayer";
import { dornellExportCheck, dornellExportForget, dornellExportPick, dornellExportWrite, dornellPickFolder } from "../ipc/dornellCalls";
import { findOrg, useOrganizations } from "../session/orgStore";
import { PantallaEquipos, type AnfitrionDeEquipos } from "../teams/PantallaEquipos";
import { useFrame, useJobsState, useNavigation } from "./FrameContext";

const MODELOS: AnfitrionDeEquipos["modelos"] = { CampoModelo: TeamModelField, useListasDeModelos: useTeamModelLists };

export function TeamsScreen() {
  const frame = useFrame();
  const state = useNavigation();
  // Drawn again when the account changes: the identity is read from the gate's calls.
  useSyncExternalStore(frame.gate.subscribe, frame.gate.getSnapshot);
  const lists = useSyncExternalStore(frame.lists.subscribe, frame.lists.getSnapshot);
  const settings = useSyncExternalStore(frame.settings.subscribe, frame.settings.getSnapshot);
  const { usage } = useJobsState();
  const orgs = useOrganizations();
  const calls = frame.gate.calls;
  const identity = calls.currentIdentity;
  const selected = state.selection.project;
  const project = selected ? (lists.projects.find((p) => p.id === selected.id) ?? null) : null;
  const quota = useMemo(
    () => quotaSnapshot(usage, (agent) => (settings.agents as Partial<Record<string, { model?: unknown }>>)[agent]?.model as string | null).quotaPct,
    [usage, settings.agents],
  );
  const host = useMemo<AnfitrionDeEquipos>(
    () => ({
      identity,
      isCurrentIdentity: (i) => calls.isCurrentIdentity(i),
      datos: (i: Identity) => createDataLayer(calls, i).teams,
      skillsList: (i: Identity, dir) => calls.commandsFor(i).skillsList(dir),
      project: project ? { id: project.id, name: project.name, path: project.path } : null,
      settings,
      quota,
      organizacion: (orgId) => {
        const org = findOrg(orgs, orgId);
        return org ? { nombre: org.name, color: org.color } : undefined;
      },
      pickFolder: () => dornellPickFolder(calls.ipc),
      exportar: {
        pick: (paths) => dornellExportPick(calls.ipc, paths),
        check: (token, paths) => dornellExportCheck(calls.ipc, token, paths),
        write: (token, files, replace) => dornellExportWrite(calls.ipc, token, files, replace),
        forget: (token) => dornellExportForget(calls.ipc, token),
      },
      detect: () => calls.detectAgents(),
      agentModels: (i, engine) => calls.commandsFor(i).agentModels(engine),
      modelos: MODELOS,
    }),
    [identity, calls, project?.id, project?.name, project?.path, settings, quota, orgs],
  );
  const key = identity ? `${identity.userId}:${identity.generation}` : "";
  return <PantallaEquipos key={key} host={host} />;
}
