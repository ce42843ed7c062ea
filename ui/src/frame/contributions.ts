/**
 * What the frame builds from its list of features (`features.ts`): the
 * main area's screens by name, the banners, the settings' frame with every
 * feature's sections (both load the first time the settings open), and the
 * faces made of one frame.
 */
import { createElement, type ReactNode } from "react";
import type { ContributedScreens, Gathered, SettingsSection, SettingsSections, SlotFills } from "../base/contribution";
import { withFills } from "../base/slots";
import { onDemand } from "../base/onDemand";
import type { SettingsOverlayProps } from "../settings/SettingsOverlay";
import type { Frame } from "./frame";
import { FEATURES } from "./features";
import type { MainLaterScreens } from "./MainScreens";

/** Each screen of the main area, from the feature that draws it. */
const SCREENS: ContributedScreens = Object.assign({}, ...FEATURES.map((f) => f.screens ?? {}));

/** What the features draw above the screens while the main screens show. */
export const BANNERS = FEATURES.flatMap((f) => f.banners ?? []);

/** The settings' frame, with the sections the features hand it (both load on first opening). */
const SettingsOverlay = onDemand(() =>
  Promise.all([import("../settings/SettingsOverlay"), Promise.all(FEATURES.map((f): Promise<SettingsSections> => f.settings?.() ?? Promise.resolve({})))]).then(([m, handed]) => {
    const sections: Record<string, SettingsSection[]> = {};
    for (const byTab of handed) for (const [tab, list] of Object.entries(byTab)) (sections[tab] ??= []).push(...list);
    return function Settings(props: Omit<SettingsOverlayProps, "sections">) {
      return createElement(m.SettingsOverlay, { ...props, sections });
    };
  }),
);

/** The project bar's tabs the features add after the thread's, in their order. */
const PROJECT_TABS = FEATURES.flatMap((f) => f.projectTabs ?? []).sort((a, b) => a.at - b.at);

/** The later screens the main screens draw, and the project bar's tabs. */
export const MAIN_LATER: MainLaterScreens = { SettingsOverlay, screens: SCREENS, tabs: PROJECT_TABS };

/** What the frame gathers from every feature for the faces that show it: the palette's entries. */
export const GATHERED: Gathered = { palette: FEATURES.flatMap((f) => f.palette ?? []) };

/** What the features draw in one another's places, by place. */
const FILLS: SlotFills = Object.assign({}, ...FEATURES.map((f) => f.fills ?? {}));

/** The features' faces made of `frame`, and their fills, wrapped around `children` (made once per frame by the caller). */
export function facesOf(frame: Frame): (children: ReactNode) => ReactNode {
  const gifts = [withFills(FILLS), ...FEATURES.flatMap((f) => f.faces?.(frame, GATHERED) ?? [])];
  return (children) => gifts.reduceRight<ReactNode>((inner, gift) => gift(inner), children);
}
