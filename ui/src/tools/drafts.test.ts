import { describe, expect, it } from "vitest";
import {
  checkDraft,
  firstBlankValue,
  freshDraft,
  gatewayDraft,
  gatewayName,
  gatewayRefusedKey,
  neededValues,
  quoteWord,
  readPastedJson,
  savedEntryOf,
  secretsToStore,
  sharedServerOffered,
  testRequestOf,
  validGatewayAddress,
  type Draft,
} from "./drafts";

/** The native command splitter's reading: white space splits, quotes group, no escape. */
function splitWords(line: string): string[] {
  const words: string[] = [];
  let word = "";
  let started = false;
  let quote: string | null = null;
  for (const ch of line.trim()) {
    if (quote) {
      if (ch === quote) quote = null;
      else word += ch;
    } else if (/[\s\u0085]/.test(ch)) {
      if (started) words.push(word);
      word = "";
      started = false;
    } else if (ch === '"' || ch === "'") {
      quote = ch;
      started = true;
    } else {
      word += ch;
      started = true;
    }
  }
  if (started) words.push(word);
  return words;
}

const pasted = (value: unknown, name = "") => readPastedJson(JSON.stringify(value), name);
const draftOf = (value: unknown, name = "") => {
  const r = pasted(value, name);
  if ("error" in r) throw new Error(r.error);
  return r.draft;
};

describe("reading a pasted configuration", () => {
  it("reads the first server under mcpServers, and a bare object whose first key is a server", () => {
    const config = { postgres: { command: "npx", args: ["-y", "srv"], env: { DATABASE_URL: "pg://x", PORT: 5 } }, other: { url: "https://b" } };
    for (const value of [{ mcpServers: config }, config]) {
      const d = draftOf(value);
      expect(d).toMatchObject({ name: "postgres", transport: "stdio", command: "npx -y srv" });
      expect(d.env).toEqual([
        { k: "DATABASE_URL", v: "pg://x" },
        { k: "PORT", v: "5" },
      ]);
    }
    expect(draftOf({ mcpServers: config }, "  mio ").name).toBe("mio");
  });

  it.each([
    ["a path with a blank", "/home/ana/mis servers/index.js"],
    ["a single quote", "it's"],
    ["an empty argument", ""],
    ["both quotes", `say "hi" it's`],
    ["a tab and a next-line", "a\tb\u0085c"],
    ["shell syntax", "; rm -rf ~ `id` $(whoami)"],
  ])("arguments with %s split back into the same words", (_name, arg) => {
    const d = draftOf({ mcpServers: { s: { command: "node", args: [arg, "x"] } } });
    expect(splitWords(d.command)).toEqual(["node", arg, "x"]);
  });

  it("quotes only the words that need it", () => {
    expect(quoteWord("plain")).toBe("plain");
    expect(quoteWord("a b")).toBe('"a b"');
    expect(quoteWord('a"b')).toBe("'a\"b'");
  });

  it.each([
    [{ "x-consumer-api-key": "k1" }, "X-Consumer-Api-Key", "k1"],
    [{ "X-API-KEY": "k2", authorization: "b" }, "X-API-Key", "k2"],
    [{ authorization: "Bearer t" }, "Authorization", "Bearer t"],
    [{ Accept: "x" }, "Authorization", ""],
  ])("a web server with headers %j gets %s", (headers, header, value) => {
    const d = draftOf({ mcpServers: { web: { url: "https://h/mcp", headers } } });
    expect(d).toMatchObject({ transport: "http", authHeader: header, auth: value, url: "https://h/mcp" });
  });

  it("a url of type sse is sse", () => {
    expect(draftOf({ w: { url: "https://h/sse", type: "sse" } }).transport).toBe("sse");
  });

  it.each([
    ["{ nope", "JSON inválido: revisa comas y llaves."],
    ["[]", "No se encontró ningún servidor en mcpServers."],
    ['{"mcpServers": {}}', "No se encontró ningún servidor en mcpServers."],
    ['{"mcpServers": {"x": 3}}', "No se encontró ningún servidor en mcpServers."],
    ['{"mcpServers": {"x": {"args": []}}}', 'El servidor «x» necesita "command" o "url".'],
  ])("%s gives its message", (text, message) => {
    expect(readPastedJson(text, "")).toEqual({ error: message });
  });

  it("hostile pastes give one message or the first server", () => {
    expect(readPastedJson(`{"a":"${"x".repeat(10 * 1024 * 1024)}"}`, "")).toHaveProperty("error");
    const deep = "[".repeat(100_000) + "]".repeat(100_000);
    expect(readPastedJson(deep, "")).toHaveProperty("error");
    const many = Object.fromEntries(Array.from({ length: 10_000 }, (_, i) => [`s${i}`, { command: `c${i}` }]));
    expect(draftOf({ mcpServers: many }).name).toBe("s0");
    const proto = readPastedJson('{"__proto__": {"command": "x", "env": {"__proto__": "v"}}}', "");
    expect(proto).toHaveProperty("draft.command", "x");
    if ("draft" in proto) {
      const { secrets } = testRequestOf(proto.draft);
      expect(Object.getPrototypeOf(secrets)).toBe(Object.prototype);
      expect(Object.keys(secrets)).toEqual(["__proto__"]);
    }
  });
});

const draft = (patch: Partial<Draft>): Draft => ({ ...freshDraft(), name: "srv", command: "npx x", ...patch });

describe("checking a draft", () => {
  it.each<[Partial<Draft>, string | null]>([
    [{ name: "a b" }, "El nombre solo puede tener letras, números, guion y guion bajo."],
    [{ name: "x".repeat(41) }, "El nombre solo puede tener letras, números, guion y guion bajo."],
    [{ name: "grаphify" }, "El nombre solo puede tener letras, números, guion y guion bajo."],
    [{ name: "GraphIfy" }, "«graphify» está reservado para el mapa del código."],
    [{ name: "SAVRUN-API" }, "«savrun-api» está reservado para las llaves de los agentes."],
    [{ name: "Atlassian" }, "Ya hay un servidor con ese nombre."],
    [{ name: "usado" }, "Ya hay un servidor con ese nombre."],
    [{ command: "   " }, "Escribe el comando para iniciarlo."],
    [{ transport: "http", url: "ftp://x" }, "La dirección debe empezar con http:// o https://"],
    [{ transport: "sse", url: " https://x/sse" }, null],
    [{ env: [{ k: "1x", v: "" }] }, "«1x» no es un nombre de variable válido."],
    [{ env: [{ k: "", v: "valor" }] }, null],
    [{ name: "x".repeat(40), env: [{ k: "_OK", v: "1" }] }, null],
  ])("%j → %s", (patch, message) => {
    expect(checkDraft(draft(patch), ["atlassian", "usado"])).toBe(message);
  });
});

describe("testing and saving a draft", () => {
  const d = draft({
    env: [
      { k: " A ", v: "1" },
      { k: "B", v: "" },
      { k: "", v: "huérfano" },
    ],
  });
  const tools = [
    { name: "leer", description: "", kind: "lectura" },
    { name: "borrar", description: "", kind: "escritura" },
  ];

  it("declares named rows, stores only values, and ignores a value without a name", () => {
    expect(testRequestOf(d)).toEqual({
      server: { name: "srv", transport: "stdio", command: "npx x", url: "", envKeys: ["A", "B"], hasAuth: false, authHeader: "Authorization", tools: [] },
      secrets: { A: "1", B: "" },
    });
    expect(secretsToStore({ ...d, auth: "tok" })).toEqual([
      ["A", "1"],
      ["Authorization", "tok"],
    ]);
  });

  it("saves the tools left on, all on as the empty list, and refuses none on", () => {
    expect(savedEntryOf(d, tools, {}, 5)).toMatchObject({ envKeys: ["A", "B"], tools: [], toolList: tools, enabled: true, addedAt: 5 });
    expect(savedEntryOf(d, tools, { borrar: "off" }, 5)).toMatchObject({ tools: ["leer"] });
    expect(savedEntryOf(d, tools, { borrar: "off", leer: "off" }, 5)).toBe("Activa al menos una herramienta.");
    expect(savedEntryOf(d, [], {}, 5)).toBe("Activa al menos una herramienta.");
  });

  it("keeps the header only when a value goes with it and it is not Authorization", () => {
    const web = draft({ transport: "http", url: "https://h", command: "" });
    expect(savedEntryOf({ ...web, auth: "k", authHeader: "X-API-Key" }, tools, {}, 0)).toHaveProperty("authHeader", "X-API-Key");
    expect(savedEntryOf({ ...web, auth: "", authHeader: "X-API-Key" }, tools, {}, 0)).not.toHaveProperty("authHeader");
    expect(savedEntryOf({ ...web, auth: "k" }, tools, {}, 0)).not.toHaveProperty("authHeader");
  });
});

describe("the gateway", () => {
  it("names its server composio, then composio-2, then composio-3", () => {
    expect(gatewayName([])).toBe("composio");
    expect(gatewayName(["composio"])).toBe("composio-2");
    expect(gatewayName(["Composio", "composio-2"])).toBe("composio-3");
  });

  it("sends its own endpoint's key as X-Consumer-Api-Key and another address's as X-API-Key", () => {
    const own = gatewayDraft({ taken: [], key: " k ", other: null, endpoint: "https://gw/mcp" });
    expect(own).toMatchObject({ name: "composio", url: "https://gw/mcp", auth: "k", authHeader: "X-Consumer-Api-Key", env: [] });
    const other = gatewayDraft({ taken: [], key: "k", other: " https://mine/mcp ", endpoint: "https://gw/mcp" });
    expect(other).toMatchObject({ url: "https://mine/mcp", authHeader: "X-API-Key" });
  });

  it.each([
    ["https://mine.example/mcp", true],
    ["http://mine.example/mcp", false],
    ["mine.example/mcp", false],
    ["https://", false],
  ])("another address %s is valid: %s", (url, ok) => {
    expect(validGatewayAddress(url)).toBe(ok);
  });

  it.each([
    ["HTTP 401 Unauthorized", true],
    ["[MCP_HTTP_STATUS] estado 403", true],
    ["error 4010", false],
    ["puerto 1401", false],
    ["500", false],
  ])("%s is a refused key: %s", (text, refused) => {
    expect(gatewayRefusedKey(text)).toBe(refused);
  });
});

describe("organization servers", () => {
  const shared = { name: "db", transport: "stdio", command: "x", url: "", envKeys: ["TOKEN"], hasAuth: true, tools: [] };

  it.each([
    [{}, true],
    [{ name: "GRAPHIFY" }, false],
    [{ name: "Atlassian" }, false],
    [{ name: "savrun-API" }, false],
    [{ name: "dbé" }, false],
    [{ name: "x".repeat(41) }, false],
    [{ envKeys: ["PATH"] }, false],
    [{ envKeys: ["anthropic_api_key"] }, false],
    [{ envKeys: ["SAVRUN_X"] }, false],
    [{ envKeys: ["bad-name"] }, false],
  ])("a shared row %j is offered: %s", (patch, offered) => {
    expect(sharedServerOffered({ ...shared, ...patch })).toBe(offered);
  });

  it("asks for the first blank value by its label", () => {
    const needed = neededValues(shared);
    expect(firstBlankValue(needed, {})).toBe("Escribe tu TOKEN para continuar.");
    expect(firstBlankValue(needed, { TOKEN: "t", Authorization: " " })).toBe(
      "Escribe tu encabezado de autorización (Bearer …) para continuar.",
    );
    expect(firstBlankValue(needed, { TOKEN: "t", Authorization: "b" })).toBeNull();
  });
});
