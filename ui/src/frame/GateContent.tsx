/**
 * The gate's screens before the first run and the main screens, as the
 * frame draws them in its content: the same before the application has
 * loaded (`gateHost.tsx`) and after (`AppFrame`).
 */
import type { ReactNode } from "react";
import { translate } from "../base/i18n";
import type { GateScreen, StartGate } from "../session/startGate";
import { ConnectionProblem, DatabaseHelp, StartupSpinner } from "../start/GateScreens";
import { AccountScreen } from "./lazyScreens";

export interface GateAccount {
  /** "Usar Supabase local": the data location dialog, on the local side. */
  onUseLocal: () => void;
  /** The database help's way out: the data location dialog, as it opens. */
  onChooseBackend: () => void;
}

/** The screen drawn for the gate's state; null once the gate is passed (first run, main screens). */
export function gateContent(screen: GateScreen, gate: StartGate, account: GateAccount): ReactNode {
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
          onChooseBackend={account.onChooseBackend}
        />
      );
    case "account":
      return (
        <AccountScreen
          calls={gate.calls}
          device={gate.getSnapshot().account?.device ?? null}
          onDone={() => gate.completeSignIn()}
          onAuthError={() => gate.recoverFromAuthError()}
          onUseLocal={account.onUseLocal}
        />
      );
    case "first-run":
    case "main":
      return null;
  }
}
