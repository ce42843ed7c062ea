/** The skill drafts' review: the proposals' fill of the skills tab's place `skillDrafts`. */
import type { Slots } from "../base/contribution";
import { DraftsScreen } from "./DraftsScreen";

export function SkillDraftsReview({ view, calls }: Slots["skillDrafts"]) {
  return <DraftsScreen skills={view.skills} calls={calls} onSaved={view.onSaved} onShare={view.onShare} onBack={view.onBack} />;
}
