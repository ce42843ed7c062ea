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
  it("has a first script of at most 103 kB without React that holds back the first frame, a first style sheet of the first screen, and an application start without the later screens", async () => {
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

    // A chunk and those it imports statically: what loads with it.
    const withStatic = (start: string) => {
      const found = new Set<string>();
      const visit = (name: string) => {
        if (found.has(name)) return;
        found.add(name);
        for (const imported of byName.get(name)!.imports) visit(imported);
      };
      visit(start);
      return found;
    };
    const first = withStatic(entries[0]!.fileName);

    const bytes = [...first].reduce((sum, name) => sum + Buffer.byteLength(byName.get(name)!.code), 0);
    expect(bytes).toBeLessThanOrEqual(FIRST_SCRIPT_MAX_BYTES);
    const modules = [...first].flatMap((name) => byName.get(name)!.moduleIds);
    expect(modules.filter((m) => MARKDOWN.test(m))).toEqual([]);
    expect(modules.filter((m) => /[\\/]node_modules[\\/]react-dom[\\/]/.test(m))).toEqual([]);
    // The application is there, loaded on demand.
    expect(entries[0]!.dynamicImports.length).toBeGreaterThan(0);

    // The first style sheet is the first screen's: the frame, the title bar
    // and the gate. The styles of later screens load with the application.
    const assets = new Map(
      outputs
        .flatMap((o) => o.output)
        .filter((o): o is Rollup.OutputAsset => o.type === "asset")
        .map((a) => [a.fileName, String(a.source)]),
    );
    const firstCss = [...(entries[0]!.viteMetadata?.importedCss ?? [])].map((name) => assets.get(name) ?? "").join("");
    for (const drawn of [".titlebar{", ".window-btn{", ".gate-center{", ".spinner{"]) expect(firstCss).toContain(drawn);
    for (const later of [".sidebar{", ".dialog{", ".settings-overlay{", ".account-menu{"]) expect(firstCss).not.toContain(later);

    // The page's first frame waits for the entry's drawing, not for less.
    const html = outputs.flatMap((o) => o.output).find((o) => o.fileName === "index.html");
    const source = html && html.type === "asset" ? String(html.source) : "";
    expect(source).toContain(`<script type="module" blocking="render" crossorigin src="/${entries[0]!.fileName}">`);

    // The application's start draws the gate: the markdown renderer, the
    // thread's screens and the settings come later, on demand.
    const start = new Set(entries[0]!.dynamicImports.flatMap((name) => [...withStatic(name)]));
    const startModules = [...start].flatMap((name) => byName.get(name)!.moduleIds);
    expect(startModules.filter((m) => MARKDOWN.test(m))).toEqual([]);
    const later = /[\\/]src[\\/](thread[\\/]ThreadView|settings[\\/]SettingsOverlay|frame[\\/]MainScreens)\.tsx$/;
    expect(startModules.filter((m) => later.test(m))).toEqual([]);
  }, 120_000);
});
