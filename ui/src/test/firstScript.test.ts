// @vitest-environment node
/**
 * The first script of the built page runs inline, from the page itself: it
 * draws the first screen with the first screen's styles, inline too, and
 * sends the start-up calls; React, the screens and the markdown renderer
 * load on demand. What draws the gate and the sign-in screen loads without
 * the application's code.
 */
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import { build, type Plugin, type Rollup } from "vite";

const UI = join(__dirname, "..", "..");
/** A third of the single script the page once was (309 kB). */
const FIRST_SCRIPT_MAX_BYTES = 103_000;
const GATE_HOST = /[\\/]src[\\/]frame[\\/]gateHost\.tsx$/;
/** The application's own code, which loads once the gate is passed. */
const APPLICATION = new RegExp(
  [
    String.raw`[\\/]src[\\/](thread|data|sidebar|workspace|teams|meetings|graph|proposals|palette|setup|agents)[\\/]`,
    String.raw`[\\/]src[\\/]orchestration[\\/](?!settingsRules\.ts$)`,
    String.raw`[\\/]src[\\/]session[\\/](backgroundJobs|sidebarLists|orgStore|orgData|session)\.tsx?$`,
    String.raw`[\\/]src[\\/]frame[\\/](boot|frame|AppFrame|FrameContext|MainScreens|navigation|dialogs|runs|notices|frameStores)\.tsx?$`,
    String.raw`[\\/]src[\\/]App\.tsx$`,
  ].join("|"),
);
const MARKDOWN = /[\\/]node_modules[\\/](react-markdown|remark-[^\\/]+|micromark[^\\/]*|mdast-[^\\/]+|unified|hast-[^\\/]+)[\\/]/;

describe("the built page", () => {
  it("runs a first script of at most 103 kB without React inline before the first frame, with the first screen's styles inline, an application start without the later screens, and a gate host without the application", async () => {
    // The entry as the build made it, before the page took it in.
    let entry: Rollup.OutputChunk | undefined;
    const seeEntry: Plugin = {
      name: "see-entry",
      generateBundle(_options, bundle) {
        entry = Object.values(bundle).find((o): o is Rollup.OutputChunk => o.type === "chunk" && o.isEntry);
      },
    };
    const result = await build({
      root: UI,
      configFile: join(UI, "vite.config.ts"),
      logLevel: "silent",
      plugins: [seeEntry],
      build: { write: false, emptyOutDir: false },
    });
    const outputs = (Array.isArray(result) ? result : [result]) as Rollup.RollupOutput[];
    const files = outputs.flatMap((o) => o.output);
    const chunks = files.filter((o): o is Rollup.OutputChunk => o.type === "chunk");
    const byName = new Map(chunks.map((c) => [c.fileName, c]));
    expect(entry).toBeDefined();
    const first = entry!;

    // The page holds the first script and the first screen's styles; it
    // fetches neither, and no file is left of them.
    const html = files.find((o) => o.fileName === "index.html");
    const page = html && html.type === "asset" ? String(html.source) : "";
    expect(page).not.toMatch(/<script[^>]* src=/);
    expect(page).not.toMatch(/<link rel="stylesheet"/);
    expect(byName.has(first.fileName)).toBe(false);
    for (const sheet of first.viteMetadata?.importedCss ?? []) expect(files.some((o) => o.fileName === sheet)).toBe(false);

    // A plain script at the end of the body, after the root it draws into:
    // it runs while the page is read, before its first frame. It compiles as
    // a plain script (no imports of its own) and loads the application from
    // the assets' addresses, not from the page's.
    const scripts = [...page.matchAll(/<script>([\s\S]*?)<\/script>/g)].map((m) => m[1]!);
    expect(scripts).toHaveLength(2);
    const code = scripts[1]!;
    expect(page.indexOf('<div id="root"></div>')).toBeLessThan(page.indexOf(code));
    expect(page.indexOf(code) + code.length).toBe(page.indexOf("</script>\n  </body>"));
    expect(() => new Function(code)).not.toThrow();
    expect(first.dynamicImports.length).toBeGreaterThan(0);
    for (const loaded of first.dynamicImports) {
      expect(byName.has(loaded)).toBe(true);
      expect(code).toContain(`import("/${loaded}")`);
    }

    expect(Buffer.byteLength(code)).toBeLessThanOrEqual(FIRST_SCRIPT_MAX_BYTES);
    expect(first.moduleIds.filter((m) => MARKDOWN.test(m))).toEqual([]);
    expect(first.moduleIds.filter((m) => /[\\/]node_modules[\\/]react(-dom)?[\\/]/.test(m))).toEqual([]);

    // The first styles are the first screen's: the frame, the title bar and
    // the gate. The styles of later screens load with the application.
    const firstCss = [...page.matchAll(/<style>([\s\S]*?)<\/style>/g)].map((m) => m[1]).join("");
    for (const drawn of [".titlebar{", ".window-btn{", ".gate-center{", ".spinner{"]) expect(firstCss).toContain(drawn);
    for (const later of [".sidebar{", ".dialog{", ".settings-overlay{", ".account-menu{"]) expect(firstCss).not.toContain(later);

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

    // The application's start draws the gate: the markdown renderer, the
    // thread's screens and the settings come later, on demand.
    const start = new Set(first.dynamicImports.flatMap((name) => [...withStatic(name)]));
    const startModules = [...start].flatMap((name) => byName.get(name)!.moduleIds);
    expect(startModules.filter((m) => MARKDOWN.test(m))).toEqual([]);
    const later = /[\\/]src[\\/](thread[\\/]ThreadView|settings[\\/]SettingsOverlay|frame[\\/]MainScreens)\.tsx$/;
    expect(startModules.filter((m) => later.test(m))).toEqual([]);

    // The gate's host, with what loads with it, draws the gate and the
    // sign-in screen with React, and holds none of the application: the
    // thread work, the agents' rules (but the settings' own), the data
    // layer, the sidebar, the background jobs and the frame's root and stores.
    const host = first.dynamicImports.filter((name) => byName.get(name)!.moduleIds.some((m) => GATE_HOST.test(m)));
    expect(host).toHaveLength(1);
    const hostModules = [...withStatic(host[0]!)].flatMap((name) => byName.get(name)!.moduleIds);
    expect(hostModules.some((m) => /[\\/]node_modules[\\/]react-dom[\\/]/.test(m))).toBe(true);
    expect(hostModules.filter((m) => APPLICATION.test(m))).toEqual([]);

    // The plain gate and the start-up calls, which draw the spinner and the
    // database help, load as one chunk, and neither the message catalog, the error sentences,
    // the readers of answers the start does not ask for, nor the application's style sheets:
    // those come with the gate's host or the first call that needs them.
    const plain = first.dynamicImports.filter((name) =>
      byName.get(name)!.moduleIds.some((m) => /[\\/]src[\\/](frame[\\/]plainGate|start[\\/]startCalls)\.ts$/.test(m)),
    );
    // Both in one chunk that imports nothing: one request before the gate draws.
    expect(new Set(plain).size).toBe(1);
    const plainChunks = [...new Set(plain.flatMap((name) => [...withStatic(name)]))];
    expect(plainChunks).toHaveLength(1);
    const plainModules = plainChunks.flatMap((name) => byName.get(name)!.moduleIds);
    expect(plainModules.filter((m) => /[\\/]src[\\/]base[\\/](messages|i18n|errorMessages)\.ts$/.test(m))).toEqual([]);
    expect(plainModules.filter((m) => /[\\/]src[\\/]ipc[\\/]readers[\\/](agents|workspace|graph|dornell|mcp|index)\.ts$/.test(m))).toEqual([]);
    const plainSheets = plainChunks.flatMap((name) => [...(byName.get(name)!.viteMetadata?.importedCss ?? [])]);
    const sheetText = (name: string) => {
      const sheet = files.find((o) => o.fileName === name);
      return sheet && sheet.type === "asset" ? String(sheet.source) : "";
    };
    for (const later of [".settings-row{", ".dialog{", ".project-bar{"]) {
      expect(plainSheets.filter((name) => sheetText(name).includes(later))).toEqual([]);
    }
  }, 120_000);
});
