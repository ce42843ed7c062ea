/** The updates feature as the frame wires it: the face the update notices and the automatic installs read. */
import { give, type Contribution } from "../base/contribution";
import { UpdatesFaceBox, type UpdatesFace } from "./updatesFace";

/** What the updates' face is made of: the work under way, the automatic jobs once attached, the way to a settings tab. */
export interface UpdatesParts extends Pick<UpdatesFace, "runs" | "autoJobs"> {
  readonly navigation: Pick<UpdatesFace, "openSettings">;
}

export const updates: Contribution<UpdatesParts> = {
  name: "updates",
  faces: (frame) => {
    const { navigation, runs } = frame;
    const updates: UpdatesFace = {
      runs,
      get autoJobs() {
        return frame.autoJobs;
      },
      openSettings: (tab) => navigation.openSettings(tab),
    };
    return [give(UpdatesFaceBox, updates)];
  },
};
