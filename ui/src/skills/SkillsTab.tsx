/**
 * The settings tab "skills": the Skills section over the account's commands,
 * the open project, the settings' switches and the organizations store,
 * with the places other features fill: the drafts' review (`skillDrafts`),
 * the one share dialog (`orgShare`) and a skill's origin (`skillOrigin`).
 */
import { useMemo, useState, useSyncExternalStore } from "react";
import { describeFailure, IN_ORGANIZATION } from "../base/errors";
import { offeredAgents } from "../base/agentCatalog";
import { useFrameHost } from "../base/frameHost";
import { Slot } from "../base/slots";
import type { AccountDoor } from "../ipc/accountCalls";
import { SHELL_CALLS } from "../ipc/shell";
import { markFreshSeen, organizations, refreshOrganizations, useOrganizations } from "../session/orgStore";
import { useDrafts } from "../session/draftsStore";
import { useSession } from "../session/session";
import { SkillsSection, type DraftsView, type SkillsOrgs } from "./SkillsSection";

const firstPath = (chosen: readonly string[]) => chosen[0] ?? null;

declare module "../base/contribution" {
  interface Slots {
    /** The review of the skill drafts proposed elsewhere, over the tab's calls. */
    skillDrafts: { view: DraftsView; calls: AccountDoor };
    /** The tag that tells where a skill comes from. */
    skillOrigin: { scope: string; org?: string };
  }
}

export function SkillsTab({
  userId,
  projectId,
}: {
  userId: string;
  /** The open project's id, when one is open. */
  projectId: string | null;
}) {
  const frame = useFrameHost();
  const session = useSession();
  const lists = useSyncExternalStore(session.lists.subscribe, session.lists.getSnapshot);
  const settings = useSyncExternalStore(session.settings.subscribe, session.settings.getSnapshot);
  const gate = useSyncExternalStore(session.gate.subscribe, session.gate.getSnapshot);
  const offered = useMemo(() => offeredAgents(gate.agents), [gate.agents]);
  const org = useOrganizations();
  const drafts = useDrafts();
  // A draft was asked for elsewhere: the tab opens on the review.
  const [startInDrafts] = useState(() => drafts.openId !== null);
  const open = lists.projects.find((p) => p.id === projectId) ?? null;
  const commands = session.gate.calls.forAccount();

  const pickFolder = async (title: string) =>
    firstPath(await session.gate.calls.call(SHELL_CALLS.openFiles, { options: { directory: true, multiple: false, title } }, { unbound: true }));
  const orgs: SkillsOrgs = {
    orgs: org.data?.orgs ?? [],
    shared: org.data?.shared ?? [],
    fresh: org.fresh,
    version: org.data,
    reload: () => refreshOrganizations(userId),
    markSeen: () => markFreshSeen("skill"),
    deleteSharedRow: (rowId) => organizations.calls.unshare("skill", rowId),
    copyOrgSkill: (rowId, orgId) => organizations.calls.copySharedSkill(rowId, orgId),
    errorText: (err) => describeFailure(err, IN_ORGANIZATION),
  };

  return (
    <SkillsSection
      project={open ? { name: open.name, path: open.path } : null}
      offered={offered}
      skillsOff={settings.skillsOff ?? {}}
      setSkillOff={(id, off) => session.settings.update((s) => ({ skillsOff: { ...s.skillsOff, [id]: off } }))}
      calls={commands}
      pickFolder={pickFolder}
      orgs={orgs}
      draftsCount={drafts.drafts.length}
      startInDrafts={startInDrafts}
      confirm={(options) => frame.confirmAction(options)}
      onInfo={(text) => frame.showInfo(text)}
      renderDrafts={(view) => <Slot name="skillDrafts" props={{ view, calls: commands }} />}
      renderShare={(view) => <Slot name="orgShare" props={{ kind: "skill", view }} />}
      renderOrigin={(skill) => <Slot name="skillOrigin" props={{ scope: skill.scope, org: skill.org }} />}
    />
  );
}
