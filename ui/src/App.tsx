import { AppFrame } from "./frame/AppFrame";
import type { Frame } from "./frame/frame";
import type { SettingsStore } from "./session/settings";
import type { StartGate } from "./session/startGate";

/** The whole interface: one frame whose screens are state, no URL routes. */
export function App({ gate, settings, frame }: { gate: StartGate; settings: SettingsStore; frame: Frame }) {
  return <AppFrame gate={gate} settings={settings} frame={frame} />;
}
