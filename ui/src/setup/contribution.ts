/**
 * The set-up feature as the frame wires it: the general environment's rows
 * of the settings, one agent's sign-in controls in the agents' tab (already
 * in with the main screens' set-up card, so they draw at once), and the
 * face its views read (the sign-in and set-up flows, the work under way).
 */
import { give, type Contribution } from "../base/contribution";
import { SetupFaceBox, type SetupFace } from "./setupFace";
import { FrameAgentAuth } from "./setupView";

export const setup: Contribution<SetupFace> = {
  name: "setup",
  settings: () => import("./settingsSections").then((m) => m.SECTIONS),
  fills: { agentAuth: FrameAgentAuth },
  faces: (frame) => [give(SetupFaceBox, frame)],
};
