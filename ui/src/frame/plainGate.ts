/**
 * The gate drawn without React. While nobody is signed in, the start's
 * spinner and the database help of the cloud backend are plain elements over
 * the first screen (`start/firstScreen.ts`), so a start that stops there
 * never loads React. Any other state of the gate (the sign-in screen, a
 * connection problem, the local backend's banner, an update to offer,
 * someone signed in), a shortcut or the way to the data location hands the
 * same gate, settings and start-up answers to the gate's host
 * (`gateHost.tsx`), which draws with React from then on.
 */
import { loadErrorTexts } from "../base/errors";
import type { Ipc } from "../ipc";
import { loadAnswerReaders } from "../ipc/accountCalls";
import { withEarlyAnswers } from "../ipc/early";
import { SHELL_CALLS } from "../ipc/shell";
import { isSignedIn } from "../session/accountStatus";
import { SettingsStore } from "../session/settings";
import { chooseGateScreen, StartGate } from "../session/startGate";
import { DARK_QUERY, rememberThemeAtStart, resolveTheme, showTheme, systemPrefersDark } from "../session/themeShown";
import { databaseHelpView, type DatabaseHelpProps, type DatabaseHelpView } from "../start/databaseHelpView";
import type { FirstScreen } from "../start/startCalls";
import { keepFocus } from "./focusKeeper";
import type { GateHost, startGateHost } from "./gateHost";
import type { AppStart } from "./handover";
import { guardContextMenu, shortcutFor } from "./shortcutKeys";

export interface PlainGateLoads {
  /** The gate's host, drawn with React. */
  host: () => Promise<{ startGateHost: typeof startGateHost }>;
  app: () => Promise<AppStart>;
  /** Called once the gate has drawn its screen or handed over to the host. */
  ready: () => void;
}

export function startPlainGate(root: HTMLElement, nativeIpc: Ipc, first: FirstScreen, loads: PlainGateLoads): void {
  const ipc = withEarlyAnswers(nativeIpc, first.early);
  const settings = new SettingsStore(first.storage);
  first.mirror.onRestored((keys) => {
    if (keys.includes(settings.key)) settings.reload();
  });
  const gate = new StartGate(ipc, settings, first.storage);
  const content = root.querySelector(".frame-content");
  const undo: Array<() => void> = [];
  let host: Promise<GateHost> | null = null;
  let ready = false;
  const markReady = () => {
    if (ready) return;
    ready = true;
    loads.ready();
  };
  // The plain gate keeps the page until the host has loaded; a load that
  // failed (a chunk that did not arrive) is tried again at the next ask.
  const handOver = (): Promise<GateHost> => {
    if (!host) {
      // The host's screens may show a failure, and their calls read their answers at once: the sentences and the readers load with it.
      const loading = Promise.all([loads.host(), loadErrorTexts(), loadAnswerReaders()]).then(([{ startGateHost }]) => {
        for (const stop of undo.splice(0)) stop();
        const started = startGateHost(root, nativeIpc, first, loads.app, { ipc, settings, gate });
        markReady();
        return started;
      });
      loading.catch(() => {
        if (host === loading) host = null;
      });
      host = loading;
    }
    return host;
  };

  // The theme as the settings name it, following the system's.
  const showChosenTheme = () => {
    const { theme } = settings.getSnapshot();
    rememberThemeAtStart(theme);
    showTheme(resolveTheme(theme, systemPrefersDark()));
  };
  showChosenTheme();
  undo.push(settings.subscribe(showChosenTheme));
  if (typeof window.matchMedia === "function") {
    const query = window.matchMedia(DARK_QUERY);
    query.addEventListener("change", showChosenTheme);
    undo.push(() => query.removeEventListener("change", showChosenTheme));
  }
  undo.push(guardContextMenu(window));
  undo.push(keepFocus(document));
  const onKey = (e: KeyboardEvent) => {
    const action = shortcutFor(e);
    if (!action || action.kind === "closeAccountMenu") return;
    // The shortcuts act on the application's screens: it loads and takes the key.
    e.preventDefault();
    handOver().then(
      (started) => started.shortcut(e),
      () => undefined,
    );
  };
  window.addEventListener("keydown", onKey);
  undo.push(() => window.removeEventListener("keydown", onKey));

  // An update to offer is the title bar's button: the host draws it, and
  // reads the offer itself (an answer other than none is one to read).
  const asked = first.early[SHELL_CALLS.updateCheck];
  if (asked) {
    void asked.then(
      (offer) => {
        if (offer !== null && offer !== undefined) void handOver();
      },
      () => undefined,
    );
  }

  let help: DatabaseHelpView | null = null;
  const draw = () => {
    // While the host loads, the page stays as it is.
    if (host) return;
    const state = gate.getSnapshot();
    const screen = chooseGateScreen(state);
    const plain = !isSignedIn(state.account) && state.backendMode !== "local" && (screen.kind === "spinner" || screen.kind === "database-help");
    if (!plain || !content) {
      void handOver();
      return;
    }
    // The spinner is the first screen's own.
    if (screen.kind !== "database-help") return;
    const props: DatabaseHelpProps = {
      status: screen.status,
      notConfigured: screen.notConfigured,
      onRetry: () => (screen.retry === "account" ? gate.retryAccountStatus() : gate.checkDatabase()),
      onChooseBackend: () =>
        void handOver().then(
          (started) => started.toApp((frame) => frame.dialogs.openDataLocation(true)),
          () => undefined,
        ),
    };
    if (help) {
      help.update(props);
    } else {
      help = databaseHelpView(props);
      const place = document.createElement("div");
      place.className = "gate gate-center";
      place.append(help.element);
      content.replaceChildren(place);
    }
    markReady();
  };
  undo.push(gate.subscribe(draw));
  void gate.start();
  draw();
}
