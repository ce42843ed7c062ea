/**
 * The teams screen, filled by the teams feature: the frame hands it the
 * account, the data layer bound to an identity, the user's skills, the open
 * project, the allowed commands and the organizations.
 */
import { useMemo, useSyncExternalStore } from "react";
import type { Identity } from "../base/identity";
import { createDataLayer } from "../data/dataLayer";
import { findOrg, useOrganizations } from "../orgs/orgStore";
import { PantallaPlantillas, type AnfitrionDePlantillas } from "../teams/incluidas/PantallaPlantillas";
import { useFrame, useFrameState } from "./FrameContext";

export function TeamsScreen() {
  const frame = useFrame();
  const state = useFrameState();
  // Drawn again when the account changes: the identity is read from the gate's calls.
  useSyncExternalStore(frame.gate.subscribe, frame.gate.getSnapshot);
  const lists = useSyncExternalStore(frame.lists.subscribe, frame.lists.getSnapshot);
  const settings = useSyncExternalStore(frame.settings.subscribe, frame.settings.getSnapshot);
  const orgs = useOrganizations();
  const calls = frame.gate.calls;
  const identity = calls.currentIdentity;
  const selected = state.selection.project;
  const project = selected ? (lists.projects.find((p) => p.id === selected.id) ?? null) : null;
  const host = useMemo<AnfitrionDePlantillas>(
    () => ({
      identity,
      isCurrentIdentity: (i) => calls.isCurrentIdentity(i),
      datos: (i: Identity) => createDataLayer(calls, i).teams,
      skillsList: (i: Identity, dir) => calls.commandsFor(i).skillsList(dir),
      project: project ? { name: project.name, path: project.path } : null,
      commands: settings.commands,
      organizacion: (orgId) => {
        const org = findOrg(orgs, orgId);
        return org ? { nombre: org.name, color: org.color } : undefined;
      },
    }),
    [identity, calls, project?.name, project?.path, settings.commands, orgs],
  );
  return <PantallaPlantillas host={host} />;
}
