import { readFileSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import { LATER_FACES, loadLaterFaces } from "./laterFaces";

const FONTS_CSS = readFileSync(join(__dirname, "fonts.css"), "utf8");

/** The (weight, family) pairs fonts.css declares a Latin face for. */
function declaredLatinFaces(): Set<string> {
  const faces = new Set<string>();
  for (const block of FONTS_CSS.split("@font-face").slice(1)) {
    const family = /font-family:\s*"([^"]+)"/.exec(block)?.[1];
    const weight = /font-weight:\s*(\d+)/.exec(block)?.[1];
    if (family && weight && /unicode-range:[^;]*U\+0000-00FF/.test(block)) faces.add(`${weight} "${family}"`);
  }
  return faces;
}

describe("the faces loaded after the first screen", () => {
  it("names only faces the style sheet declares for Latin text", () => {
    const declared = declaredLatinFaces();
    for (const face of LATER_FACES) expect(declared).toContain(face.replace(" 1em ", " "));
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
