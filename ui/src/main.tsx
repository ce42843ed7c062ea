// The first script: styles and the first screen. The start-up calls, the
// gate and the application load on demand, so nothing of them delays the
// first draw: the plain gate first (`frame/plainGate.ts`), the gate's host
// with React when the gate shows more than the plain gate draws, and the
// application only once someone is signed in or the user asks for it
// (`frame/gateHost.tsx`).
// The build puts it and its styles into index.html (vite.config.ts): what it
// imports statically, it carries its own copy of.
import "./frame/fonts.css";
import "./frame/theme.css";
import "./frame/frame.css";
import { drawFirstScreen } from "./start/firstScreen";
import { loadLaterFaces } from "./frame/laterFaces";
import { fetchCardShadow } from "./frame/cardShadow";
import type { DrawnScreen } from "./start/startCalls";

/** How long a window that has drawn nothing waits before it starts anyway. */
const HIDDEN_WINDOW_START_MS = 250;

/**
 * Runs `start` once the first screen is on screen: the start-up calls and
 * the application's code then neither delay that paint nor compete with it
 * (requests and script loads sent before it hold it back). The first
 * frame's end says when: a task queued by the frame's animation callback
 * runs once that frame has painted. (WebKitGTK's first-contentful-paint
 * entry is no such sign: for a first screen of text and boxes alone it came
 * only after the timer below.) A hidden window draws no frame, so a timer
 * starts it there.
 */
function afterFirstFrame(start: () => void) {
  let started = false;
  const once = () => {
    if (started) return;
    started = true;
    start();
  };
  requestAnimationFrame(() => setTimeout(once, 0));
  setTimeout(once, HIDDEN_WINDOW_START_MS);
}

const root = document.getElementById("root");
if (root) {
  const drawn: DrawnScreen = { windowFailures: [] };
  // A window button pressed before the calls' code has loaded waits for it.
  const calls = () => import("./start/startCalls");
  drawFirstScreen(root, (op) => void calls().then((c) => c.windowAction(c.ipc, op, drawn)));
  afterFirstFrame(() => {
    loadLaterFaces();
    fetchCardShadow();
    const loaded = calls();
    const plain = import("./frame/plainGate");
    const host = () => import("./frame/gateHost");
    const app = () => import("./frame/boot");
    void loaded.then((c) => {
      const first = c.sendStartCalls(c.ipc, drawn);
      // Someone already signed in goes past the gate: the gate's host and the application load beside the plain gate.
      void c.signedInAtStart(first).then((signedIn) => {
        if (!signedIn) return;
        void host();
        void app();
      });
      void plain.then(({ startPlainGate }) => {
        startPlainGate(root, c.ipc, first, {
          host,
          app,
          // End-to-end tests wait for this mark: the frame is drawn.
          ready: () => root.setAttribute("data-savrun-ready", ""),
        });
      });
    });
  });
}
