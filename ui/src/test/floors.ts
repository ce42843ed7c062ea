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
 *   session  base, ipc, data, orchestration: the page's shared stores that
 *            several features read (the start gate and its account, the
 *            settings, the background jobs, the organizations), so that no feature has to
 *            import the frame for them
 *   features base, ipc, data, orchestration, session: each feature stands
 *            alone; what it needs of the frame comes through its own face
 *            (an interface the frame satisfies) or base/frameHost.ts
 *   frame    everything: it composes the features into the page
 *   root     everything: App.tsx and main.tsx start the page
 *   test     everything: test support (ui/src/test/ and a feature's testing/
 *            folder), and the tests, draw the whole frame
 *
 * A new feature folder is added to FEATURES; any other new folder gets its
 * own row here, with why. Across all floors, no files may import one
 * another round (`findCircles`).
 */
import { posix } from "node:path";

export const FEATURES = [
  "agents",
  "account",
  "setup",
  "orgs",
  "thread",
  "workspace",
  "teams",
  "sidebar",
  "palette",
  "settings",
  "start",
  "updates",
  "proposals",
  "skills",
  "tools",
  "graph",
  "meetings",
] as const;

type Floor = { may: readonly string[] | "everything" };

export const FLOORS: Record<string, Floor> = {
  base: { may: [] },
  ipc: { may: ["base"] },
  data: { may: ["base", "ipc"] },
  orchestration: { may: ["base", "ipc", "data"] },
  session: { may: ["base", "ipc", "data", "orchestration"] },
  ...Object.fromEntries(FEATURES.map((f) => [f, { may: ["base", "ipc", "data", "orchestration", "session"] }])),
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

/** Test support: ui/src/test/, and a feature's `testing/` folder (its fakes and fixtures, beside its tests). */
export const isTestSupport = (path: string) => path.startsWith("test/") || /^[^/]+\/testing\//.test(path);

/** The floor a file of ui/src stands on. */
export function floorOf(path: string): string {
  if (/\.test\.tsx?$/.test(path) || isTestSupport(path)) return "test";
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

/**
 * The ways around the one door to the native side: sending by name
 * (`invoke(`, the transport's word) and the removed forms that attached the
 * identity by hand. Only ui/src/ipc sends below the door; everything else
 * calls `AccountCalls.call` (this check's own files name the words).
 */
const AROUND_THE_DOOR = /\b(?:invoke|callAs|commandsFor)\s*\(|\binvoke(?:With)Identity\b/;
const DOOR_CHECK_FILES = new Set(["test/floors.ts", "test/floors.test.ts"]);

/** Each line outside ui/src/ipc that calls a command around the door, as "file:line: text"; empty when none. */
export function callsAroundTheDoor(files: readonly SourceFile[]): string[] {
  const found: string[] = [];
  for (const file of files) {
    if (file.path.startsWith("ipc/") || DOOR_CHECK_FILES.has(file.path)) continue;
    file.text.split("\n").forEach((line, i) => {
      if (AROUND_THE_DOOR.test(line)) found.push(`ui/src/${file.path}:${i + 1}: ${line.trim()}`);
    });
  }
  return found;
}

/**
 * The file an import of `from` names, among the known files: the path
 * itself, with a script extension, or a folder's index; null for outside
 * packages and style sheets.
 */
function resolveImport(from: string, spec: string, known: ReadonlySet<string>): string | null {
  if (!spec.startsWith(".")) return null;
  const base = posix.normalize(posix.join(posix.dirname(from), spec));
  for (const candidate of [base, `${base}.ts`, `${base}.tsx`, `${base}/index.ts`, `${base}/index.tsx`]) {
    if (known.has(candidate)) return candidate;
  }
  return null;
}

/**
 * The circles of files: every group of files that import one another round
 * (statically, by type or on demand), each as one line naming the files of
 * one way round, starting from the first by name; empty when there is none.
 */
export function findCircles(files: readonly SourceFile[]): string[] {
  const known = new Set(files.map((f) => f.path));
  const edges = new Map<string, string[]>();
  for (const file of files) {
    const targets = new Set<string>();
    for (const spec of importsOf(file.text)) {
      const target = resolveImport(file.path, spec, known);
      if (target !== null) targets.add(target);
    }
    edges.set(file.path, [...targets].sort());
  }
  // Tarjan's strongly connected components, without recursion.
  let counter = 0;
  const index = new Map<string, number>();
  const low = new Map<string, number>();
  const onStack = new Set<string>();
  const stack: string[] = [];
  const groups: string[][] = [];
  for (const root of [...known].sort()) {
    if (index.has(root)) continue;
    const work: Array<{ node: string; next: number }> = [{ node: root, next: 0 }];
    index.set(root, counter);
    low.set(root, counter++);
    stack.push(root);
    onStack.add(root);
    while (work.length > 0) {
      const top = work[work.length - 1]!;
      const out = edges.get(top.node)!;
      if (top.next < out.length) {
        const to = out[top.next++]!;
        if (!index.has(to)) {
          index.set(to, counter);
          low.set(to, counter++);
          stack.push(to);
          onStack.add(to);
          work.push({ node: to, next: 0 });
        } else if (onStack.has(to)) {
          low.set(top.node, Math.min(low.get(top.node)!, index.get(to)!));
        }
        continue;
      }
      work.pop();
      if (work.length > 0) {
        const parent = work[work.length - 1]!.node;
        low.set(parent, Math.min(low.get(parent)!, low.get(top.node)!));
      }
      if (low.get(top.node) === index.get(top.node)) {
        const group: string[] = [];
        let member: string;
        do {
          member = stack.pop()!;
          onStack.delete(member);
          group.push(member);
        } while (member !== top.node);
        if (group.length > 1 || edges.get(top.node)!.includes(top.node)) groups.push(group.sort());
      }
    }
  }
  return groups
    .map((group) => {
      const members = new Set(group);
      const way = wayRound(group[0]!, members, edges);
      const rest = group.filter((p) => !way.includes(p));
      const also = rest.length > 0 ? `; in the same circle: ${rest.map((p) => `ui/src/${p}`).join(", ")}` : "";
      return `a circle of files: ${way.map((p) => `ui/src/${p}`).join(" → ")}${also}`;
    })
    .sort();
}

/** The shortest way from `start` back to itself inside one group, by breadth first. */
function wayRound(start: string, members: ReadonlySet<string>, edges: ReadonlyMap<string, string[]>): string[] {
  const before = new Map<string, string>();
  const queue = [start];
  while (queue.length > 0) {
    const node = queue.shift()!;
    for (const to of edges.get(node)!) {
      if (!members.has(to)) continue;
      if (to === start) {
        const way = [start];
        for (let at = node; at !== start; at = before.get(at)!) way.splice(1, 0, at);
        way.push(start);
        return way;
      }
      if (!before.has(to)) {
        before.set(to, node);
        queue.push(to);
      }
    }
  }
  return [start, start];
}
