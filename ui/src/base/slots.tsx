/**
 * The places one feature draws inside and another fills (`Slots`), as the
 * frame hands the fills down: a place draws `<Slot name=… props=… />`, and
 * nothing while no feature fills it.
 */
import { createContext, createElement, Suspense, useContext, type ComponentType, type ReactNode } from "react";
import type { SlotFills, Slots } from "./contribution";

const FillsContext = createContext<SlotFills>({});

/** The frame's fills of every place, around what it draws. */
export function withFills(fills: SlotFills): (children: ReactNode) => ReactNode {
  return (children) => createElement(FillsContext.Provider, { value: fills }, children);
}

/** The place `name`, drawn by the feature that fills it with `props`. */
export function Slot<K extends keyof Slots>({ name, props }: { name: K; props: Slots[K] }) {
  const Fill = useContext(FillsContext)[name] as ComponentType<Slots[K]> | undefined;
  if (!Fill) return null;
  return <Suspense fallback={null}>{createElement(Fill, props as Slots[K] & object)}</Suspense>;
}
