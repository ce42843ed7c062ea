/** Hands the frame's controller to the screens and dialogs below it, and to the features as their host. */
import { createContext, useContext, useSyncExternalStore, type ReactNode } from "react";
import { FrameHostProvider } from "../base/frameHost";
import type { FrameController, FrameState } from "./frame";

const FrameContext = createContext<FrameController | null>(null);

export function FrameProvider({ value, children }: { value: FrameController; children: ReactNode }) {
  return (
    <FrameContext.Provider value={value}>
      <FrameHostProvider value={value}>{children}</FrameHostProvider>
    </FrameContext.Provider>
  );
}

export function useFrame(): FrameController {
  const frame = useContext(FrameContext);
  if (!frame) throw new Error("El marco de Savrun no está disponible");
  return frame;
}

export function useFrameState(): FrameState {
  const frame = useFrame();
  return useSyncExternalStore(frame.subscribe, frame.getSnapshot);
}
