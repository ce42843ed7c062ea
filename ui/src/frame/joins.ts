/**
 * The frame's own entry in the list of contributions: what joins two
 * features, which only the frame may know. The thread's screens over the
 * host the frame fills (with the agents' route picker; the sidebar's menus
 * and the workspace's cards fill their places), and the proposals' screen
 * over the thread work. Each loads with the screen it serves.
 */
import { createElement, useMemo } from "react";
import type { Contribution } from "../base/contribution";
import { onDemand } from "../base/onDemand";
import { loadFills } from "../base/slots";
import type { Screen } from "../base/screens";
import type { Frame } from "./frame";
import { Markdown } from "./lazyScreens";

/** The thread's screens, with what the frame and the features beside the thread do for them; the project cards' fill loads with them, so the first draw has it. */
const WorkScreen = onDemand(() =>
  Promise.all([import("../thread/WorkScreens"), import("./featureHosts"), import("./FrameContext"), loadFills("projectCards")]).then(
    ([m, hosts, context]) =>
      function Work(props: { screen: Extract<Screen, "work" | "pending" | "decisions" | "memory"> }) {
        const frame = context.useFrame();
        return createElement(m.WorkScreen, { ...props, frame: useMemo(() => hosts.workScreensFrame(frame), [frame]) });
      },
  ),
);
/** The proposals screen, with what the frame and the thread work do for it. */
const ProposalsHost = onDemand(() =>
  Promise.all([import("../proposals/ProposalsHost"), import("./featureHosts"), import("./FrameContext")]).then(
    ([m, hosts, context]) =>
      function Proposals() {
        const frame = context.useFrame();
        return createElement(m.ProposalsHost, { Markdown, frame: useMemo(() => hosts.proposalsFrame(frame), [frame]) });
      },
  ),
);

export const joins: Contribution<Frame> = {
  name: "frame",
  screens: { work: WorkScreen, pending: WorkScreen, decisions: WorkScreen, memory: WorkScreen, proposals: ProposalsHost },
};
