/**
 * The places one feature draws inside and another fills (`Slots`), as the
 * frame hands the fills down: a place draws `<Slot name=… props=… />`, and
 * nothing while no feature fills it.
 */
import { createContext, createElement, Suspense, useContext, type ComponentType, type ReactNode } from "react";
import type { SlotFills, Slots } from "./contribution";

const FillsContext = createContext<SlotFills>({});

/** The fills the frame handed last, for `loadFills` (one list per application: the features'). */
let handed: SlotFills = {};

/** The frame's fills of every place, around what it draws. */
export function withFills(fills: SlotFills): (children: ReactNode) => ReactNode {
  handed = fills;
  return (children) => createElement(FillsContext.Provider, { value: fills }, children);
}

/** Fetches the code of the places' on-demand fills, for a host whose first draw shows them: it loads them with its own code. */
export function loadFills(...places: (keyof Slots)[]): Promise<void> {
  return Promise.all(places.map((place) => (handed[place] as { preload?: () => Promise<void> } | undefined)?.preload?.())).then(() => undefined);
}

/** The place `name`, drawn by the feature that fills it with `props`. */
export function Slot<K extends keyof Slots>({ name, props }: { name: K; props: Slots[K] }) {
  const Fill = useContext(FillsContext)[name] as ComponentType<Slots[K]> | undefined;
  if (!Fill) return null;
  return <Suspense fallback={null}>{createElement(Fill, props as Slots[K] & object)}</Suspense>;
}
