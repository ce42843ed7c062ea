/** How the thread's and the project settings' screens read a project's attachments and captures. */
import { useMemo } from "react";
import { useFrameHost } from "../base/frameHost";
import { useSession } from "../session/session";
import type { FileReaders } from "./FileViews";

/** The project's file readers for a folder, as the current account; the same value while both stay, a new one for another account or folder, so what was open for the old ones closes. */
export function useProjectReaders(dir: string | null): FileReaders | null {
  const { gate } = useSession();
  const identity = useFrameHost().currentIdentity();
  return useMemo(
    () => (dir && identity ? { calls: gate.calls.forAccount(identity), dir } : null),
    [gate, dir, identity?.userId, identity?.generation], // eslint-disable-line react-hooks/exhaustive-deps -- the account, not a new object of the same one
  );
}
