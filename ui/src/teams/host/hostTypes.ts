/**
 * What the teams screens need of the frame, and the small pieces the list
 * and the detail share: the user's skills in the open project and the
 * digest copy.
 */
import type { ListedSkill } from "../../ipc/readers";
import { useEffect, useRef, useState } from "react";
import type { Identity } from "../../base/identity";
import { describeFailure } from "../../base/errors";
import type { TeamData } from "../../data/teams";
import type { PickedProject } from "../../ipc/readers/dornell";
import type { TeamEngine } from "../../orchestration/teamModels";
import type { ExportOperations } from "../components/ExportDialog";
import type { ModelPieces } from "../components/EngineEditor";
import type { Inventory } from "../versions/saving";
import type { OwnSkill } from "../plan/launch";
import type { LocalSettings, EngineQuota } from "../plan/engine";
import type { SavrunSkills } from "../components/AgentCard";


/** What the screen needs of the frame. */
export interface TeamsHost {
  identity: Identity | null;
  isCurrentIdentity(identity: Identity | null): boolean;
  /** The teams of the data layer bound to an identity. */
  data(identity: Identity): TeamData;
  /** The user's skills visible in a project folder (none: without a project). */
  skillsList(identity: Identity, dir: string | null): Promise<ListedSkill[]>;
  project: { id: string; name: string; path: string } | null;
  settings: LocalSettings & { commands: { project?: unknown; network?: unknown } };
  quota: EngineQuota;
  organization?(orgId: string): { nombre: string; color: string } | undefined;
  /** The native folder dialog of a Dornell project, with its files; null when cancelled. */
  pickFolder(): Promise<PickedProject | null>;
  /** The export session's commands. */
  exportTeam: Pick<ExportOperations, "pick" | "check" | "write" | "forget">;
  /** A fresh detection of the installed agents. */
  detect(): Promise<Inventory>;
  agentModels(identity: Identity, engine: TeamEngine): Promise<unknown>;
  /** The model field and its lists, from the agents feature. */
  models: ModelPieces;
}

/** The user's skills in the open project, read once per identity and folder, with a retry. */
export function useSavrunSkills(
  identity: Identity | null,
  dir: string | null,
  skillsList: (identity: Identity, dir: string | null) => Promise<ListedSkill[]>,
  enabled = true,
): SavrunSkills {
  const [state, setState] = useState<SavrunSkills>({ estado: "cargando" });
  const [back, setBack] = useState(0);
  const read = useRef(skillsList);
  read.current = skillsList;
  useEffect(() => {
    if (!identity || !enabled) return;
    let alive = true;
    setState({ estado: "cargando" });
    read.current(identity, dir).then(
      (list) => {
        if (!alive) return;
        const skills: OwnSkill[] = list.map((s) => ({ id: s.id, scope: s.scope, org: s.org }));
        setState({ estado: "lista", skills });
      },
      (err) => alive && setState({ estado: "error", error: describeFailure(err), reintentar: () => setBack((n) => n + 1) }),
    );
    return () => {
      alive = false;
    };
  }, [identity, dir, back, enabled]);
  return state;
}

/** Copies a digest to the clipboard; a failure is ignored. */
export function copyDigest(digest: string): void {
  try {
    void navigator.clipboard?.writeText(digest).catch(() => undefined);
  } catch {
    // nothing to do: the copy is a convenience
  }
}
