/**
 * What the teams screens need of the frame, and the small pieces the list
 * and the detail share: the user's skills in the open project and the
 * digest copy.
 */
import type { ListedSkill } from "../ipc/readers";
import { useEffect, useRef, useState } from "react";
import type { Identity } from "../base/identity";
import { describeFailure } from "../base/errors";
import type { TeamData } from "../data/teams";
import type { PickedProject } from "../ipc/readers/dornell";
import type { TeamEngine } from "../orchestration/teamModels";
import type { OperacionesDeExportacion } from "./ExportDialog";
import type { PiezasDeModelo } from "./EngineEditor";
import type { Inventario } from "./saving";
import type { SkillPropia } from "./launch";
import type { AjustesLocales, CuotaDeMotores } from "./engine";
import type { SkillsDeSavrun } from "./AgentCard";


/** What the screen needs of the frame. */
export interface AnfitrionDeEquipos {
  identity: Identity | null;
  isCurrentIdentity(identity: Identity | null): boolean;
  /** The teams of the data layer bound to an identity. */
  datos(identity: Identity): TeamData;
  /** The user's skills visible in a project folder (none: without a project). */
  skillsList(identity: Identity, dir: string | null): Promise<ListedSkill[]>;
  project: { id: string; name: string; path: string } | null;
  settings: AjustesLocales & { commands: { project?: unknown; network?: unknown } };
  quota: CuotaDeMotores;
  organizacion?(orgId: string): { nombre: string; color: string } | undefined;
  /** The native folder dialog of a Dornell project, with its files; null when cancelled. */
  pickFolder(): Promise<PickedProject | null>;
  /** The export session's commands. */
  exportar: Pick<OperacionesDeExportacion, "pick" | "check" | "write" | "forget">;
  /** A fresh detection of the installed agents. */
  detect(): Promise<Inventario>;
  agentModels(identity: Identity, engine: TeamEngine): Promise<unknown>;
  /** The model field and its lists, from the agents feature. */
  modelos: PiezasDeModelo;
}

/** The user's skills in the open project, read once per identity and folder, with a retry. */
export function useSkillsDeSavrun(
  identity: Identity | null,
  dir: string | null,
  skillsList: (identity: Identity, dir: string | null) => Promise<ListedSkill[]>,
  enabled = true,
): SkillsDeSavrun {
  const [estado, setEstado] = useState<SkillsDeSavrun>({ estado: "cargando" });
  const [vuelta, setVuelta] = useState(0);
  const read = useRef(skillsList);
  read.current = skillsList;
  useEffect(() => {
    if (!identity || !enabled) return;
    let alive = true;
    setEstado({ estado: "cargando" });
    read.current(identity, dir).then(
      (list) => {
        if (!alive) return;
        const skills: SkillPropia[] = list.map((s) => ({ id: s.id, scope: s.scope, org: s.org }));
        setEstado({ estado: "lista", skills });
      },
      (err) => alive && setEstado({ estado: "error", error: describeFailure(err), reintentar: () => setVuelta((n) => n + 1) }),
    );
    return () => {
      alive = false;
    };
  }, [identity, dir, vuelta, enabled]);
  return estado;
}

/** Copies a digest to the clipboard; a failure is ignored. */
export function copiarDigest(digest: string): void {
  try {
    void navigator.clipboard?.writeText(digest).catch(() => undefined);
  } catch {
    // nothing to do: the copy is a convenience
  }
}
