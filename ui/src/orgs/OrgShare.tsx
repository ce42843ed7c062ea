/** The one share dialog, over the user's organizations: the organizations' fill of the place the skills' and tools' sections name. */
import type { ShareView } from "../base/frameHost";
import type { SharedKind } from "../session/orgData";
import { useOrganizations } from "../session/orgStore";
import { ShareDialog } from "./OrgNotices";

/** The one share dialog, over the user's organizations, for an item of a feature's section. */
export function OrgShare({ kind, view }: { kind: SharedKind; view: ShareView }) {
  const org = useOrganizations();
  return <ShareDialog itemName={view.itemName} kind={kind} orgs={org.data?.orgs ?? []} already={view.already} onShare={view.onShare} onClose={view.onClose} />;
}
