// @vitest-environment node
// Every style sheet parses cleanly: an unclosed rule swallows the rules after
// it without failing the build (the minifier only warns).
import { readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { transform } from "esbuild";
import { describe, expect, it } from "vitest";

function styleSheets(dir: string): string[] {
  return readdirSync(dir, { withFileTypes: true }).flatMap((entry) => {
    const path = join(dir, entry.name);
    if (entry.isDirectory()) return styleSheets(path);
    return entry.name.endsWith(".css") ? [path] : [];
  });
}

describe("style sheets", () => {
  const sheets = styleSheets(join(__dirname, ".."));

  it("are found", () => expect(sheets.length).toBeGreaterThan(3));

  it.each(sheets.map((path) => [path.slice(path.indexOf("src/")), path]))("%s parses without warnings", async (_name, path) => {
    const { warnings } = await transform(readFileSync(path, "utf8"), { loader: "css", minify: true, logLevel: "silent" });
    expect(warnings.map((w) => `${w.location?.line}: ${w.text}`)).toEqual([]);
  });
});
