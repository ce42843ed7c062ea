/**
 * Keeps the proposals' and the drafts' stores with the account: loaded when
 * an account becomes active, emptied when it goes or changes, and read again
 * whenever the thread work reports that either changed.
 */
import { identityKey } from "../base/identity";
import { draftsStore, type DraftsStore } from "../session/draftsStore";
import { proposalsStore, type ProposalsStore } from "../session/proposalsStore";
import type { Readable } from "../base/frameHost";
import type { StartGate } from "../session/startGate";

export function followProposals(
  frame: { gate: StartGate; work: Readable<{ dataVersion: number; changed: readonly string[] }> },
  stores: { proposals: ProposalsStore; drafts: DraftsStore } = { proposals: proposalsStore, drafts: draftsStore },
): () => void {
  let lastKey = "";
  let lastVersion = frame.work.getSnapshot().dataVersion;
  const commands = () => frame.gate.calls.forAccount(frame.gate.currentIdentity);
  const onGate = () => {
    const identity = frame.gate.currentIdentity;
    const user = frame.gate.getSnapshot().account?.user;
    const key = identity && user ? identityKey(identity) : "";
    if (key === lastKey) return;
    lastKey = key;
    stores.proposals.reset();
    stores.drafts.reset();
    if (key === "") return;
    void stores.proposals.load(commands());
    void stores.drafts.load(commands());
  };
  const onWork = () => {
    const { dataVersion, changed } = frame.work.getSnapshot();
    if (dataVersion === lastVersion) return;
    lastVersion = dataVersion;
    if (lastKey === "") return;
    if (changed.includes("proposals")) void stores.proposals.load(commands());
    if (changed.includes("skills")) void stores.drafts.load(commands());
  };
  const stops = [frame.gate.subscribe(onGate), frame.work.subscribe(onWork)];
  onGate();
  return () => stops.forEach((stop) => stop());
}
