/** The skills' tab of the settings, over the open project, with its mark of news from the drafts and the organizations. */
import { useSyncExternalStore } from "react";
import type { SettingsSections } from "../base/contribution";
import { useFrameHost, useReadable } from "../base/frameHost";
import { NewDot } from "../base/NewDot";
import { useDrafts } from "../session/draftsStore";
import { useOrganizations } from "../session/orgStore";
import { useSession } from "../session/session";
import { SkillsTab } from "./SkillsTab";

function SkillsSettingsTab() {
  const session = useSession();
  const host = useFrameHost();
  const gate = useSyncExternalStore(session.gate.subscribe, session.gate.getSnapshot);
  const { selection } = useReadable(session.navigation);
  if (!gate.account?.user?.id || !host.currentIdentity()) return null;
  return <SkillsTab userId={gate.account.user.id} projectId={selection.project?.id ?? null} />;
}

function SkillsMark() {
  const orgs = useOrganizations();
  const news = useDrafts().drafts.length > 0 || orgs.fresh.some((i) => i.kind === "skill");
  return news ? <NewDot title="Algo nuevo de tus organizaciones" /> : null;
}

export const SECTIONS: SettingsSections = {
  skills: [{ Section: SkillsSettingsTab, Mark: SkillsMark }],
};
