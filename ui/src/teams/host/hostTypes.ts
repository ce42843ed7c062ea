/**
 * What the teams screens need of the frame, and the small pieces the list
 * and the detail share: the user's skills in the open project and the
 * digest copy. The screens call the commands they need through the door
 * themselves; the teams' tables come through the data layer, which the
 * host binds to an identity (the tests hand an in-memory one).
 */
import { useEffect, useState } from "react";
import type { Identity } from "../../base/identity";
import { describeFailure } from "../../base/errors";
import type { TeamData } from "../../data/teams";
import type { AccountCalls, Door } from "../../ipc/accountCalls";
import type { OwnSkill } from "../plan/launch";
import type { LocalSettings, EngineQuota } from "../plan/engine";
import type { SavrunSkills } from "../components/AgentCard";


/** The door as the teams screens use it: the commands of `ipc/commands.ts`, the account check and a fresh detection of the installed agents. */
export type TeamsDoor = Pick<AccountCalls, "call" | "isCurrentIdentity" | "detectAgents">;

/** What the screen needs of the frame. */
export interface TeamsHost {
  identity: Identity | null;
  /** The door: the Dornell folder and export commands, the skills, the model lists and the detection are called through it. */
  calls: TeamsDoor;
  /** The teams of the data layer bound to an identity. */
  data(identity: Identity): TeamData;
  project: { id: string; name: string; path: string } | null;
  settings: LocalSettings & { commands: { project?: unknown; network?: unknown } };
  quota: EngineQuota;
  organization?(orgId: string): { nombre: string; color: string } | undefined;
}

/** The user's skills in the open project (none: without a project), read once per identity and folder, with a retry. */
export function useSavrunSkills(identity: Identity | null, dir: string | null, calls: Door, enabled = true): SavrunSkills {
  const [state, setState] = useState<SavrunSkills>({ estado: "cargando" });
  const [back, setBack] = useState(0);
  useEffect(() => {
    if (!identity || !enabled) return;
    let alive = true;
    setState({ estado: "cargando" });
    calls.call("skills_list", { dir }, { identity }).then(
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
  }, [identity, dir, back, enabled, calls]);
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
