/**
 * The front end's single root: the title bar of the undecorated window, the
 * local-mode banner, the start gate's screen or the main screens, and the
 * dialogs above everything (the confirmation dialog last). It also owns the
 * global shortcuts, the theme and the context-menu rule.
 */
import { Suspense, useEffect, useState, useSyncExternalStore } from "react";
import { LocalModeBanner } from "./LocalModeBanner";
import { ConfirmDialog } from "./ConfirmDialog";
import { Frame } from "./frame";
import { followSetupCard } from "../setup/setupControllers";
import { SetupDialogs } from "./FrameDialogs";
import { FrameProvider } from "./FrameProvider";
import { BANNERS, MAIN_LATER } from "./contributions";
import { AccountErrorCard, AddAccountDialog, DataLocationDialog, PrivateResultDialog } from "./FrameDialogs";
import { PaletteBox } from "../palette/PaletteBox";
import { StartupSpinner } from "../start/GateScreens";
import { gateContent } from "./GateContent";
import { translate } from "../base/i18n";
import { FirstRunFlow, MainScreens, ProjectSetupHost } from "./lazyScreens";
import { isMacPlatform, titleText } from "../base/screens";
import type { SettingsStore } from "../session/settings";
import { useContextMenuGuard, useShortcuts } from "./shortcuts";
import { chooseGateScreen, type StartGate } from "../session/startGate";
import { useTheme } from "../session/theme";
import { TitleBar } from "./TitleBar";
import { UpdateButton } from "./UpdateButton";
import { focusComposerSoon, keepFocus } from "./focusKeeper";
import { SkipLink } from "./SkipLink";

export function AppFrame({ gate, settings, frame: given }: { gate: StartGate; settings: SettingsStore; frame?: Frame }) {
  const [frame] = useState(() => given ?? new Frame(gate, settings));
  const state = useSyncExternalStore(gate.subscribe, gate.getSnapshot);
  const navigation = useSyncExternalStore(frame.navigation.subscribe, frame.navigation.getSnapshot);
  const dialogs = useSyncExternalStore(frame.dialogs.subscribe, frame.dialogs.getSnapshot);
  const current = useSyncExternalStore(settings.subscribe, settings.getSnapshot);
  const [mac] = useState(isMacPlatform);
  useTheme(current.theme);
  useShortcuts(frame);
  useContextMenuGuard();
  useEffect(() => {
    frame.start();
    return () => frame.stop();
  }, [frame]);
  useEffect(() => {
    void gate.start();
  }, [gate]);
  useEffect(() => followSetupCard(frame), [frame]);
  useEffect(() => keepFocus(document), []);

  const screen = chooseGateScreen(state);
  // A new thread or a project just opened (the sidebar's "Nuevo hilo", Ctrl+N, a new project): the composer takes the focus.
  const draft =
    screen.kind === "main" && navigation.screen === "work" && navigation.selection.project && !navigation.selection.thread
      ? navigation.selection.project.id
      : null;
  useEffect(() => (draft === null ? undefined : focusComposerSoon(document)), [draft]);
  const title = screen.kind === "main" ? titleText(navigation.screen, navigation.selection) : "";

  return (
    <FrameProvider value={frame}>
      <div className="app-frame">
        <SkipLink />
        <TitleBar title={title} mac={mac} onWindow={(op) => frame.notices.windowAction(op)} update={<UpdateButton />} />
        {state.backendMode === "local" ? <LocalModeBanner host={state.backendHost} onChange={() => frame.navigation.changeDataLocation()} /> : null}
        {screen.kind === "main" ? BANNERS.map((Banner, i) => <Banner key={i} />) : null}
        <div className="frame-content">
          <Suspense fallback={<StartupSpinner text={translate("startup.abriendo")} />}>{content()}</Suspense>
        </div>
        <DataLocationDialog />
        <AddAccountDialog />
        <AccountErrorCard />
        <PaletteBox />
        <PrivateResultDialog />
        <SetupDialogs frame={frame} />
        {screen.kind === "main" && dialogs.projectSetupOpen ? (
          <Suspense fallback={null}>
            <ProjectSetupHost />
          </Suspense>
        ) : null}
        <ConfirmDialog queue={frame.notices.confirm} />
      </div>
    </FrameProvider>
  );

  function content() {
    switch (screen.kind) {
      case "first-run":
        return (
          <FirstRunFlow
            stage={screen.stage}
            onContinue={() => gate.continueFromSetup()}
            onBackground={() => gate.finishFirstRun(true)}
            profileAgents={screen.stage === "profile" ? frame.work.availableAgents() : []}
            onApplyProfile={(setup) => gate.applyProfile(setup)}
            onSkipProfile={() => gate.skipProfile()}
            onFinish={(openCard) => gate.finishFirstRun(openCard)}
          />
        );
      case "main":
        return (
          <MainScreens
            account={state.account!}
            mac={mac}
            setupCardOpen={state.setupCardOpen}
            later={MAIN_LATER}
          />
        );
      default:
        return gateContent(screen, gate, {
          onUseLocal: () => frame.dialogs.openDataLocation(true, true),
          onChooseBackend: () => frame.dialogs.openDataLocation(true),
        });
    }
  }
}
