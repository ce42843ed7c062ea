/** The set-up feature as the frame wires it: the face its views read (the sign-in and set-up flows, the work under way). */
import { give, type Contribution } from "../base/contribution";
import { SetupFaceBox, type SetupFace } from "./setupFace";

export const setup: Contribution<SetupFace> = {
  name: "setup",
  faces: (frame) => [give(SetupFaceBox, frame)],
};
