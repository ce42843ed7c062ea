// The first script: styles, the first screen and the start-up calls. The
// application itself loads on demand, so nothing of it delays the first draw.
import "./frame/fonts.css";
import "./frame/theme.css";
import "./frame/frame.css";
import "./account/account.css";
import "./orgs/orgs.css";
import { drawFirstScreen } from "./frame/firstScreen";
import { ipc } from "./ipc";

/**
 * Runs `start` once the first screen has had its frame: the application's
 * code then neither delays that paint nor competes with it. A hidden window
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
  const first = drawFirstScreen(root, ipc);
  afterFirstFrame(() =>
    void import("./frame/boot").then(({ startApp }) => {
      startApp(root, ipc, first);
      // End-to-end tests wait for this mark: the frame is drawn.
      root.setAttribute("data-savrun-ready", "");
    }),
  );
}
