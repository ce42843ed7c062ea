/** The front end's root: the start gate, then the main screens. */
import { useEffect, useSyncExternalStore } from "react";
import { AccountScreen } from "../account/AccountScreen";
import { FirstRunFlow } from "./FirstRunFlow";
import { ConnectionProblem, DatabaseHelp, StartupSpinner } from "./GateScreens";
import { translate } from "./i18n";
import { MainScreens } from "./MainScreens";
import type { SettingsStore } from "./settings";
import { chooseGateScreen, type StartGate } from "./startGate";
import { useTheme } from "./theme";

export function AppFrame({ gate, settings }: { gate: StartGate; settings: SettingsStore }) {
  const state = useSyncExternalStore(gate.subscribe, gate.getSnapshot);
  const current = useSyncExternalStore(settings.subscribe, settings.getSnapshot);
  useTheme(current.theme);
  useEffect(() => {
    void gate.start();
  }, [gate]);

  const screen = chooseGateScreen(state);
  switch (screen.kind) {
    case "spinner":
      return <StartupSpinner text={screen.text === "startup" ? translate("startup.abriendo") : translate("startup.revisandoSesion")} />;
    case "connection":
      return (
        <ConnectionProblem
          local={screen.local}
          detail={screen.detail}
          onRetry={() => (screen.retry === "account" ? gate.retryStart() : gate.checkDatabase())}
        />
      );
    case "database-help":
      return (
        <DatabaseHelp
          status={screen.status}
          notConfigured={screen.notConfigured}
          onRetry={() => (screen.retry === "account" ? gate.retryAccountStatus() : gate.checkDatabase())}
        />
      );
    case "account":
      return <AccountScreen onSignedIn={() => gate.completeSignIn()} />;
    case "first-run":
      return (
        <FirstRunFlow
          stage={screen.stage}
          agents={state.agents}
          settled={state.agentsDetected}
          pending={gate.agentsPending()}
          onContinue={() => gate.continueFromSetup()}
          onBackground={() => gate.finishFirstRun(true)}
          onSkipProfile={() => gate.skipProfile()}
          onFinish={(openCard) => gate.finishFirstRun(openCard)}
        />
      );
    case "main":
      return (
        <MainScreens
          account={state.account!}
          userName={current.userName}
          backendHost={state.backendHost}
          setupCardOpen={state.setupCardOpen}
          onCloseSetupCard={() => gate.closeSetupCard()}
          onSignOut={() => void gate.signOut()}
        />
      );
  }
}
