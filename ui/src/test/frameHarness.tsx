/**
 * Draws the whole frame against a fake native side, signed in and past the
 * first run, with the page's timers faked: tests move time with `flush`.
 */
import { graphify } from "../graph/graphifyPreparation";
import { act, render } from "@testing-library/react";
import { vi } from "vitest";
import { AppFrame } from "../frame/AppFrame";
import { Frame } from "../frame/frame";
import { SettingsStore } from "../session/settings";
import { firstRunMarkKey, StartGate } from "../session/startGate";
import { FakeIpc, signedInStatus, USER } from "./fakeIpc";

export const TIMERS = ["setTimeout", "clearTimeout", "setInterval", "clearInterval", "Date"] as const;

/** Lets pending answers and due timers run, inside React's act. */
export async function flush(ms = 0): Promise<void> {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
}

/** A native side that answers what the gate needs to reach the main screens. */
export function readyIpc(): FakeIpc {
  return new FakeIpc()
    .on("account_status", () => signedInStatus())
    .on("cancel_all_runs", () => null)
    .on("db_status", () => ({ configured: true, host: "abc.supabase.co", error: null }))
    .on("chat_dir", () => "/datos/chats")
    .on("agent_api_key_present", () => false)
    .on("db_request", () => [])
    .on("backend_status", () => ({ active: "cloud", saved: "cloud", restartNeeded: false, defaultUrl: "http://127.0.0.1:54321" }))
    .on("account_list", () => []);
}

export async function renderFrame(ipc: FakeIpc = readyIpc()) {
  window.localStorage.setItem(firstRunMarkKey(USER.id), "1");
  const settings = new SettingsStore(window.localStorage);
  const gate = new StartGate(ipc, settings, window.localStorage);
  const frame = new Frame(gate, settings, window.localStorage);
  // As the page's background jobs do at start.
  graphify.connect(gate.calls);
  const view = render(<AppFrame gate={gate} settings={settings} frame={frame} />);
  await flush();
  return { ipc, settings, gate, frame, view };
}

/** Sends a key press to the window the way the browser does. */
export function press(key: string, mods: { ctrl?: boolean; meta?: boolean; shift?: boolean; alt?: boolean; code?: string } = {}) {
  const event = new KeyboardEvent("keydown", {
    key,
    code: mods.code ?? "",
    ctrlKey: !!mods.ctrl,
    metaKey: !!mods.meta,
    shiftKey: !!mods.shift,
    altKey: !!mods.alt,
    bubbles: true,
    cancelable: true,
  });
  act(() => {
    (document.activeElement ?? document.body).dispatchEvent(event);
  });
  return event;
}
