import { describe, expect, it } from "vitest";
import {
  activeTools,
  carriesPersonalKey,
  filterEntries,
  keepExistingTools,
  listEntries,
  readEntries,
  readOnlySelection,
  secretKeysOf,
  toggleTool,
  type OAuthStatus,
} from "./entries";

const tool = (name: string, kind = "") => ({ name, description: "", kind });
const tools = [tool("a", "lectura"), tool("b", "escritura"), tool("c")];

describe("a server's tools", () => {
  it("are its choice, else all of them", () => {
    expect(activeTools({ tools: [], toolList: tools })).toEqual(["a", "b", "c"]);
    expect(activeTools({ tools: ["b"], toolList: tools })).toEqual(["b"]);
  });

  it.each([
    [[], "b", ["a", "c"]],
    [["c", "a"], "b", []],
    [["a"], "a", []],
    [["c"], "a", ["a", "c"]],
  ])("switching %j by %s gives %j in the list's order", (chosen, name, next) => {
    expect(toggleTool({ tools: chosen, toolList: tools }, name)).toEqual(next);
  });

  it("the read-only choice: the reading tools, none without them, all as the empty list", () => {
    expect(readOnlySelection(tools)).toEqual(["a"]);
    expect(readOnlySelection([tool("x"), tool("y", "escritura")])).toBeNull();
    expect(readOnlySelection([tool("x", "lectura")])).toEqual([]);
  });

  it("a new test keeps only the chosen tools that still exist", () => {
    expect(keepExistingTools(["a", "gone", "c"], [tool("c"), tool("a"), tool("new")])).toEqual(["a", "c"]);
  });
});

describe("saved entries", () => {
  it("read what is an entry and skip the rest", () => {
    const list = readEntries([
      null,
      { name: "" },
      { name: "a", transport: "http", url: "https://x", hasAuth: true, authHeader: "X-API-Key", toolList: [{ name: "t", kind: "lectura" }, { kind: "x" }] },
      { name: "a", transport: "stdio" },
      { name: "b", enabled: false, org: "o1", envKeys: ["K", 3] },
    ]);
    expect(list.map((e) => e.name)).toEqual(["a", "b"]);
    expect(list[0]).toMatchObject({ authHeader: "X-API-Key", enabled: true, toolList: [{ name: "t", description: "", kind: "lectura" }] });
    expect(list[1]).toMatchObject({ enabled: false, org: "o1", envKeys: ["K"] });
  });

  it("remove their variables and the authorization from the keyring", () => {
    expect(secretKeysOf({ envKeys: ["A", "B"], hasAuth: true })).toEqual(["A", "B", "Authorization"]);
    expect(secretKeysOf({ envKeys: [], hasAuth: false })).toEqual([]);
  });

  it.each([
    [{ authHeader: "X-API-Key", url: "https://h" }, true],
    [{ authHeader: "X-Consumer-Api-Key", url: "https://h" }, true],
    [{ url: "https://ana:secreto@h/mcp" }, true],
    [{ url: "https://token@h/mcp" }, true],
    [{ authHeader: "Authorization", url: "https://h" }, false],
    [{ url: "" }, false],
  ])("%j carries a personal key: %s", (e, personal) => {
    expect(carriesPersonalKey(e)).toBe(personal);
  });
});

describe("the list", () => {
  const entries = readEntries([
    { name: "atlassian", transport: "http", toolList: [{ name: "x" }, { name: "y" }] },
    { name: "mio", transport: "stdio", toolList: [{ name: "t" }] },
    { name: "compartido", transport: "stdio", org: "o1", enabled: false },
  ]);
  const list = (statuses: Record<string, OAuthStatus | undefined>, graphFirst = true) =>
    listEntries({ entries, statuses, graphFirst, orgName: (id) => (id === "o1" ? "Acme" : null) });
  const off: OAuthStatus = { connected: false, expiresAt: null, renewable: false, scope: null };

  it("shows a saved atlassian entry as the connector, expired while signed out", () => {
    const l = list({ atlassian: off });
    expect(l.map((e) => [e.key, e.status, e.tone, e.count])).toEqual([
      ["c:atlassian", "Sesión vencida", "error", 2],
      ["b:graphify", "Integrado", "ok", null],
      ["m:mio", "Activo", "ok", 1],
      ["m:compartido", "Apagado", "off", null],
    ]);
    expect(l[3]).toMatchObject({ origin: "org", orgName: "Acme" });
    expect(list({})[0]!.status).toBe("Revisando…");
    expect(list({ atlassian: { ...off, connected: true } })[0]!.status).toBe("Conectado");
    expect(list({}, false)[1]!.tone).toBe("off");
  });

  it("says a connector without entry is not connected", () => {
    const l = listEntries({ entries: [], statuses: { atlassian: off }, graphFirst: true, orgName: () => null });
    expect(l[0]).toMatchObject({ status: "Sin conectar", tone: "off", count: null });
  });

  it("filters: Míos hides the code map and organization servers, Organización keeps only those", () => {
    const l = list({ atlassian: off });
    expect(filterEntries(l, "all")).toHaveLength(4);
    expect(filterEntries(l, "mine").map((e) => e.key)).toEqual(["c:atlassian", "m:mio"]);
    expect(filterEntries(l, "org").map((e) => e.key)).toEqual(["m:compartido"]);
  });
});
