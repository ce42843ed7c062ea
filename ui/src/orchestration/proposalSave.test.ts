import { describe, expect, it, vi } from "vitest";
import { canSaveAsProposal, proposalTitleFrom, storeProposal } from "./answers";
import { spyDoor } from "../test/fakeIpc";

const answer = (length: number, meta: Record<string, unknown> = {}) => ({ kind: "agent", agent: "claude", content: "x".repeat(length), meta });

describe("saving an answer as a proposal", () => {
  it.each([
    [answer(1_801), true],
    [answer(1_800), false],
    [answer(1_801, { cut: "límite" }), false],
    [answer(1_801, { proposalDoc: { id: "a", title: "t" } }), false],
    [{ ...answer(1_801), kind: "user" }, false],
  ])("%#: offered %s", (m, offered) => {
    expect(canSaveAsProposal(m)).toBe(offered);
  });

  it.each([
    ["intro\n\n## **Plan** de `pruebas`\n\ntexto", "Plan de pruebas"],
    ["Primera línea\nsegunda", "Primera línea"],
    ["#### cuatro\n", "cuatro"],
    ["  \n> ## \n", "Propuesta"],
  ])("the title of %j is %j", (text, title) => {
    expect(proposalTitleFrom(text)).toBe(title);
  });

  it("stores the document first, then the pending record pointing to it", async () => {
    const order: string[] = [];
    const commands = spyDoor({
      saveArtifact: vi.fn(async (_dir: string, name: string, text: string) => (order.push(`doc ${name} ${text}`), "ref-1")),
      proposalAdd: vi.fn(async (p: unknown) => (order.push(`add ${JSON.stringify(p)}`), "abc")),
    });
    const stored = await storeProposal(commands, { title: "Revisión", summary: "", content: "> Lo esencial\n\ncuerpo" }, { agent: "codex", projectId: "p1", threadId: "t1" });
    expect(stored).toEqual({ id: "abc", title: "Revisión" });
    expect(order[0]).toBe("doc propuesta-revision # Revisión\n\n> Lo esencial\n\ncuerpo");
    expect(commands.proposalAdd).toHaveBeenCalledWith(
      expect.objectContaining({ title: "Revisión", summary: "Lo esencial", reference: "ref-1", projectId: "p1", threadId: "t1", agent: "codex", status: "pending" }),
    );
  });
});
