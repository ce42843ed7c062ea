/** The frame's root as the screens and dialogs below it read it (`FrameProvider.tsx` hands it down), and the stores they show. */
import { createContext, useContext, useSyncExternalStore } from "react";
import type { Frame } from "./frame";
import type { DialogsState, NavigationState, RunsState } from "./frameStores";
import { failure } from "../base/errors";

export { useJobsState } from "../session/session";

export const FrameContext = createContext<Frame | null>(null);

export function useFrame(): Frame {
  const frame = useContext(FrameContext);
  if (!frame) throw failure("FRAME_UNAVAILABLE", "El marco de Savrun no está disponible");
  return frame;
}

/** Where the page is: screen, selection, settings' tab, search, the item to mark, the sidebar's fold. */
export function useNavigation(): NavigationState {
  const { navigation } = useFrame();
  return useSyncExternalStore(navigation.subscribe, navigation.getSnapshot);
}

/** What is open over the page: the palette, the account menu and the frame's dialogs. */
export function useDialogs(): DialogsState {
  const { dialogs } = useFrame();
  return useSyncExternalStore(dialogs.subscribe, dialogs.getSnapshot);
}

/** The work under way: the listed runs and the queued messages. */
export function useRuns(): RunsState {
  const { runs } = useFrame();
  return useSyncExternalStore(runs.subscribe, runs.getSnapshot);
}
