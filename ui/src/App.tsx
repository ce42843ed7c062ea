import { AppFrame } from "./frame/AppFrame";
import type { SettingsStore } from "./frame/settings";
import type { StartGate } from "./frame/startGate";

/** The whole interface: one frame whose screens are state, no URL routes. */
export function App({ gate, settings }: { gate: StartGate; settings: SettingsStore }) {
  return <AppFrame gate={gate} settings={settings} />;
}
