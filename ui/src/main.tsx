import "./frame/fonts.css";
import "./frame/theme.css";
import "./frame/frame.css";
import { invoke, listen } from "./ipc";
import { startApp } from "./frame/boot";

const root = document.getElementById("root");
if (root) startApp(root, { invoke, listen });
