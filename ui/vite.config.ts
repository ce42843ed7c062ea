/// <reference types="vitest/config" />
import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { defineConfig, type Plugin, type Rollup } from "vite";
import react from "@vitejs/plugin-react";

/**
 * The faces the first screen draws its text with: fetched with the page, not when the text first needs them.
 * Geist's Latin file is variable, one file for every weight the start gate draws with.
 */
export const FIRST_SCREEN_FONTS = ["geist-latin-wght-normal"];

function preloadFirstScreenFonts(): Plugin {
  return {
    name: "savrun-preload-first-screen-fonts",
    apply: "build",
    transformIndexHtml: {
      order: "post",
      handler(_html, ctx) {
        const files = Object.keys(ctx.bundle ?? {}).filter(
          (file) => file.endsWith(".woff2") && FIRST_SCREEN_FONTS.some((face) => file.startsWith(`assets/${face}-`)),
        );
        return files.map((file) => ({
          tag: "link",
          attrs: { rel: "preload", as: "font", type: "font/woff2", href: `/${file}`, crossorigin: "" },
          injectTo: "head" as const,
        }));
      },
    },
  };
}

/** The script that puts the theme on the root before the first paint, as index.html names it. */
const THEME_SCRIPT_TAG = '<script src="/theme.js"></script>';
const THEME_SCRIPT = fileURLToPath(new URL("./src/start/themeAtStart.js", import.meta.url));

/**
 * Runs the theme script inline: a script fetched first would hold back the
 * first paint. The shell allows it by its hash, which it takes from the page.
 */
function inlineThemeScript(): Plugin {
  return {
    name: "savrun-inline-theme-script",
    transformIndexHtml: {
      order: "pre",
      handler(html) {
        if (!html.includes(THEME_SCRIPT_TAG)) throw new Error(`index.html no longer names ${THEME_SCRIPT_TAG}`);
        const code = readFileSync(THEME_SCRIPT, "utf8").replace(/^\/\/.*\n/gm, "").trim();
        return html.replace(THEME_SCRIPT_TAG, () => `<script>${code}</script>`);
      },
    },
  };
}

const FIRST_SCRIPT = fileURLToPath(new URL("./src/main.tsx", import.meta.url));
/** Marks the first script's own copy of a module it shares with the application. */
const OWN_COPY = "?first-script";
/** The build's helper that loads a chunk's styles and imports with it. */
const PRELOAD_HELPER = "\0vite/preload-helper.js";

const inFirstScript = (importer: string | undefined) => importer === FIRST_SCRIPT || !!importer?.endsWith(OWN_COPY);

/**
 * The first script takes its own copy of each module it imports statically
 * (the few helpers it shares with the application, and the build's loading
 * helper): it then imports nothing and nothing imports it, so the page can
 * run it inline. What it loads on demand stays the application's.
 */
function firstScriptStandsAlone(): Plugin {
  return {
    name: "savrun-first-script-stands-alone",
    apply: "build",
    enforce: "pre",
    async resolveDynamicImport(specifier, importer) {
      if (!inFirstScript(importer) || typeof specifier !== "string") return null;
      return this.resolve(specifier, importer.replace(OWN_COPY, ""), { skipSelf: true });
    },
    async resolveId(source, importer, options) {
      if (!inFirstScript(importer)) return null;
      if (source === PRELOAD_HELPER) return PRELOAD_HELPER + OWN_COPY;
      const resolved = await this.resolve(source, importer!.replace(OWN_COPY, ""), { ...options, skipSelf: true });
      // Style sheets are the first script's alone already, and a file it names by its address (an image) is
      // the same file to the styles and the application: they stay one.
      if (!resolved || resolved.external || resolved.id.includes("?") || !/\.[cm]?[jt]sx?$/.test(resolved.id)) return resolved;
      return { ...resolved, id: resolved.id + OWN_COPY };
    },
    async load(id) {
      if (id !== PRELOAD_HELPER + OWN_COPY) return null;
      const helper = await this.load({ id: PRELOAD_HELPER });
      if (!helper.code) throw new Error("the build's loading helper has no code");
      return helper.code;
    },
  };
}

/**
 * Puts the first script and its style sheet into the page: the first screen
 * then draws with the page itself, with no request before it. The script
 * runs as a plain script at the end of the body (before the first frame,
 * allowed by its hash in the page's policy) and loads the application from
 * the assets' absolute addresses; the style sheet goes into the head.
 */
function inlineFirstScript(): Plugin {
  return {
    name: "savrun-inline-first-script",
    apply: "build",
    // Last: the chunks' code is final only once the build's own steps have run.
    generateBundle: {
      order: "post",
      handler(_options, bundle) {
        const page = bundle["index.html"];
        const entry = Object.values(bundle).find((out): out is Rollup.OutputChunk => out.type === "chunk" && out.isEntry);
        if (!page || page.type !== "asset" || !entry) return;
        const importers = Object.values(bundle).filter((out) => out.type === "chunk" && out.imports.includes(entry.fileName));
        if (entry.imports.length || entry.exports.length || importers.length)
          this.error(`the first script ${entry.fileName} shares code with other chunks: it cannot run inline`);
        let code = entry.code.trim();
        for (const loaded of new Set(entry.dynamicImports)) {
          const relative = `"./${loaded.slice(loaded.lastIndexOf("/") + 1)}"`;
          if (!code.includes(relative)) this.error(`the first script does not load ${loaded} as ${relative}`);
          code = code.replaceAll(relative, JSON.stringify(`/${loaded}`));
        }
        if (/import\.meta|__VITE_[A-Z_]+__/.test(code) || /<\/script|<!--/i.test(code)) this.error("the first script cannot run inline as built");
        let html = String(page.source);
        const tag = new RegExp(`\\s*<script type="module"[^>]* src="/${escapeRegExp(entry.fileName)}"></script>`);
        if (!tag.test(html)) this.error(`index.html does not load its entry ${entry.fileName}`);
        html = html.replace(tag, "").replace("</body>", () => `  <script>(()=>{"use strict";${code}})();</script>\n  </body>`);
        for (const sheet of entry.viteMetadata?.importedCss ?? []) {
          const asset = bundle[sheet];
          const link = new RegExp(`<link rel="stylesheet"[^>]* href="/${escapeRegExp(sheet)}">`);
          if (!asset || asset.type !== "asset" || !link.test(html)) this.error(`index.html does not link the first style sheet ${sheet}`);
          const css = String(asset.source).trim();
          if (/<\/style/i.test(css)) this.error(`the first style sheet ${sheet} cannot go inline`);
          html = html.replace(link, () => `<style>${css}</style>`);
          delete bundle[sheet];
        }
        page.source = html;
        delete bundle[entry.fileName];
      },
    },
  };
}

/**
 * What the start gate runs before the application (the start-up calls and
 * the plain gate, with all they import) is one chunk: one request and one
 * module for the page to load before the gate draws, which the
 * application's chunks import from in turn.
 */
const GATE_ENTRIES = ["./src/start/startCalls.ts", "./src/frame/plainGate.ts"].map((file) => fileURLToPath(new URL(file, import.meta.url)));
const gateModules = new WeakMap<Rollup.ManualChunkMeta["getModuleInfo"], Set<string>>();

function gateChunk(id: string, meta: Rollup.ManualChunkMeta): string | undefined {
  let seen = gateModules.get(meta.getModuleInfo);
  if (!seen) {
    const found = new Set<string>();
    const walk = (at: string) => {
      if (found.has(at)) return;
      found.add(at);
      for (const next of meta.getModuleInfo(at)?.importedIds ?? []) walk(next);
    };
    for (const entry of GATE_ENTRIES) walk(entry);
    gateModules.set(meta.getModuleInfo, found);
    seen = found;
  }
  return seen.has(id) && !id.endsWith(".css") ? "gate" : undefined;
}

const escapeRegExp = (text: string) => text.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");

/**
 * The outside addresses the tools settings need, as build settings: each is
 * taken from the environment of the build, else from its default in the
 * native build's CMakeLists.txt, so that both builds agree by default.
 */
function toolAddresses(): Record<string, string> {
  const cmake = readFileSync(fileURLToPath(new URL("../CMakeLists.txt", import.meta.url)), "utf8");
  const setting = (name: string) => {
    const given = process.env[name];
    if (given) return given;
    const found = new RegExp(`^set\\(${name} "([^"]*)" CACHE STRING`, "m").exec(cmake);
    if (!found) throw new Error(`CMakeLists.txt does not set ${name}`);
    return found[1]!;
  };
  return {
    jira: setting("SAVRUN_JIRA_MCP_URL"),
    composioMcp: setting("SAVRUN_COMPOSIO_MCP_URL"),
    composioDashboard: setting("SAVRUN_COMPOSIO_DASHBOARD_URL"),
    composioDomain: setting("SAVRUN_COMPOSIO_DOMAIN"),
  };
}

// The packaged page is served from the origin root by the desktop shell and
// by the loopback bridge, under a policy that allows no inline script but
// the page's own by their hashes (the theme script and the first script):
// assets keep absolute "/assets/..." paths.
export default defineConfig({
  base: "/",
  plugins: [react(), firstScriptStandsAlone(), inlineThemeScript(), preloadFirstScreenFonts(), inlineFirstScript()],
  define: { __SAVRUN_TOOL_ADDRESSES__: JSON.stringify(toolAddresses()) },
  server: { port: 1420, strictPort: true },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    assetsDir: "assets",
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    rollupOptions: { output: { manualChunks: gateChunk } },
    sourcemap: false,
  },
  test: {
    environment: "jsdom",
    globals: false,
    setupFiles: ["./src/test/setup.ts"],
    include: ["src/**/*.test.{ts,tsx}"],
    restoreMocks: true,
    // Whole-frame tests draw the full interface; on a busy machine that can take seconds.
    testTimeout: 20_000,
    // The set-up loads the lazily split screens once per file, which a loaded machine can take long over.
    hookTimeout: 60_000,
  },
});
