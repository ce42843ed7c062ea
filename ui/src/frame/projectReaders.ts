/** How the thread's and the project settings' screens read a project's attachments and captures. */
import { useMemo } from "react";
import type { FileReaders } from "../thread/FileViews";
import { useFrame } from "./FrameContext";

/** The project's file readers for a folder, as the current account; new ones for another account or folder, so what was open for the old ones closes. */
export function useProjectReaders(dir: string | null): FileReaders | null {
  const frame = useFrame();
  const identity = frame.notices.currentIdentity();
  return useMemo(
    () =>
      dir && identity
        ? {
            readAttachment: (path: string) => frame.gate.calls.callAs(identity, "read_attachment", { dir, path }),
            readCapture: (path: string) => frame.gate.calls.callAs(identity, "read_capture", { dir, path }),
          }
        : null,
    [frame, dir, identity?.userId, identity?.generation], // eslint-disable-line react-hooks/exhaustive-deps
  );
}
