/** The workspace feature as the frame wires it: the project cards it draws in the thread's side panel. */
import type { Contribution } from "../base/contribution";
import { onDemand } from "../base/onDemand";

export const workspace: Contribution<unknown> = {
  name: "workspace",
  fills: { projectCards: onDemand(() => import("./ProjectCards").then((m) => m.ProjectCards)) },
};
