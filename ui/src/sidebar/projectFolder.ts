/**
 * Adding a project folder: the folder picker, an existing project for the
 * same folder opened instead, and the brief of a new one taken from the
 * folder's older brief file or from the template.
 */
import type { Door } from "../ipc/accountCalls";
import { SHELL_CALLS } from "../ipc/shell";

export const BRIEF_TEMPLATE = ["# Brief del proyecto", "", "## Qué es", "(Describe en 2-3 líneas qué hace este proyecto.)", "", "## Stack", "-", "", "## Convenciones", "-", ""].join("\n");

export { samePath } from "../session/projectItems";
import { samePath, withoutTrailingSeparators } from "../session/projectItems";

/** The folder's last name, as the new project is called. */
export function folderName(path: string): string {
  return withoutTrailingSeparators(path).split(/[\\/]/).pop() || path;
}

export interface ProjectFolderHost {
  calls: Door;
  projects(): Array<{ id: string; name: string; path: string }>;
  create(row: { name: string; path: string; brief: string }): Promise<{ id: string; name: string } | null>;
  open(project: { id: string; name: string }): void;
}

/** Picks a folder and opens its project, creating it when new; nothing when the choice was cancelled. */
export async function addProjectFolder(host: ProjectFolderHost): Promise<void> {
  const chosen = await host.calls.call(SHELL_CALLS.openFiles, { options: { directory: true, multiple: false, title: "Carpeta del proyecto" } }, { unbound: true });
  const dir = chosen[0] ?? null;
  if (!dir) return;
  const known = host.projects().find((p) => samePath(p.path, dir));
  if (known) return host.open(known);
  let brief: unknown = null;
  try {
    brief = await host.calls.call("read_legacy_brief", { dir });
  } catch {
    brief = null;
  }
  const created = await host.create({ name: folderName(dir), path: dir, brief: typeof brief === "string" ? brief : BRIEF_TEMPLATE });
  if (created) host.open(created);
}
