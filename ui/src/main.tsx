// The first script: styles and the first screen. The start-up calls and the
// application itself load on demand, so nothing of them delays the first draw.
import "./frame/fonts.css";
import "./frame/theme.css";
import "./frame/frame.css";
import "./account/account.css";
import "./orgs/orgs.css";
import { drawFirstScreen } from "./frame/firstScreen";
import type { DrawnScreen } from "./frame/startCalls";

/**
 * Runs `start` once the first screen has had its frame: the start-up calls
 * and the application's code then neither delay that paint nor compete with
 * it (requests sent before the first frame hold it back). A hidden window
 * draws no frames, so a short timer starts it there.
 */
function afterFirstFrame(start: () => void) {
  let started = false;
  const once = () => {
    if (started) return;
    started = true;
    start();
  };
  requestAnimationFrame(() => setTimeout(once, 0));
  setTimeout(once, 50);
}

const root = document.getElementById("root");
if (root) {
  const drawn: DrawnScreen = { windowFailures: [] };
  // A window button pressed before the calls' code has loaded waits for it.
  const calls = () => import("./frame/startCalls");
  drawFirstScreen(root, (op) => void calls().then((c) => c.windowAction(c.ipc, op, drawn)));
  afterFirstFrame(() => {
    const loaded = calls();
    const boot = import("./frame/boot");
    void loaded.then((c) => {
      const first = c.sendStartCalls(c.ipc, drawn);
      void boot.then(({ startApp }) => {
        startApp(root, c.ipc, first);
        // End-to-end tests wait for this mark: the frame is drawn.
        root.setAttribute("data-savrun-ready", "");
      });
    });
  });
}
