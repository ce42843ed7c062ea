// @vitest-environment node
import { createHash } from "node:crypto";
import { describe, expect, it } from "vitest";
import { meetingKey, hiloJunta, idPendingItems } from "./thread";

function reference(text: string): string {
  const b = createHash("sha256").update(Buffer.from(text, "utf8")).digest().subarray(0, 16);
  b[6] = (b[6]! & 0x0f) | 0x50;
  b[8] = (b[8]! & 0x3f) | 0x80;
  const h = b.toString("hex");
  return [h.slice(0, 8), h.slice(8, 12), h.slice(12, 16), h.slice(16, 20), h.slice(20)].join("-");
}

describe("hiloJunta", () => {
  it.each([
    ["ascii", "u-1", "p-1", "1700000000-0a1b2c3d"],
    ["accents and astral text", "usuario", "proyecto", "reunión 😀 \"x\""],
  ])("matches a reference SHA-256 computation (%s)", async (_n, u, p, k) => {
    const id = await hiloJunta(u, p, k);
    expect(id).toBe(reference(JSON.stringify(["savrun-junta-chat-v1", u, p, k])));
    expect(id).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-5[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    expect(id.replace(/-/g, "")[12]).toBe("5");
    expect(await hiloJunta(u, p, k)).toBe(id);
  });

  it("gives a fixed id for a fixed input", async () => {
    expect(await hiloJunta("u", "p", "k")).toBe(reference('["savrun-junta-chat-v1","u","p","k"]'));
  });

  it("separates users, projects and the pending record", async () => {
    const base = await hiloJunta("u", "p", "k");
    expect(await hiloJunta("u2", "p", "k")).not.toBe(base);
    expect(await hiloJunta("u", "p2", "k")).not.toBe(base);
    expect(await idPendingItems("u", "p", "k")).toBe(await hiloJunta("u", "p", "k:pendientes-v1"));
  });

  it("keys a meeting by its session id, else its row id", () => {
    expect(meetingKey({ id: "r", chat_key: "s" })).toBe("s");
    expect(meetingKey({ id: "r", chat_key: null })).toBe("r");
  });
});
