import { describe, expect, it, vi } from "vitest";
import {
  appendGraphLog,
  GRAPH_LOG_EVENT,
  GRAPH_LOG_MAX,
  graphLogKey,
  logGraphCalls,
  readGraphLog,
  summarizeGraphCall,
  windowGraphLog,
  type GraphLogEntry,
} from "./runs";

const entry = (q: string, at = 1): GraphLogEntry => ({ q, agent: null, tool: "consulta", tokens: 10, rawTokens: 40, files: 1, nodes: [q], at });

describe("the code-map question log", () => {
  it("puts new entries first, keeps 300, stores under the project's key and tells the page", () => {
    const full = Array.from({ length: GRAPH_LOG_MAX }, (_, i) => entry(`vieja ${i}`));
    window.localStorage.setItem(graphLogKey("p1"), JSON.stringify(full));
    const told = vi.fn();
    window.addEventListener(GRAPH_LOG_EVENT, told);
    appendGraphLog("p1", [entry("nueva", 2)]);
    window.removeEventListener(GRAPH_LOG_EVENT, told);

    const log = readGraphLog("p1");
    expect(log).toHaveLength(300);
    expect(log[0]!.q).toBe("nueva");
    expect(log.at(-1)!.q).toBe("vieja 298");
    expect(told).toHaveBeenCalledTimes(1);
    expect((told.mock.calls[0]![0] as CustomEvent).detail).toEqual({ projectId: "p1" });
    expect(JSON.parse(window.localStorage.getItem("savrun.graphlog.p1")!)[0].q).toBe("nueva");
    expect(readGraphLog("p2")).toEqual([]);
  });

  it.each([
    ["not JSON", "{no", 0],
    ["not a list", '{"q":"x"}', 0],
    ["100,000 entries", JSON.stringify(Array.from({ length: 100_000 }, (_, i) => ({ q: String(i), tool: "t" }))), 300],
    ["10 MB", JSON.stringify([entry("y".repeat(10_000_000))]), 0],
    ["entries of other shapes", JSON.stringify([1, null, { q: 3, tool: "t" }, { ...entry("ok"), nodes: [1, "n"], tokens: "9" }]), 1],
  ])("reads a stored value that is %s as a bounded list", (_, stored, length) => {
    // As restored from the preferences file: more than the page's own storage would take.
    const store = { getItem: (k: string) => (k === graphLogKey("p") ? stored : null), setItem: () => undefined, notify: () => undefined };
    const log = readGraphLog("p", store);
    expect(log).toHaveLength(length);
    if (stored.includes('"ok"')) expect(log[0]).toMatchObject({ q: "ok", nodes: ["n"], tokens: 0 });
  });

  it("lets a storage failure go: writing changes nothing and reading gives none", () => {
    const store = {
      getItem: () => {
        throw new Error("bloqueado");
      },
      setItem: () => {
        throw new Error("lleno");
      },
      notify: vi.fn(),
    };
    expect(() => appendGraphLog("p", [entry("x")], store)).not.toThrow();
    expect(store.notify).not.toHaveBeenCalled();
    expect(readGraphLog("p", store)).toEqual([]);
    expect(readGraphLog("p", null)).toEqual([]);
  });

  it("writes an agent's calls through the same log, the last call first", () => {
    const store = windowGraphLog();
    logGraphCalls(store, "p", "claude", [
      { tool: "query_graph", input: '{"question":"¿quién?"}', tokens: 5, rawTokens: 50, files: 2 },
      { tool: "get_node", input: '{"label":"run()"}', tokens: 3, rawTokens: 0, files: 0 },
    ], 7);
    expect(readGraphLog("p")).toEqual([
      { q: "run()", agent: "claude", tool: "get_node", tokens: 3, rawTokens: 0, files: 0, nodes: [], at: 7 },
      { q: "¿quién?", agent: "claude", tool: "query_graph", tokens: 5, rawTokens: 50, files: 2, nodes: [], at: 7 },
    ]);
  });

  it.each([
    ["shortest_path", '{"source":"a","target":"b"}', "a → b"],
    ["query_graph", '{"question":"¿quién llama?","query":"no"}', "¿quién llama?"],
    ["get_node", '{"question":null,"node":"x"}', "x"],
    ["get_node", '{"depth":2,"id":"n1"}', "n1"],
    ["query_graph", '{"question":5,"query":"no"}', '{"question":5,"query":"no"}'],
    ["query_graph", "no es JSON", "no es JSON"],
    ["query_graph", '["a"]', '["a"]'],
    ["query_graph", '{"depth":2}', '{"depth":2}'],
  ])("summarizes %s %s as %s", (tool, input, summary) => {
    expect(summarizeGraphCall(tool, input)).toBe(summary);
  });
});
