/**
 * The settings tab "skills": the Skills section over the account's commands,
 * the open project, the settings' switches and the organizations store,
 * with the drafts review and the one share dialog the frame draws inside it.
 */
import { useMemo, useState, useSyncExternalStore, type ReactNode } from "react";
import { describeFailure, IN_ORGANIZATION } from "../base/errors";
import { offeredAgents } from "../base/agentCatalog";
import { useFrameHost, type ShareView } from "../base/frameHost";
import type { AccountDoor } from "../ipc/accountCalls";
import { SHELL_CALLS } from "../ipc/shell";
import { markFreshSeen, organizations, refreshOrganizations, useOrganizations } from "../session/orgStore";
import { useSession } from "../session/session";
import { SkillsSection, type DraftsView, type SkillsOrgs } from "./SkillsSection";

const firstPath = (chosen: readonly string[]) => chosen[0] ?? null;


/** The skill drafts proposed elsewhere, and their review, as the frame hands them in. */
export interface SkillsTabDrafts {
  count: number;
  /** A draft was asked for elsewhere: the tab opens on the review. */
  asked: boolean;
  render(view: DraftsView, calls: AccountDoor): ReactNode;
}

export function SkillsTab({
  userId,
  projectId,
  drafts,
  renderShare,
  renderOrigin,
}: {
  userId: string;
  /** The open project's id, when one is open. */
  projectId: string | null;
  drafts: SkillsTabDrafts;
  renderShare: (view: ShareView) => ReactNode;
  /** The tag that tells where a skill comes from. */
  renderOrigin?: (skill: { scope: string; org?: string }) => ReactNode;
}) {
  const frame = useFrameHost();
  const session = useSession();
  const lists = useSyncExternalStore(session.lists.subscribe, session.lists.getSnapshot);
  const settings = useSyncExternalStore(session.settings.subscribe, session.settings.getSnapshot);
  const gate = useSyncExternalStore(session.gate.subscribe, session.gate.getSnapshot);
  const offered = useMemo(() => offeredAgents(gate.agents), [gate.agents]);
  const org = useOrganizations();
  const [startInDrafts] = useState(() => drafts.asked);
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
      draftsCount={drafts.count}
      startInDrafts={startInDrafts}
      confirm={(options) => frame.confirmAction(options)}
      onInfo={(text) => frame.showInfo(text)}
      renderDrafts={(view) => drafts.render(view, commands)}
      renderShare={renderShare}
      renderOrigin={renderOrigin}
    />
  );
}
