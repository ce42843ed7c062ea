/// <reference types="vitest/config" />
import { defineConfig } from "vite";
import react from "@vitejs/plugin-react";

// The packaged page is served from the origin root by the desktop shell and
// by the loopback bridge, under a policy that forbids inline scripts: assets
// keep absolute "/assets/..." paths and nothing is inlined into index.html.
export default defineConfig({
  base: "/",
  plugins: [react()],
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
