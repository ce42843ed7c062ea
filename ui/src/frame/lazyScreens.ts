/**
 * The frame's own screens that load on demand, named in this one table
 * (the features' screens are in their contributions, `features.ts`). The
 * gate's later screens load when the gate first shows them; the main
 * screens bring the sidebar, and the project set-up wizard and the
 * markdown renderer load when first shown. Only the frame imports the
 * table and nothing it loads imports it back: the main screens receive
 * their later screens from the frame (`contributions.ts`).
 */
import { createElement, useMemo } from "react";
import { onDemand } from "../base/onDemand";
import type { FirstRunProps } from "../setup/FirstRunFlow";

export const AccountScreen = onDemand(() => import("../account/AccountScreen").then((m) => m.AccountScreen));
/** The first-run flow, over the frame's set-up state. */
export const FirstRunFlow = onDemand(() =>
  Promise.all([import("../setup/FirstRunFlow"), import("../setup/setupView"), import("./FrameContext")]).then(
    ([m, view, context]) =>
      function FirstRun(props: FirstRunProps) {
        return createElement(m.FirstRunView, { ...props, setup: view.useSetupView(context.useFrame()) });
      },
  ),
);
export const MainScreens = onDemand(() => import("./MainScreens").then((m) => m.MainScreens));
/** The project set-up wizard, with what the frame and the project settings do for it. */
export const ProjectSetupHost = onDemand(() =>
  Promise.all([import("../setup/ProjectSetupHost"), import("./featureHosts"), import("./FrameContext")]).then(
    ([m, hosts, context]) =>
      function ProjectSetup() {
        const frame = context.useFrame();
        return createElement(m.ProjectSetupHost, { frame: useMemo(() => hosts.projectSetupFrame(frame), [frame]) });
      },
  ),
);
export const Markdown = onDemand(() => import("../base/Markdown").then((m) => m.Markdown));

