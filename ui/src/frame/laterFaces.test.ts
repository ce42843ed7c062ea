import { readFileSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import { LATER_FACES, loadLaterFaces } from "./laterFaces";

const FONTS_CSS = readFileSync(join(__dirname, "fonts.css"), "utf8");

/** The Latin faces fonts.css declares: family and the weights each covers. */
function declaredLatinFaces(): Array<{ family: string; from: number; to: number; file: string }> {
  const faces = [];
  for (const block of FONTS_CSS.split("@font-face").slice(1)) {
    const family = /font-family:\s*"([^"]+)"/.exec(block)?.[1];
    const weight = /font-weight:\s*(\d+)(?:\s+(\d+))?/.exec(block);
    const file = /url\("([^"]+)"\)/.exec(block)?.[1];
    if (family && weight && file && /unicode-range:[^;]*U\+0000-00FF/.test(block))
      faces.push({ family, from: Number(weight[1]), to: Number(weight[2] ?? weight[1]), file });
  }
  return faces;
}

const covers = (face: string) => {
  const [, weight, family] = /^(\d+) 1em "([^"]+)"$/.exec(face)!;
  return declaredLatinFaces().some((d) => d.family === family && d.from <= Number(weight) && Number(weight) <= d.to);
};

describe("the faces loaded after the first screen", () => {
  it("names only faces the style sheet declares for Latin text", () => {
    for (const face of LATER_FACES) expect(covers(face)).toBe(true);
  });

  it("draws every weight of a family from one file, declared once", () => {
    // A file declared per weight is fetched and decoded once per weight.
    for (const face of ['400 1em "Geist"', '500 1em "Geist"', '600 1em "Geist"', '400 1em "Geist Mono"', '500 1em "Geist Mono"'])
      expect(covers(face), face).toBe(true);
    const files = declaredLatinFaces().map((d) => d.file);
    expect(files).toHaveLength(2);
    expect(new Set(files).size).toBe(files.length);
  });

  it("asks for each face once, and a face that fails to load is no error", async () => {
    const asked: string[] = [];
    loadLaterFaces({
      load: (face: string) => {
        asked.push(face);
        return Promise.reject(new Error("offline"));
      },
    });
    await Promise.resolve();
    expect(asked).toEqual(LATER_FACES);
  });

  it("does nothing where the page has no font set", () => {
    expect(() => loadLaterFaces(undefined)).not.toThrow();
  });
});
