/**
 * What the gate's host hands the application when the gate is passed: the
 * one React root and the stores the gate has kept so far. The application takes
 * them as they are, so nothing is asked twice and no state is lost.
 */
import type { Root } from "react-dom/client";
import type { BackgroundJobs } from "../session/backgroundJobs";
import type { SettingsStore } from "../session/settings";
import type { StartGate } from "../session/startGate";
import type { UiStateMirror } from "../session/uiStateMirror";
import type { Frame } from "./frame";

export interface GateHandover {
  root: Root;
  storage: Storage;
  mirror: UiStateMirror;
  settings: SettingsStore;
  gate: StartGate;
  /** Refusals of window buttons pressed before the application drew: its error bar shows them. */
  windowFailures: unknown[];
}

export interface RunningApp {
  mirror: UiStateMirror;
  gate: StartGate;
  settings: SettingsStore;
  jobs: BackgroundJobs;
  frame: Frame;
}

/** The application's chunk as the gate's host loads it (`boot.tsx`). */
export interface AppStart {
  startApp(handover: GateHandover): RunningApp;
}
