/// <reference types="vitest/config" />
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

// The packaged page is served from the origin root by the desktop shell and
// by the loopback bridge, under a policy that forbids inline scripts: assets
// keep absolute "/assets/..." paths and nothing is inlined into index.html.
export default defineConfig({
  base: "/",
  plugins: [react(), preloadFirstScreenFonts()],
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
  },
});
