import { describe, expect, it } from "vitest";
import { readProposalRecords } from "./values";

describe("proposal records as loaded", () => {
  const at = Date.parse("2026-03-01T10:00:00.000Z");
  it.each([
    ["milliseconds stay", at, at],
    ["ISO text of earlier versions becomes milliseconds", "2026-03-01T10:00:00.000Z", at],
    ["text that is no time stays", "ayer", "ayer"],
  ])("%s", (_name, stored, read) => {
    const [record] = readProposalRecords([{ id: "p1", execution: { startedAt: stored, step: "x" }, result: { finishedAt: stored } }])!;
    expect(record).toMatchObject({ execution: { startedAt: read, step: "x" }, result: { finishedAt: read } });
  });

  it("keeps records without a run as they are, and refuses no list", () => {
    expect(readProposalRecords([{ id: "p1", status: "pending" }, { title: "sin id" }])).toMatchObject([{ id: "p1", status: "pending" }]);
    expect(readProposalRecords({})).toBeNull();
  });
});
