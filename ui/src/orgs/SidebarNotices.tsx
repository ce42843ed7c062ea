/**
 * The organizations' notices in the sidebar's places: the bell and the toast
 * of newly shared items. Newly shared items open where their kind is kept;
 * invitations open the organizations.
 */
import type { SharedKind } from "../session/orgData";
import { FreshToast, NotificationBell } from "./OrgNotices";

type OpensSettings = { openSettings: (tab: string) => void };

const tabOf = (kind: SharedKind) => (kind === "skill" ? "skills" : kind === "mcp" ? "mcp" : "connectors");

/** The bell, at the sidebar's foot and on its rail. */
export function SidebarBell({ openSettings }: OpensSettings) {
  return <NotificationBell onView={(kind) => openSettings(tabOf(kind))} onOpenOrg={() => openSettings("orgs")} onOpenSettings={() => openSettings("general")} />;
}

/** The toast of newly shared items. */
export function SidebarToast({ openSettings }: OpensSettings) {
  return <FreshToast onView={(kind) => openSettings(tabOf(kind))} />;
}
