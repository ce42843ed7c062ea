/**
 * What one feature hands the frame, exported by its folder's one
 * `contribution.ts`: the screens it draws in the main area (loaded on
 * demand), its settings' sections (loaded with the settings), its
 * banners, and the faces its components read, made of the frame's parts.
 * `Parts` is what the feature needs of the frame, named in its
 * contribution; the frame's list (`frame/features.ts`) is typed with the
 * frame itself, so the compiler checks the frame against each feature's
 * parts there. A new feature is one entry in that list.
 */
import { createElement, type ComponentType, type Provider, type ReactNode } from "react";
import type { Screen } from "./screens";

/** A tab's section, as a feature hands it to the settings. */
export interface SettingsSection {
  /** What the tab shows. */
  Section: ComponentType<{ mac: boolean }>;
  /** Drawn beside the tab's name: the mark of news behind it, or nothing. */
  Mark?: ComponentType;
}

/** The sections by tab; a tab may be filled by several features, in order. */
export type SettingsSections = Readonly<Record<string, readonly SettingsSection[]>>;

/** A screen of the main area; it is told which of its feature's screens shows. */
export type ContributedScreen<S extends Screen = Screen> = ComponentType<{ screen: S }>;

/** Screens by name, each told its own name. */
export type ContributedScreens = { readonly [S in Screen]?: ContributedScreen<S> };

/** One face a feature's components read, with its value: it wraps what the frame draws below it. */
export type FaceGift = (children: ReactNode) => ReactNode;

/** The face `box` (made with `createFace`) with `value`, checked against the face's interface. */
export function give<T>(box: { Provider: Provider<T | null> }, value: T): FaceGift {
  return (children) => createElement(box.Provider, { value }, children);
}

export interface Contribution<Parts> {
  /** The feature's folder, for the messages that name it. */
  readonly name: string;
  /** The screens of the main area it draws; each loads on demand (`onDemand`) unless it is already in. */
  readonly screens?: ContributedScreens;
  /** Its settings' sections by tab, fetched the first time the settings open; a tab's sections follow the list's order. */
  readonly settings?: () => Promise<SettingsSections>;
  /** What it draws above the screens while the main screens show (the running meeting's banner). */
  readonly banners?: readonly ComponentType[];
  /** The faces its components read, made of the frame's parts once per frame. */
  readonly faces?: (frame: Parts) => readonly FaceGift[];
}
