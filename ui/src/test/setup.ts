import { cleanup } from "@testing-library/react";
import { afterEach, beforeAll } from "vitest";
import { loadErrorTexts } from "../base/errors";
import { preloadAllOnDemand } from "../base/onDemand";
import { loadAnswerReaders } from "../ipc/accountCalls";

// Screens that load on demand in the page are loaded before the tests draw
// them, so a test sees the same first pass the page shows once loaded; so
// are the error sentences and the answers' readers, which the gate loads
// with its host.
beforeAll(() => Promise.all([preloadAllOnDemand(), loadErrorTexts(), loadAnswerReaders()]));

afterEach(() => {
  // Tests of the build run without a page.
  if (typeof window === "undefined") return;
  cleanup();
  window.localStorage.clear();
  window.sessionStorage.clear();
});
