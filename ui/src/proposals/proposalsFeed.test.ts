import { describe, expect, it, vi } from "vitest";
import { DraftsStore } from "../session/draftsStore";
import { ProposalsStore } from "../session/proposalsStore";
import { followProposals } from "./proposalsFeed";

type Listener = () => void;

function fakeFrame() {
  const gateListeners = new Set<Listener>();
  const workListeners = new Set<Listener>();
  let identity: { userId: string; generation: number } | null = null;
  let work = { dataVersion: 0, changed: [] as string[] };
  const lists: Record<string, unknown[]> = { u1: [{ id: "a", status: "pending" }], u2: [] };
  const forAccount = vi.fn((who: { userId: string } | null) => ({
    call: async (command: string) =>
      command === "proposal_list"
        ? who
          ? lists[who.userId]
          : Promise.reject(new Error("sin cuenta"))
        : who
          ? [{ id: "d", name: "n" }]
          : [],
  }));
  const frame = {
    gate: {
      get currentIdentity() {
        return identity;
      },
      getSnapshot: () => ({ account: identity ? { user: { id: identity.userId } } : null }),
      subscribe: (l: Listener) => (gateListeners.add(l), () => gateListeners.delete(l)),
      calls: { forAccount },
    },
    work: {
      getSnapshot: () => work,
      subscribe: (l: Listener) => (workListeners.add(l), () => workListeners.delete(l)),
    },
  };
  return {
    frame,
    forAccount,
    signIn(userId: string | null) {
      identity = userId ? { userId, generation: 1 } : null;
      gateListeners.forEach((l) => l());
    },
    changed(names: string[]) {
      work = { dataVersion: work.dataVersion + 1, changed: names };
      workListeners.forEach((l) => l());
    },
  };
}

const flush = () => new Promise((r) => setTimeout(r, 0));

describe("followProposals", () => {
  it("loads at sign-in, empties at an account change, and reads again what the work says changed", async () => {
    const f = fakeFrame();
    const stores = { proposals: new ProposalsStore(), drafts: new DraftsStore() };
    const stop = followProposals(f.frame as never, stores);
    expect(stores.proposals.getSnapshot().loaded).toBe(false);
    f.signIn("u1");
    await flush();
    expect(stores.proposals.pendingCount()).toBe(1);
    expect(stores.drafts.getSnapshot().drafts).toHaveLength(1);

    stores.proposals.open("a");
    f.signIn("u2");
    expect(stores.proposals.getSnapshot()).toEqual({ proposals: [], loaded: false, openId: null });
    await flush();
    expect(stores.proposals.getSnapshot().loaded).toBe(true);

    const calls = f.forAccount.mock.calls.length;
    f.changed(["memory"]);
    expect(f.forAccount.mock.calls.length).toBe(calls);
    f.changed(["proposals"]);
    expect(f.forAccount.mock.calls.length).toBe(calls + 1);

    f.signIn(null);
    expect(stores.drafts.getSnapshot().drafts).toEqual([]);
    stop();
  });
});
