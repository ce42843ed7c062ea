import "./frame/fonts.css";
import "./frame/theme.css";
import "./frame/frame.css";
import { ipc } from "./ipc";
import { startApp } from "./frame/boot";

const root = document.getElementById("root");
if (root) {
  const app = startApp(root, ipc);
  // End-to-end tests wait for this mark: the frame is drawn.
  void app.drawn.then(() => root.setAttribute("data-savrun-ready", ""));
}
