import { describe, expect, it } from "vitest";
import { hiloJunta, idPendingItems } from "./thread";
import { insigniasJuntas, type BadgesQuery } from "./badges";

describe("the meetings list's badges", () => {
  it("count each meeting's items and tickets and see its summary, asking in groups of 40", async () => {
    const rows = Array.from({ length: 41 }, (_, i) => ({ id: `r${i}`, chat_key: i === 0 ? "s0" : null }));
    const summary = await hiloJunta("u", "p", "s0");
    const record = await idPendingItems("u", "p", "s0");
    const requests: number[] = [];
    const query: BadgesQuery = async (threads, records) => {
      requests.push(threads.length);
      return {
        resumenes: threads.includes(summary) ? [summary] : [],
        pendientes: records.includes(record)
          ? [{ id: record, tasks: [{ ticket: { key: "PROJ-1" } }, { ticket: { key: "malo" } }, {}] }]
          : [],
      };
    };
    const badges = await insigniasJuntas(query, "u", "p", rows);
    expect(requests).toEqual([40, 1]);
    expect(badges.get("r0")).toEqual({ resumen: true, pendientes: 3, jira: 1 });
    expect(badges.get("r1")).toEqual({ resumen: false, pendientes: 0, jira: 0 });
  });

  it("leave out the rows of a group whose query failed", async () => {
    const badges = await insigniasJuntas(() => Promise.reject(new Error("caído")), "u", "p", [{ id: "r0" }]);
    expect(badges.size).toBe(0);
  });
});
