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

/** The command palette's groups, in the order it shows them. */
export type PaletteGroup = "irA" | "ajustes" | "acciones";

export type PaletteEffect =
  | { kind: "screen"; screen: "work" | "decisions" | "memory" | "graph" | "juntas" | "proposals" | "pending" | "teams" }
  | { kind: "settings"; tab: string }
  | { kind: "newChat" }
  | { kind: "theme" }
  | { kind: "search" };

export interface PaletteCommand {
  id: string;
  label: string;
  group: PaletteGroup;
  keywords: string;
  hint: string | null;
  effect: PaletteEffect;
}

export interface CommandContext {
  insideProject: boolean;
  darkShown: boolean;
  /** The modifier's name ("Ctrl" or "⌘"). */
  mod: string;
}

/** An entry of the command palette, as a feature hands it: `at` places it in the palette's table (lower first). */
export interface PaletteEntry {
  readonly at: number;
  /** The command here, or null where it does not apply (a project's command outside a project). */
  command(context: CommandContext): PaletteCommand | null;
}

/** A palette's command, or null when `only` is false. */
export function paletteCommand(
  id: string,
  group: PaletteGroup,
  label: string,
  keywords: string,
  hint: string | null,
  effect: PaletteEffect,
  only = true,
): PaletteCommand | null {
  return only ? { id, group, label, keywords, hint, effect } : null;
}

/** What a project tab shows of its screen for the open project: a detail for its title, and the dot's label while work is under way there. */
export interface TabStatus {
  readonly detail: string;
  readonly dot: string | null;
}

/** A tab of the project bar, placed by `at` after the thread's; `useStatus` is a hook, called on every draw of the bar. */
export interface ProjectTab {
  readonly at: number;
  readonly screen: Screen;
  readonly label: string;
  readonly useStatus?: (projectId: string | null) => TabStatus;
}

/**
 * The places one feature draws inside and another fills, each with the props
 * the place hands its fill. The feature that draws a place names it here, by
 * a declaration merged into this interface from its own face
 * (`declare module "../base/contribution"`); the feature that fills it names
 * it in its contribution's `fills`. Neither imports the other, and the
 * compiler checks the pair.
 */
export interface Slots {}

/** What a contribution draws in the places other features name. */
export type SlotFills = { readonly [K in keyof Slots]?: ComponentType<Slots[K]> };

/** What the frame gathers from every contribution and hands back to the faces that show it. */
export interface Gathered {
  /** Every feature's palette entries. */
  readonly palette: readonly PaletteEntry[];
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
  /** Its entries in the command palette. */
  readonly palette?: readonly PaletteEntry[];
  /** Its tabs in the project bar. */
  readonly projectTabs?: readonly ProjectTab[];
  /** What it draws in the places other features name (`Slots`), each loaded on demand unless it is already in. */
  readonly fills?: SlotFills;
  /** The faces its components read, made of the frame's parts (and what the frame gathers) once per frame. */
  readonly faces?: (frame: Parts, gathered: Gathered) => readonly FaceGift[];
}
