import { describe, expect, it } from "vitest";
import { deferred, FakeIpc, signedInCalls } from "../test/fakeIpc";
import { applyOwnKeyChange, effectiveVendor, OwnKeyStore, VENDORS } from "./ownKeys";

describe("own-key store", () => {
  it("a presence question that fails counts as no key", async () => {
    const ipc = new FakeIpc().on("agent_api_key_present", ({ agent }) => {
      if (agent === "qwen") throw "[ACCOUNT_REQUIRED] x";
      return agent === "vibe";
    });
    const store = new OwnKeyStore(signedInCalls(ipc));
    await store.refresh();
    expect(store.getSnapshot()).toEqual({
      claude: false,
      codex: false,
      qwen: false,
      deepagents: false,
      vibe: true,
      opencode: false,
    });
  });

  it("answers that arrive after a clear are dropped, so a new account starts with no keys", async () => {
    const answer = deferred<boolean>();
    const ipc = new FakeIpc().on("agent_api_key_present", () => answer.promise);
    const store = new OwnKeyStore(signedInCalls(ipc));
    const refreshing = store.refresh();
    store.clear();
    answer.resolve(true);
    await refreshing;
    expect(store.getSnapshot()).toEqual({});
  });

  it("a failed save changes nothing and passes the failure on", async () => {
    const ipc = new FakeIpc().on("agent_api_key_set", () => {
      throw "[AGENTS_API_KEY_INVALID] x";
    });
    const store = new OwnKeyStore(signedInCalls(ipc));
    await expect(store.save("claude", "corta")).rejects.toBe("[AGENTS_API_KEY_INVALID] x");
    expect(store.has("claude")).toBe(false);
  });
});

describe("vendors", () => {
  it("the selected provider lays its vendor and pages over the agent's; unknown ids fall back to the first", () => {
    expect(effectiveVendor(VENDORS.opencode, "mistral").vendor).toBe("Mistral");
    expect(effectiveVendor(VENDORS.opencode, "gemini").vendor).toBe("Anthropic");
    expect(effectiveVendor(VENDORS.deepagents, null).vendor).toBe("Anthropic");
    expect(effectiveVendor(VENDORS.codex, "anthropic").vendor).toBe("OpenAI");
  });

  it("every vendor page is a secure address", () => {
    for (const record of Object.values(VENDORS)) {
      for (const page of [record, ...record.providers]) {
        expect(page.keyUrl).toMatch(/^https:\/\//);
        expect(page.usageUrl).toMatch(/^https:\/\//);
      }
    }
  });
});

describe("card changes", () => {
  it("removed forgets the start and the cap; a patch without a limit removes the cap", () => {
    const base = { enabled: true, paused: false, model: "", effort: "auto", terminal: "none" as const };
    const withKey = { ...base, apiSince: "2026-03-02T00:00:00.000Z", apiLimit: 5000 };
    expect(applyOwnKeyChange(withKey, "removed")).toEqual(base);
    expect(applyOwnKeyChange(withKey, { apiLimit: undefined })).toEqual({ ...base, apiSince: withKey.apiSince });
    expect(applyOwnKeyChange(base, { apiSince: "x" })).toEqual({ ...base, apiSince: "x" });
  });
});
