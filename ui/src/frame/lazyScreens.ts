/**
 * The frame's screens that load on demand, named in this one table. The
 * gate's later screens load when the gate first shows them; the main
 * screens bring the sidebar, and the settings overlay and the thread's
 * screens load when first opened (the thread's bring the markdown
 * renderer). Only the frame imports the table and nothing it loads imports
 * it back: the main screens receive their later screens from it.
 */
import { createElement, useMemo, type ComponentType } from "react";
import { onDemand } from "../base/onDemand";
import type { Screen } from "../base/screens";
import type { SettingsOverlayProps } from "../settings/SettingsOverlay";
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
/** The settings' frame, with the sections the features hand it (both load on first opening). */
export const SettingsOverlay = onDemand(() =>
  Promise.all([import("../settings/SettingsOverlay"), import("./settingsSections")]).then(
    ([m, s]) =>
      function Settings(props: Omit<SettingsOverlayProps, "sections">) {
        return createElement(m.SettingsOverlay, { ...props, sections: s.SETTINGS_SECTIONS });
      },
  ),
);
/** The thread's screens, with what the frame and the features beside the thread do for them. */
export const WorkScreen = onDemand(() =>
  Promise.all([import("../thread/WorkScreens"), import("./featureHosts"), import("./FrameContext")]).then(
    ([m, hosts, context]) =>
      function Work(props: { screen: Extract<Screen, "work" | "pending" | "decisions" | "memory"> }) {
        const frame = context.useFrame();
        return createElement(m.WorkScreen, { ...props, frame: useMemo(() => hosts.workScreensFrame(frame), [frame]) });
      },
  ),
);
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
/** The teams screen, with the agents feature's model field. */
export const TeamsScreen = onDemand(() =>
  Promise.all([import("../teams/TeamsScreenHost"), import("../agents/TeamModelField")]).then(
    ([m, field]) =>
      function Teams(props: { projectId: string | null }) {
        return createElement(m.TeamsScreen, { ...props, modelos: field.TEAM_MODEL_PIECES });
      },
  ),
);
export const CodeMapHost = onDemand(() => import("../graph/CodeMapHost").then((m) => m.CodeMapHost));
/** The proposals screen, with what the frame and the thread work do for it. */
export const ProposalsHost = onDemand(() =>
  Promise.all([import("../proposals/ProposalsHost"), import("./featureHosts"), import("./FrameContext")]).then(
    ([m, hosts, context]) =>
      function Proposals(props: { Markdown: ComponentType<{ text: string }> }) {
        const frame = context.useFrame();
        return createElement(m.ProposalsHost, { ...props, frame: useMemo(() => hosts.proposalsFrame(frame), [frame]) });
      },
  ),
);
export const JuntasScreen = onDemand(() => import("../meetings/MeetingsScreenKeyed").then((m) => m.JuntasScreen));
export const Markdown = onDemand(() => import("../base/Markdown").then((m) => m.Markdown));

/** The later screens the main screens draw. */
export const MAIN_LATER = { SettingsOverlay, WorkScreen, TeamsScreen, ProposalsHost, CodeMapHost, JuntasScreen, Markdown };
