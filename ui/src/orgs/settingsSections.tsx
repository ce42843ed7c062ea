/** The organizations' section of the settings, with the mark of news on its tab. */
import { useSyncExternalStore } from "react";
import type { SettingsSections } from "../base/contribution";
import { NewDot } from "../base/NewDot";
import { useOrganizations } from "../session/orgStore";
import { useSession } from "../session/session";
import { OrgsSection } from "./OrgsSection";

function OrgsTab() {
  const frame = useSession();
  const gate = useSyncExternalStore(frame.gate.subscribe, frame.gate.getSnapshot);
  return gate.account?.user?.id ? <OrgsSection userId={gate.account.user.id} /> : null;
}

/** The mark of an entry with invitations or newly shared items behind it. */
function OrgsMark() {
  const orgs = useOrganizations();
  return orgs.invites.length + orgs.fresh.length > 0 ? <NewDot title="Algo nuevo de tus organizaciones" /> : null;
}

export const SECTIONS: SettingsSections = {
  orgs: [{ Section: OrgsTab, Mark: OrgsMark }],
};
