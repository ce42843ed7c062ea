/**
 * The open project's shared memory and decisions, read again whenever the
 * run data change; empty for the general chat and while nothing is open.
 */
import { useEffect, useState, useSyncExternalStore } from "react";
import type { DataLayer, Row } from "../data/dataLayer";
import type { ThreadWork } from "./work";

export interface ProjectShared {
  memory: Row[];
  decisions: Row[];
}

const EMPTY: ProjectShared = { memory: [], decisions: [] };

export function useProjectShared(frame: { readonly work: ThreadWork; readonly db: Pick<DataLayer, "memory" | "decisions"> }, projectId: string | null, chat: boolean): ProjectShared {
  const work = useSyncExternalStore(frame.work.subscribe, frame.work.getSnapshot);
  const [shared, setShared] = useState<ProjectShared>(EMPTY);
  const version = work.dataVersion;
  useEffect(() => {
    let live = true;
    setShared(EMPTY);
    if (!projectId || chat) return;
    Promise.all([frame.db.memory.list(projectId), frame.db.decisions.list(projectId)]).then(
      ([memory, decisions]) => live && setShared({ memory, decisions }),
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, [frame, projectId, chat, version]);
  return shared;
}
