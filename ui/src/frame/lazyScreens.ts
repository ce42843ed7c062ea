/**
 * The frame's screens that load on demand, named in this one table. The
 * gate's later screens load when the gate first shows them; the main
 * screens bring the sidebar, and the settings overlay and the thread's
 * screens load when first opened (the thread's bring the markdown
 * renderer). Only the frame imports the table and nothing it loads imports
 * it back: the main screens receive their later screens from it.
 */
import { createElement } from "react";
import { onDemand } from "../base/onDemand";
import type { SettingsOverlayProps } from "../settings/SettingsOverlay";
import type { FirstRunProps } from "../setup/FirstRunFlow";

export const AccountScreen = onDemand(() => import("../account/AccountScreen").then((m) => m.AccountScreen));
/** The first-run flow, over the frame's set-up state. */
export const FirstRunFlow = onDemand(() =>
  Promise.all([import("../setup/FirstRunFlow"), import("./setupView"), import("./FrameContext")]).then(
    ([m, view, context]) =>
      function FirstRun(props: FirstRunProps) {
        return createElement(m.FirstRunView, { ...props, setup: view.useSetupView(context.useFrame()) });
      },
  ),
);
export const MainScreens = onDemand(() => import("./MainScreens").then((m) => m.MainScreens));
/** The settings' frame, with the sections the features hand it (both load on first opening). */
export const SettingsOverlay = onDemand(() =>
  Promise.all([import("../settings/SettingsOverlay"), import("./settingsSections")]).then(
    ([m, s]) =>
      function Settings(props: Omit<SettingsOverlayProps, "sections">) {
        return createElement(m.SettingsOverlay, { ...props, sections: s.SETTINGS_SECTIONS });
      },
  ),
);
export const WorkScreen = onDemand(() => import("./WorkScreens").then((m) => m.WorkScreen));
export const ProjectSetupHost = onDemand(() => import("./ProjectSetupHost").then((m) => m.ProjectSetupHost));
export const TeamsScreen = onDemand(() => import("./TeamsScreen").then((m) => m.TeamsScreen));
export const CodeMapHost = onDemand(() => import("./CodeMapHost").then((m) => m.CodeMapHost));
export const ProposalsHost = onDemand(() => import("./ProposalsHost").then((m) => m.ProposalsHost));
export const JuntasScreen = onDemand(() => import("./JuntasScreen").then((m) => m.JuntasScreen));
export const Markdown = onDemand(() => import("../base/Markdown").then((m) => m.Markdown));

/** The later screens the main screens draw. */
export const MAIN_LATER = { SettingsOverlay, WorkScreen, TeamsScreen, ProposalsHost, CodeMapHost, JuntasScreen, Markdown };
