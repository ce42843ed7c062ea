/** The title bar's update button, over the frame's update flow. */
import { useSyncExternalStore } from "react";
import { updateButtonLabel, updateButtonTooltip } from "../updates/updateFlow";
import { useFrame } from "./FrameContext";
import { UpdateButtonView } from "./TitleBar";

export function UpdateButton() {
  const frame = useFrame();
  const state = useSyncExternalStore(frame.update.subscribe, frame.update.getSnapshot);
  if (!state.available) return null;
  return (
    <UpdateButtonView
      label={updateButtonLabel(state)}
      tooltip={updateButtonTooltip(state.available)}
      disabled={state.progress !== "idle"}
      onClick={() => void frame.notices.guardAction(() => frame.update.start())}
    />
  );
}
