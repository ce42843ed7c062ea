/// <reference types="vitest/config" />
import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { defineConfig, type Plugin } from "vite";
import react from "@vitejs/plugin-react";

/** The faces the first screen draws its text with: fetched with the page, not when the text first needs them. */
export const FIRST_SCREEN_FONTS = ["geist-latin-400-normal"];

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

/**
 * The entry script holds back the first frame until it has drawn the first
 * screen: otherwise the browser paints the empty page as soon as the style
 * sheet is in, and the drawn screen waits for the frame after that.
 */
function firstFrameWaitsForEntry(): Plugin {
  return {
    name: "savrun-first-frame-waits-for-entry",
    apply: "build",
    transformIndexHtml: {
      order: "post",
      handler(html, ctx) {
        const entry = Object.values(ctx.bundle ?? {}).find((out) => out.type === "chunk" && out.isEntry);
        if (!entry) return html;
        const file = entry.fileName.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
        const tag = new RegExp(`<script type="module"([^>]*) src="/${file}"`);
        if (!tag.test(html)) throw new Error(`index.html does not load its entry ${entry.fileName}`);
        return html.replace(tag, `<script type="module" blocking="render"$1 src="/${entry.fileName}"`);
      },
    },
  };
}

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
// the theme script by its hash: assets keep absolute "/assets/..." paths and
// nothing else is inlined into index.html.
export default defineConfig({
  base: "/",
  plugins: [react(), inlineThemeScript(), preloadFirstScreenFonts(), firstFrameWaitsForEntry()],
  define: { __SAVRUN_TOOL_ADDRESSES__: JSON.stringify(toolAddresses()) },
  server: { port: 1420, strictPort: true },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    assetsDir: "assets",
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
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
