/** Hands the frame's root to the screens and dialogs below it, the notices to the features as their host, and each feature its face. */
import { createContext, useContext, useMemo, useSyncExternalStore, type ReactNode } from "react";
import { FrameHostProvider } from "../base/frameHost";
import { AccountFaceBox, type AccountFace } from "../account/accountFace";
import { CodeMapFaceBox, type CodeMapFace } from "../graph/codeMapFace";
import { JuntasFaceBox } from "../meetings/meetingsFace";
import { PaletteFaceBox, type PaletteFace } from "../palette/paletteFace";
import { SidebarFaceBox, type SidebarFace } from "../sidebar/sidebarFace";
import { SessionProvider } from "../session/session";
import { ProjectSettingsFaceBox, type ProjectSettingsFace } from "../settings/projectSettingsFace";
import { SettingsFaceBox, type SettingsFace } from "../settings/settingsFace";
import { SetupFaceBox } from "../setup/setupFace";
import { UpdatesFaceBox, type UpdatesFace } from "../updates/updatesFace";
import type { Frame } from "./frame";
import type { DialogsState, NavigationState, RunsState } from "./frameStores";
import { failure } from "../base/errors";

export { useJobsState } from "../session/session";

const FrameContext = createContext<Frame | null>(null);

export function FrameProvider({ value, children }: { value: Frame; children: ReactNode }) {
  return (
    <FrameContext.Provider value={value}>
      <SessionProvider value={value}>
        <FrameHostProvider value={value.notices}>
          <Faces frame={value}>{children}</Faces>
        </FrameHostProvider>
      </SessionProvider>
    </FrameContext.Provider>
  );
}

/** Each feature's face, made of the stores' actions (the compiler checks each one against the feature's interface). */
function facesOf(frame: Frame) {
  const { navigation, dialogs, runs, notices } = frame;
  const account: AccountFace = {
    navigation,
    dialogs,
    runs,
    accountApi: frame.accountApi,
    backendApi: frame.backendApi,
    accounts: frame.accounts,
    signOut: () => navigation.signOut(),
    openSettings: (tab) => navigation.openSettings(tab),
    closeAccountMenu: () => dialogs.closeAccountMenu(),
  };
  const settings: SettingsFace = {
    runs,
    setSettingsTab: (tab) => navigation.setSettingsTab(tab),
    closeSettings: () => navigation.closeSettings(),
    select: (selection) => navigation.select(selection),
    update: frame.update,
  };
  const projectSettings: ProjectSettingsFace = {
    navigation,
    runs,
    db: frame.db,
    gate: frame.gate,
    settings: frame.settings,
    lists: frame.lists,
    currentIdentity: () => notices.currentIdentity(),
    get projectSetupHandler() {
      return dialogs.projectSetupHandler;
    },
  };
  const updates: UpdatesFace = {
    runs,
    get autoJobs() {
      return frame.autoJobs;
    },
    openSettings: (tab) => navigation.openSettings(tab),
  };
  const palette: PaletteFace = {
    navigation,
    dialogs,
    get historySearch() {
      return frame.historySearch;
    },
    currentIdentity: () => notices.currentIdentity(),
    closePalette: () => dialogs.closePalette(),
    runPaletteEffect: (effect) => navigation.runPaletteEffect(effect),
    openHit: (hit) => navigation.openHit(hit),
    openSearchHit: (hit, project) => navigation.openSearchHit(hit, project),
    leaveSearch: () => navigation.leaveSearch(),
  };
  const sidebar: SidebarFace = {
    navigation,
    dialogs,
    runs,
    showError: (text) => notices.showError(text),
    select: (selection) => navigation.select(selection),
    openScreen: (screen) => navigation.openScreen(screen),
    openSettings: (tab) => navigation.openSettings(tab),
    openSearch: () => navigation.openSearch(),
    addProject: () => navigation.addProject(),
    newChat: () => navigation.newChat(),
    setSidebarCollapsed: (collapsed) => navigation.setSidebarCollapsed(collapsed),
    toggleAccountMenu: () => dialogs.toggleAccountMenu(),
  };
  const codeMap: CodeMapFace = { navigation, db: frame.db, openScreen: (screen) => navigation.openScreen(screen) };
  return { account, settings, projectSettings, updates, palette, sidebar, codeMap };
}

function Faces({ frame, children }: { frame: Frame; children: ReactNode }) {
  const f = useMemo(() => facesOf(frame), [frame]);
  return (
    <AccountFaceBox.Provider value={f.account}>
      <SettingsFaceBox.Provider value={f.settings}>
        <ProjectSettingsFaceBox.Provider value={f.projectSettings}>
          <UpdatesFaceBox.Provider value={f.updates}>
            <PaletteFaceBox.Provider value={f.palette}>
              <SidebarFaceBox.Provider value={f.sidebar}>
                <CodeMapFaceBox.Provider value={f.codeMap}>
                  <SetupFaceBox.Provider value={frame}>
                    <JuntasFaceBox.Provider value={frame}>{children}</JuntasFaceBox.Provider>
                  </SetupFaceBox.Provider>
                </CodeMapFaceBox.Provider>
              </SidebarFaceBox.Provider>
            </PaletteFaceBox.Provider>
          </UpdatesFaceBox.Provider>
        </ProjectSettingsFaceBox.Provider>
      </SettingsFaceBox.Provider>
    </AccountFaceBox.Provider>
  );
}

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
