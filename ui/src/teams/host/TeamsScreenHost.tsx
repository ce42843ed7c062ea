/**
 * The teams screen, filled by the teams feature from the page's shared
 * stores: the open project, the account, the door (the screens call the
 * Dornell folder, skills and model commands and the engine detection
 * through it), the data layer bound to an identity, the settings and the
 * quota by engine. The agents fill its engines tab's "Modelo" field. It
 * starts afresh for another account or another sign-in of the same one.
 */
import { useMemo, useSyncExternalStore } from "react";
import { useReadable } from "../../base/frameHost";
import { identityKey, type Identity } from "../../base/identity";
import { quotaSnapshot } from "../../base/usage";
import { createDataLayer } from "../../data/dataLayer";
import { findOrg, useOrganizations } from "../../session/orgStore";
import { useJobsState, useSession } from "../../session/session";
import { PantallaEquipos, type TeamsHost } from "../components/TeamsScreen";

export function TeamsScreenHost() {
  const session = useSession();
  const projectId = useReadable(session.navigation).selection.project?.id ?? null;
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
  const host = useMemo<TeamsHost>(
    () => ({
      identity,
      calls,
      data: (i: Identity) => createDataLayer(calls, i).teams,
      project: pid !== null && pname !== null && ppath !== null ? { id: pid, name: pname, path: ppath } : null,
      settings,
      quota,
      organization: (orgId) => {
        const org = findOrg(orgs, orgId);
        return org ? { nombre: org.name, color: org.color } : undefined;
      },
    }),
    [identity, calls, pid, pname, ppath, settings, quota, orgs],
  );
  const key = identityKey(identity);
  return <PantallaEquipos key={key} host={host} />;
}
