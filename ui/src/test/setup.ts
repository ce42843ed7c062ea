import { cleanup } from "@testing-library/react";
import { afterEach, beforeAll } from "vitest";
import { preloadAllOnDemand } from "../base/onDemand";

// Screens that load on demand in the page are loaded before the tests draw
// them, so a test sees the same first pass the page shows once loaded.
beforeAll(() => preloadAllOnDemand());

afterEach(() => {
  // Tests of the build run without a page.
  if (typeof window === "undefined") return;
  cleanup();
  window.localStorage.clear();
  window.sessionStorage.clear();
});
