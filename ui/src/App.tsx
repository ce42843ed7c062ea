import { AppFrame } from "./frame/AppFrame";
import type { FrameController } from "./frame/frame";
import type { SettingsStore } from "./session/settings";
import type { StartGate } from "./session/startGate";

/** The whole interface: one frame whose screens are state, no URL routes. */
export function App({ gate, settings, frame }: { gate: StartGate; settings: SettingsStore; frame: FrameController }) {
  return <AppFrame gate={gate} settings={settings} frame={frame} />;
}
