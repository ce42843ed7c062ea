// @vitest-environment node
/**
 * The first script of the built page (the entry and the chunks it imports
 * statically) stays small: it draws the first screen and sends the start-up
 * calls; React, the screens and the markdown renderer load on demand.
 */
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import { build, type Rollup } from "vite";

const UI = join(__dirname, "..", "..");
/** A third of the single script the page once was (309 kB). */
const FIRST_SCRIPT_MAX_BYTES = 103_000;
const MARKDOWN = /[\\/]node_modules[\\/](react-markdown|remark-[^\\/]+|micromark[^\\/]*|mdast-[^\\/]+|unified|hast-[^\\/]+)[\\/]/;

describe("the built page", () => {
  it("has a first script of at most 103 kB, without React or the markdown renderer", async () => {
    const result = await build({
      root: UI,
      configFile: join(UI, "vite.config.ts"),
      logLevel: "silent",
      build: { write: false, emptyOutDir: false },
    });
    const outputs = (Array.isArray(result) ? result : [result]) as Rollup.RollupOutput[];
    const chunks = outputs.flatMap((o) => o.output).filter((o): o is Rollup.OutputChunk => o.type === "chunk");
    const byName = new Map(chunks.map((c) => [c.fileName, c]));
    const entries = chunks.filter((c) => c.isEntry);
    expect(entries).toHaveLength(1);

    const first = new Set<string>();
    const visit = (name: string) => {
      if (first.has(name)) return;
      first.add(name);
      for (const imported of byName.get(name)!.imports) visit(imported);
    };
    visit(entries[0]!.fileName);

    const bytes = [...first].reduce((sum, name) => sum + Buffer.byteLength(byName.get(name)!.code), 0);
    expect(bytes).toBeLessThanOrEqual(FIRST_SCRIPT_MAX_BYTES);
    const modules = [...first].flatMap((name) => byName.get(name)!.moduleIds);
    expect(modules.filter((m) => MARKDOWN.test(m))).toEqual([]);
    expect(modules.filter((m) => /[\\/]node_modules[\\/]react-dom[\\/]/.test(m))).toEqual([]);
    // The application is there, loaded on demand.
    expect(entries[0]!.dynamicImports.length).toBeGreaterThan(0);
  }, 120_000);
});
