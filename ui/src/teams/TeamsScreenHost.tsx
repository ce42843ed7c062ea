/**
 * The teams screen, filled by the teams feature: the frame hands it the
 * open project and the agents feature's model field; the account, the data
 * layer bound to an identity, the user's skills, the settings, the quota by
 * engine, the Dornell folder commands and the engine detection come from
 * the page's shared stores. It starts afresh for another account or
 * another sign-in of the same one.
 */
import { useMemo, useSyncExternalStore } from "react";
import type { Identity } from "../base/identity";
import { quotaSnapshot } from "../base/usage";
import { createDataLayer } from "../data/dataLayer";
import { dornellExportCheck, dornellExportForget, dornellExportPick, dornellExportWrite, dornellPickFolder } from "../ipc/dornellCalls";
import { findOrg, useOrganizations } from "../session/orgStore";
import { useJobsState, useSession } from "../session/session";
import { PantallaEquipos, type AnfitrionDeEquipos } from "./TeamsScreen";

export interface TeamsScreenProps {
  /** The open project's id, when one is open. */
  projectId: string | null;
  /** The agents feature's model field and its lists. */
  modelos: AnfitrionDeEquipos["modelos"];
}

export function TeamsScreen({ projectId, modelos }: TeamsScreenProps) {
  const session = useSession();
  // Drawn again when the account changes: the identity is read from the gate's calls.
  useSyncExternalStore(session.gate.subscribe, session.gate.getSnapshot);
  const lists = useSyncExternalStore(session.lists.subscribe, session.lists.getSnapshot);
  const settings = useSyncExternalStore(session.settings.subscribe, session.settings.getSnapshot);
  const { usage } = useJobsState();
  const orgs = useOrganizations();
  const calls = session.gate.calls;
  const identity = calls.currentIdentity;
  const found = projectId ? (lists.projects.find((p) => p.id === projectId) ?? null) : null;
  // The host is made again when the project's shown fields change, not for each new list.
  const [pid, pname, ppath] = found ? [found.id, found.name, found.path] : [null, null, null];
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
      project: pid !== null && pname !== null && ppath !== null ? { id: pid, name: pname, path: ppath } : null,
      settings,
      quota,
      organizacion: (orgId) => {
        const org = findOrg(orgs, orgId);
        return org ? { nombre: org.name, color: org.color } : undefined;
      },
      pickFolder: () => dornellPickFolder(calls.ipc),
      exportar: {
        pick: (paths, migrations) => dornellExportPick(calls.ipc, paths, migrations),
        check: (token, paths, migrations) => dornellExportCheck(calls.ipc, token, paths, migrations),
        write: (token, files, replace) => dornellExportWrite(calls.ipc, token, files, replace),
        forget: (token) => dornellExportForget(calls.ipc, token),
      },
      detect: () => calls.detectAgents(),
      agentModels: (i, engine) => calls.commandsFor(i).agentModels(engine),
      modelos,
    }),
    [identity, calls, pid, pname, ppath, settings, quota, orgs, modelos],
  );
  const key = identity ? `${identity.userId}:${identity.generation}` : "";
  return <PantallaEquipos key={key} host={host} />;
}
