import { execFileSync } from "node:child_process";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import { exportedNames, spanishExports, spanishWordsIn, NAMED_ELSEWHERE } from "./naming";

const ROOT = join(__dirname, "..", "..", "..");
const TREES = ["ui/src", "src", "tests", "bench", "scripts"];

/** Every tracked file under the trees, and every folder on the way (what a build writes is not ours to name). */
function trackedPaths(): string[] {
  const files = execFileSync("git", ["ls-files", "-z", "--", ...TREES], { cwd: ROOT, encoding: "utf8", maxBuffer: 64 << 20 })
    .split("\0")
    .filter(Boolean);
  const all = new Set<string>();
  for (const file of files) {
    const parts = file.split("/");
    for (let i = 1; i <= parts.length; i++) all.add(parts.slice(0, i).join("/"));
  }
  return [...all];
}

function offenders(paths: string[]): string[] {
  return paths.filter((path) => {
    if (NAMED_ELSEWHERE.some((fixed) => path === fixed || path.startsWith(`${fixed}/`))) return false;
    const name = path.slice(path.lastIndexOf("/") + 1);
    return spanishWordsIn(name).length > 0;
  });
}

describe("names of files and folders", () => {
  it("are English outside the names the wire fixes", () => {
    const paths = trackedPaths();
    expect(paths.length).toBeGreaterThan(500);
    expect(offenders(paths)).toEqual([]);
  });
});

describe("the naming check itself", () => {
  it.each([
    ["PantallaJuntas.tsx", ["pantalla", "juntas"]],
    ["corridaEquipo.ts", ["corrida", "equipo"]],
    ["anfitrion_de_juntas.cpp", ["anfitrion", "juntas"]],
    ["meeting-session.test.ts", []],
    ["TeamsScreen.tsx", []],
    ["MOTOR.h", ["motor"]],
  ])("%s → %j", (name, words) => {
    expect(spanishWordsIn(name)).toEqual(words);
  });

  it("lets the fixed names and what is under them pass, and nothing beside them", () => {
    expect(offenders(["src/voz", "src/voz/meetings.cpp", "ui/src/teams/plantillas/equipo-desarrollo/dornell/x.md"])).toEqual([]);
    expect(offenders(["src/vozJuntas.h", "ui/src/teams/plantillasNuevas.ts"])).toEqual([
      "src/vozJuntas.h",
      "ui/src/teams/plantillasNuevas.ts",
    ]);
  });
});

describe("names a module exports", () => {
  it("are English outside the identifiers fixed by name", () => {
    const files = trackedPaths()
      .filter((path) => path.startsWith("ui/src/") && /\.tsx?$/.test(path))
      .map((path) => ({ path, text: readFileSync(join(ROOT, path), "utf8") }));
    expect(files.length).toBeGreaterThan(300);
    expect(spanishExports(files)).toEqual([]);
  });

  it("are read from declarations and export lists, and checked against the fixed names", () => {
    const text = [
      "export function leerJunta() {}",
      "export const A = 1, juntaAbierta = 2;",
      "export interface SesionJunta { junta: string }",
      "const hilo = 1;",
      "export { hilo as threadId, hilo as hiloJunta };",
      "export default function PantallaX() {}",
      "function equipoLocal() {}",
    ].join("\n");
    expect(exportedNames(text)).toEqual(["leerJunta", "A", "juntaAbierta", "SesionJunta", "threadId", "hiloJunta", "PantallaX"]);
    expect(spanishExports([{ path: "x.ts", text }])).toEqual(["x.ts: leerJunta", "x.ts: juntaAbierta", "x.ts: PantallaX"]);
  });
});
