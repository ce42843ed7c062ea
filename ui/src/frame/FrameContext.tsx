/** Hands the frame's controller to the screens and dialogs below it. */
import { createContext, useContext, useSyncExternalStore } from "react";
import type { FrameController, FrameState } from "./frame";

const FrameContext = createContext<FrameController | null>(null);

export const FrameProvider = FrameContext.Provider;

export function useFrame(): FrameController {
  const frame = useContext(FrameContext);
  if (!frame) throw new Error("El marco de Savrun no está disponible");
  return frame;
}

export function useFrameState(): FrameState {
  const frame = useFrame();
  return useSyncExternalStore(frame.subscribe, frame.getSnapshot);
}
