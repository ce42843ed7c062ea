/**
 * The gate's host: what the page draws after the first screen until the
 * gate is passed — the title bar, the local-mode banner, the gate's own
 * screens and the sign-in screen — over the start gate and the settings,
 * without the application's code (its thread work, data layer, background
 * jobs and frame stores). The application loads when someone is signed in,
 * or when the user asks for something only it has (a shortcut, the data
 * location from the sign-in screen, the database help or the banner, the
 * update); it then takes over the same root, gate, settings
 * and start-up answers (`startApp`).
 */
import "../base/controls.css";
import "./app.css";
import "../account/account.css";
import { StrictMode, Suspense, useEffect, useState, useSyncExternalStore } from "react";
import { createRoot } from "react-dom/client";
import { translate } from "../base/i18n";
import { isMacPlatform } from "../base/screens";
import type { Ipc } from "../ipc";
import { AccountCalls } from "../ipc/accountCalls";
import { withEarlyAnswers } from "../ipc/early";
import { checkAppUpdate, SHELL_CALLS, type AppUpdate, type WindowOperation } from "../ipc/shell";
import { isSignedIn } from "../session/accountStatus";
import { SettingsStore } from "../session/settings";
import { chooseGateScreen, StartGate } from "../session/startGate";
import { useTheme } from "../session/theme";
import { StartupSpinner } from "../start/GateScreens";
import { windowAction, type FirstScreen } from "../start/startCalls";
import { updateButtonLabel, updateButtonTooltip } from "../updates/updateFlow";
import type { Frame } from "./frame";
import type { AppStart, RunningApp } from "./handover";
import { gateContent } from "./GateContent";
import { LocalModeBanner } from "./LocalModeBanner";
import { handleShortcut, shortcutFor, useContextMenuGuard } from "./shortcuts";
import { TitleBar, UpdateButtonView } from "./TitleBar";
import { keepFocus } from "./focusKeeper";
import { SkipLink } from "./SkipLink";

export interface GateHost {
  /** Loads the application (once) and, once it has taken over, hands `then` its frame. */
  toApp(then?: (frame: Frame) => void): Promise<RunningApp>;
  /** A shortcut pressed on the gate: the application loads and takes the key. */
  shortcut(e: KeyboardEvent): void;
}

/** The gate drawn before React had loaded (`plainGate.ts`), handed over as it runs. */
export interface PlainGateParts {
  ipc: Ipc;
  settings: SettingsStore;
  gate: StartGate;
}

interface HostParts extends GateHost {
  gate: StartGate;
  settings: SettingsStore;
  /** The update the start's check found, read without taking the answer the application takes up. */
  update: Promise<AppUpdate | null>;
  onWindow: (op: WindowOperation) => void;
}

export function startGateHost(
  element: HTMLElement,
  nativeIpc: Ipc,
  first: FirstScreen,
  loadApp: () => Promise<AppStart>,
  plain?: PlainGateParts,
): GateHost {
  const { storage, mirror } = first;
  const ipc = plain?.ipc ?? withEarlyAnswers(nativeIpc, first.early);
  const settings = plain?.settings ?? new SettingsStore(storage);
  if (!plain) {
    mirror.onRestored((keys) => {
      if (keys.includes(settings.key)) settings.reload();
    });
  }
  const gate = plain?.gate ?? new StartGate(ipc, settings, storage);
  const root = createRoot(element);
  let running: Promise<RunningApp> | null = null;
  const toApp = (then?: (frame: Frame) => void) => {
    if (!running) {
      const loading = loadApp().then(({ startApp }) => {
        stopFollowing();
        return startApp({ root, storage, mirror, settings, gate, windowFailures: first.windowFailures });
      });
      // A load that failed (a chunk that did not arrive) is tried again at the next ask; the gate stays usable.
      loading.catch(() => {
        if (running === loading) running = null;
      });
      running = loading;
    }
    if (then) void running.then((app) => then(app.frame), () => undefined);
    return running;
  };
  // Someone signed in goes past the sign-in screen: the application loads while the gate checks the database.
  const followAccount = () => {
    if (isSignedIn(gate.getSnapshot().account)) void toApp();
  };
  const stopFollowing = gate.subscribe(followAccount);
  // A gate handed over may have someone signed in already.
  followAccount();
  const asked = first.early[SHELL_CALLS.updateCheck];
  const host: HostParts = {
    gate,
    settings,
    update: asked ? checkAppUpdate(new AccountCalls(withEarlyAnswers(nativeIpc, { [SHELL_CALLS.updateCheck]: asked }))).catch(() => null) : Promise.resolve(null),
    onWindow: (op) => windowAction(ipc, op, first),
    toApp,
    shortcut: (e) => void toApp((frame) => handleShortcut(e, frame)),
  };
  root.render(
    <StrictMode>
      <GateFrame host={host} />
    </StrictMode>,
  );
  return { toApp, shortcut: host.shortcut };
}

/** The update press, once the application's own check has the answer the start asked for. */
function pressUpdate(frame: Frame): void {
  const press = () => {
    if (!frame.update.getSnapshot().available) return;
    stop();
    void frame.notices.guardAction(() => frame.update.start());
  };
  const stop = frame.update.subscribe(press);
  press();
}

function useAnswer<T>(answer: Promise<T>, before: T): T {
  const [value, setValue] = useState(before);
  useEffect(() => {
    let live = true;
    void answer.then((v) => live && setValue(v));
    return () => {
      live = false;
    };
  }, [answer]);
  return value;
}

/** The frame as the application draws it before the gate is passed: the same elements, in the same places. */
function GateFrame({ host }: { host: HostParts }) {
  const { gate, settings } = host;
  const state = useSyncExternalStore(gate.subscribe, gate.getSnapshot);
  const current = useSyncExternalStore(settings.subscribe, settings.getSnapshot);
  const update = useAnswer(host.update, null);
  const [mac] = useState(isMacPlatform);
  useTheme(current.theme);
  useContextMenuGuard();
  useEffect(() => {
    void gate.start();
  }, [gate]);
  useEffect(() => keepFocus(document), []);
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const action = shortcutFor(e);
      if (!action || action.kind === "closeAccountMenu") return;
      // The shortcuts act on the application's screens: it loads and takes the key.
      e.preventDefault();
      host.shortcut(e);
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [host]);

  const screen = chooseGateScreen(state);
  // Past the gate (first run, main screens) the application is loading, and draws those.
  const opening = <StartupSpinner text={translate("startup.abriendo")} />;

  return (
    <div className="app-frame">
      <SkipLink />
      <TitleBar
        title=""
        mac={mac}
        onWindow={host.onWindow}
        update={
          update ? (
            <UpdateButtonView
              label={updateButtonLabel({ available: update, progress: "idle" })}
              tooltip={updateButtonTooltip(update)}
              disabled={false}
              onClick={() => void host.toApp(pressUpdate)}
            />
          ) : null
        }
      />
      {state.backendMode === "local" ? (
        <LocalModeBanner host={state.backendHost} onChange={() => void host.toApp((frame) => frame.navigation.changeDataLocation())} />
      ) : null}
      <div className="frame-content">
        <Suspense fallback={opening}>
          {gateContent(screen, gate, {
            onUseLocal: () => void host.toApp((frame) => frame.dialogs.openDataLocation(true, true)),
            onChooseBackend: () => void host.toApp((frame) => frame.dialogs.openDataLocation(true)),
          }) ?? opening}
        </Suspense>
      </div>
    </div>
  );
}
