/**
 * Page start: restore the saved preferences, then draw the frame once the
 * restore has finished or after 1,500 ms, whichever comes first.
 */
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import type { Ipc } from "../ipc";
import { App } from "../App";
import { BackgroundJobs } from "./backgroundJobs";
import { FrameController } from "./frame";
import { SettingsStore } from "./settings";
import { StartGate } from "./startGate";
import { UiStateMirror } from "./uiStateMirror";

export const DRAW_WAIT_MS = 1_500;

export interface RunningApp {
  mirror: UiStateMirror;
  /** Settles once the frame has been drawn. */
  drawn: Promise<{ gate: StartGate; settings: SettingsStore; jobs: BackgroundJobs; frame: FrameController }>;
}

export function startApp(root: HTMLElement, ipc: Ipc, storage: Storage = window.localStorage): RunningApp {
  const mirror = new UiStateMirror(ipc, storage);
  const restored = mirror.start();
  const drawn = new Promise<{ gate: StartGate; settings: SettingsStore; jobs: BackgroundJobs; frame: FrameController }>((resolve) => {
    let done = false;
    const draw = () => {
      if (done) return;
      done = true;
      clearTimeout(timer);
      const settings = new SettingsStore(storage);
      // A restore that answers after the draw brings back what the page wrote as defaults.
      mirror.onRestored((keys) => {
        if (keys.includes(settings.key)) settings.reload();
      });
      const gate = new StartGate(ipc, settings, storage);
      const jobs = new BackgroundJobs(ipc, gate, settings);
      jobs.start();
      const frame = new FrameController(ipc, gate, settings, storage);
      createRoot(root).render(
        <StrictMode>
          <App gate={gate} settings={settings} frame={frame} />
        </StrictMode>,
      );
      resolve({ gate, settings, jobs, frame });
    };
    const timer = setTimeout(draw, DRAW_WAIT_MS);
    void restored.then(draw);
  });
  return { mirror, drawn };
}
