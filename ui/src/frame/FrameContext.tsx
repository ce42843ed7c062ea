/** Hands the frame's controller to the screens and dialogs below it, and to the features as their host and faces. */
import { createContext, useContext, useSyncExternalStore, type Provider, type ReactNode } from "react";
import { FrameHostProvider } from "../base/frameHost";
import { AccountFaceBox } from "../account/accountFace";
import { CodeMapFaceBox } from "../graph/codeMapFace";
import { PaletteFaceBox } from "../palette/paletteFace";
import { SidebarFaceBox } from "../sidebar/sidebarFace";
import { SessionProvider } from "../session/session";
import { ProjectSettingsFaceBox } from "../settings/projectSettingsFace";
import { SettingsFaceBox } from "../settings/settingsFace";
import { UpdatesFaceBox } from "../updates/updatesFace";
import type { FrameController } from "./frame";
import type { DialogsState, NavigationState, RunsState } from "./frameStores";

export { useJobsState } from "../session/session";

const FrameContext = createContext<FrameController | null>(null);

export function FrameProvider({ value, children }: { value: FrameController; children: ReactNode }) {
  return (
    <FrameContext.Provider value={value}>
      <SessionProvider value={value}>
        <FrameHostProvider value={value}>
          <Faces frame={value}>{children}</Faces>
        </FrameHostProvider>
      </SessionProvider>
    </FrameContext.Provider>
  );
}

/** Each feature's face, which the controller satisfies (the compiler checks each row). */
const FACES: ReadonlyArray<Provider<FrameController | null>> = [
  AccountFaceBox.Provider,
  SettingsFaceBox.Provider,
  ProjectSettingsFaceBox.Provider,
  UpdatesFaceBox.Provider,
  PaletteFaceBox.Provider,
  SidebarFaceBox.Provider,
  CodeMapFaceBox.Provider,
];

function Faces({ frame, children }: { frame: FrameController; children: ReactNode }) {
  return FACES.reduceRight<ReactNode>((inner, Face) => <Face value={frame}>{inner}</Face>, children);
}

export function useFrame(): FrameController {
  const frame = useContext(FrameContext);
  if (!frame) throw new Error("El marco de Savrun no está disponible");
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
