/** The organizations feature as the frame wires it: the section "Organizaciones" and its mark. */
import type { Contribution } from "../base/contribution";

export const orgs: Contribution<unknown> = {
  name: "orgs",
  settings: () => import("./settingsSections").then((m) => m.SECTIONS),
};
