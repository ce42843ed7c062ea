/**
 * The settings tab "skills": the Skills section over the account's commands,
 * the open project, the settings' switches and the organizations store,
 * with the drafts review and the one share dialog drawn inside it.
 */
import { useState, useSyncExternalStore } from "react";
import { SHELL_CALLS } from "../ipc/shell";
import { ShareDialog } from "../orgs/OrgNotices";
import { orgErrorText } from "../session/orgData";
import { markFreshSeen, organizations, refreshOrganizations, useOrganizations } from "../session/orgStore";
import { DraftsScreen, type DraftCalls } from "../proposals/DraftsScreen";
import { useDrafts } from "../proposals/draftsStore";
import { SkillsSection, type SkillsCalls, type SkillsOrgs } from "../skills/SkillsSection";
import { useFrame, useNavigation } from "./FrameContext";

const firstPath = (chosen: unknown) => (typeof chosen === "string" ? chosen : Array.isArray(chosen) && typeof chosen[0] === "string" ? chosen[0] : null);

export function SkillsTab({ userId }: { userId: string }) {
  const frame = useFrame();
  const state = useNavigation();
  const lists = useSyncExternalStore(frame.lists.subscribe, frame.lists.getSnapshot);
  const settings = useSyncExternalStore(frame.settings.subscribe, frame.settings.getSnapshot);
  const org = useOrganizations();
  const drafts = useDrafts();
  const [startInDrafts] = useState(() => drafts.openId !== null);
  const open = lists.projects.find((p) => p.id === state.selection.project?.id) ?? null;
  const commands = frame.gate.calls.commandsFor();

  const calls: SkillsCalls & DraftCalls = {
    skillsList: (dir) => commands.skillsList(dir),
    skillRead: (dir, id) => commands.skillRead(dir, id),
    skillPatch: (dir, id, description, body) => commands.skillPatch(dir, id, description, body),
    skillSave: (skill) => commands.skillSave(skill),
    skillRemove: (dir, id) => commands.skillRemove(dir, id),
    skillImportPreview: (source) => commands.skillImportPreview(source),
    skillImport: (args) => commands.skillImport(args),
    orgSkillPublish: (orgId, id, dir) => commands.orgSkillPublish(orgId, id, dir),
    orgSkillKeep: (orgId, slug) => commands.orgSkillKeep(orgId, slug),
    orgSkillsSync: () => commands.orgSkillsSync(),
    pickFolder: async (title) => firstPath(await frame.ipc.invoke(SHELL_CALLS.openFiles, { options: { directory: true, multiple: false, title } })),
    skillDraftsList: () => commands.skillDraftsList(),
    skillDraftAdd: (draft) => commands.skillDraftAdd(draft),
    skillDraftRemove: (id) => commands.skillDraftRemove(id),
  };
  const orgs: SkillsOrgs = {
    orgs: org.data?.orgs ?? [],
    shared: org.data?.shared ?? [],
    fresh: org.fresh,
    version: org.data,
    reload: () => refreshOrganizations(userId),
    markSeen: () => markFreshSeen("skill"),
    deleteSharedRow: (rowId) => organizations.calls.unshare("skill", rowId),
    copyOrgSkill: (rowId, orgId) => organizations.calls.copySharedSkill(rowId, orgId),
    errorText: (err) => orgErrorText(err),
  };

  return (
    <SkillsSection
      project={open ? { name: open.name, path: open.path } : null}
      skillsOff={settings.skillsOff ?? {}}
      setSkillOff={(id, off) => frame.settings.update((s) => ({ skillsOff: { ...s.skillsOff, [id]: off } }))}
      calls={calls}
      orgs={orgs}
      draftsCount={drafts.drafts.length}
      startInDrafts={startInDrafts}
      confirm={(options) => frame.confirmAction(options)}
      onInfo={(text) => frame.showInfo(text)}
      renderDrafts={(view) => <DraftsScreen skills={view.skills} calls={calls} onSaved={view.onSaved} onShare={view.onShare} onBack={view.onBack} />}
      renderShare={(view) => (
        <ShareDialog itemName={view.itemName} kind="skill" orgs={org.data?.orgs ?? []} already={view.already} onShare={view.onShare} onClose={view.onClose} />
      )}
    />
  );
}
