/** Where a skill comes from: the organizations' fill of the skills tab's place `skillOrigin`. */
import type { Slots } from "../base/contribution";
import { useOrganizations } from "../session/orgStore";
import { OriginTag } from "./OrgNotices";

/** Where a skill comes from: its organization, the project, or the user. */
export function SkillOrigin({ scope, org }: Slots["skillOrigin"]) {
  const orgs = useOrganizations().data?.orgs ?? [];
  const found = scope === "org" ? orgs.find((o) => o.id === org) : undefined;
  if (found) return <OriginTag origin={{ type: "org", org: found }} />;
  return <OriginTag origin={{ type: scope === "team" ? "project" : scope === "org" ? "org-unknown" : "me" }} />;
}
