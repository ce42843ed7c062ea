/**
 * The floors of ui/src and the check that keeps imports on them. A folder
 * may import itself, the floors listed beside it, and outside packages.
 *
 *   base     nothing of ours: the ground floor every other one stands on
 *   ipc      base: the only code that talks to the native side
 *   data     base, ipc: the data layer, the one way to the backend's
 *            tables, shared by every feature that keeps rows
 *   orchestration  base, ipc, data: the rules of agents' work that several
 *            features share (permissions, the context package, reading
 *            answers), so that no feature has to import another
 *   features base, ipc, data, orchestration: each feature stands alone;
 *            what it needs of the frame comes through base/frameHost.ts
 *   frame    everything: it composes the features into the page
 *   root     everything: App.tsx and main.tsx start the page
 *   test     everything: test support, and the tests, draw the whole frame
 *
 * A new feature folder is added to FEATURES; any other new folder gets its
 * own row here, with why.
 */
import { posix } from "node:path";

export const FEATURES = ["agents", "account", "setup", "orgs", "thread", "workspace", "teams"] as const;

type Floor = { may: readonly string[] | "everything" };

export const FLOORS: Record<string, Floor> = {
  base: { may: [] },
  ipc: { may: ["base"] },
  data: { may: ["base", "ipc"] },
  orchestration: { may: ["base", "ipc", "data"] },
  ...Object.fromEntries(FEATURES.map((f) => [f, { may: ["base", "ipc", "data", "orchestration"] }])),
  frame: { may: "everything" },
  root: { may: "everything" },
  test: { may: "everything" },
};

export interface SourceFile {
  /** Relative to ui/src, with forward slashes. */
  path: string;
  text: string;
}

const STATIC_IMPORT = /(?:^|[\n;])\s*(?:import|export)\s[^;"'`]*?\bfrom\s*["']([^"']+)["']/g;
const BARE_IMPORT = /(?:^|[\n;])\s*import\s*["']([^"']+)["']/g;
const DYNAMIC_IMPORT = /\bimport\s*\(\s*["']([^"']+)["']\s*\)/g;

/** Every module a file names in an import or re-export, static or dynamic. */
export function importsOf(text: string): string[] {
  const found: string[] = [];
  for (const pattern of [STATIC_IMPORT, BARE_IMPORT, DYNAMIC_IMPORT]) {
    for (const m of text.matchAll(pattern)) found.push(m[1]!);
  }
  return found;
}

/** The floor a file of ui/src stands on. */
export function floorOf(path: string): string {
  if (/\.test\.tsx?$/.test(path)) return "test";
  const slash = path.indexOf("/");
  return slash < 0 ? "root" : path.slice(0, slash);
}

/** The floor of an imported path: a folder (its index when named bare), a file at the root, or outside. */
function floorOfTarget(target: string): string {
  if (target.startsWith("../")) return "outside ui/src";
  const slash = target.indexOf("/");
  if (slash >= 0) return target.slice(0, slash);
  return target in FLOORS && target !== "root" ? target : "root";
}

/** The broken rules, one line each naming the file, the import and the rule; empty when all hold. */
export function checkFloors(files: readonly SourceFile[]): string[] {
  const broken: string[] = [];
  for (const file of files) {
    const floor = floorOf(file.path);
    const rule = FLOORS[floor];
    if (!rule) {
      broken.push(`ui/src/${file.path}: the folder "${floor}" has no floor; add it to the table in ui/src/test/floors.ts`);
      continue;
    }
    for (const spec of importsOf(file.text)) {
      if (!spec.startsWith(".")) continue; // an outside package
      const target = posix.normalize(posix.join(posix.dirname(file.path), spec));
      const targetFloor = floorOfTarget(target);
      if (targetFloor === floor || rule.may === "everything" || rule.may.includes(targetFloor)) continue;
      const allowed = rule.may.length === 0 ? "nothing of ours but itself" : `only ${rule.may.join(", ")}`;
      broken.push(`ui/src/${file.path} imports "${spec}" (${targetFloor}): ${floor} may import ${allowed}`);
    }
  }
  return broken;
}
