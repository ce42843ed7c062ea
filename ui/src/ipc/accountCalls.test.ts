import { describe, expect, it, vi } from "vitest";
import { describeFailure } from "../base/errors";
import { FakeIpc, IDENTITY, deferred, signedInCalls } from "../test/fakeIpc";
import { AccountCalls } from "./accountCalls";

const OTHER = { userId: "22222222-2222-4222-8222-222222222222", generation: 4 };

const agent = (id: string, more: Record<string, unknown> = {}) => ({
  id,
  installed: true,
  enabled: true,
  capabilities: { login: true, logout: true, runMcp: true, modelList: true },
  ...more,
});

function signedIn(ipc = new FakeIpc()) {
  return { ipc, calls: signedInCalls(ipc) };
}

describe("calls with identity", () => {
  it("puts the identity at the top, or inside req for request commands", async () => {
    const { ipc, calls } = signedIn();
    ipc.on("git_info", () => ({ repo: true })).on("db_request", () => []);
    await calls.call("git_info", { dir: "/p" });
    await calls.call("db_request", { req: { identity: null, method: "GET", table: "savrun_x" } });
    expect(ipc.callsOf("git_info")[0]).toEqual({ dir: "/p", identity: IDENTITY });
    expect(ipc.callsOf("db_request")[0]).toEqual({ req: { identity: IDENTITY, method: "GET", table: "savrun_x" } });
  });

  it("refuses an answer that arrives after the account changed, and a failure too", async () => {
    const { ipc, calls } = signedIn();
    const answer = deferred();
    ipc.on("git_info", () => answer.promise);
    const late = calls.call("git_info", { dir: "/p" });
    calls.setCurrentIdentity(OTHER);
    answer.resolve({ repo: true });
    await expect(late).rejects.toSatisfy((e) => describeFailure(e) === "La cuenta cambió; operación invalidada");

    const failing = deferred();
    ipc.on("git_info", () => failing.promise);
    const lateFailure = calls.call("git_info", { dir: "/p" });
    calls.setCurrentIdentity({ ...OTHER, generation: 5 });
    failing.reject("[GIT_FAILED] algo de la cuenta anterior");
    await expect(lateFailure).rejects.toSatisfy((e) => describeFailure(e) === "La cuenta cambió; operación invalidada");
  });

  it("without an account nothing is sent", async () => {
    const ipc = new FakeIpc();
    const calls = new AccountCalls(ipc);
    await expect(calls.call("chat_dir", {})).rejects.toSatisfy((e) => describeFailure(e) === "Inicia sesión para usar Savrun");
    expect(ipc.calls).toEqual([]);
  });

  it("a flow bound to an account keeps calling as it and fails once the account changes", async () => {
    const { ipc, calls } = signedIn();
    ipc.on("git_info", () => ({}));
    const work = calls.forAccount(IDENTITY);
    await work.call("git_info", { dir: "/p" });
    calls.setCurrentIdentity(OTHER);
    await expect(work.call("git_info", { dir: "/p" })).rejects.toSatisfy((e) => describeFailure(e) === "La cuenta cambió; operación invalidada");
    expect(ipc.callsOf("git_info")).toHaveLength(1);
  });

  it.each([
    ["drag-drop", { paths: ["/a.m4a", 7, "/b.wav"] }, { paths: ["/a.m4a", "/b.wav"] }],
    ["drag-drop", { paths: "/a.m4a" }, null],
    ["juntas-descarga", { identity: IDENTITY, archivo: "m.onnx", bajado: 5, total: 9 }, { identity: IDENTITY, archivo: "m.onnx", bajado: 5, total: 9 }],
    ["juntas-descarga", { identity: IDENTITY, bajado: "5", total: 9 }, null],
    ["juntas-evento", { identity: IDENTITY, sesion: "s1", evento: { evento: "nivel", canal: "yo", valor: 0.5 } }, { identity: IDENTITY, sesion: "s1", evento: { evento: "nivel", canal: "yo", valor: 0.5 } }],
    ["juntas-evento", { identity: IDENTITY, sesion: "s1", evento: "nivel" }, null],
    ["update-download", { rid: 7, event: "Progress", data: { chunkLength: 512 } }, { rid: 7, step: { event: "Progress", chunkLength: 512 } }],
    ["update-download", { rid: 7, event: "Paused" }, null],
    ["login-url", { identity: IDENTITY, agent: "claude", text: "https://x" }, null],
    ["agent-output", { identity: IDENTITY, runId: "r1", stream: "stdout", chunk: 5 }, null],
  ] as const)("a %s payload reaches its listener as its row reads it: %j", (event, payload, heard) => {
    const { ipc, calls } = signedIn();
    const seen: unknown[] = [];
    calls.listen(event, (p) => seen.push(p));
    ipc.emit(event, payload);
    expect(seen).toEqual(heard === null ? [] : [heard]);
  });

  it("drops events of another account or another generation", () => {
    const { ipc, calls } = signedIn();
    const seen: unknown[] = [];
    calls.listenForAccount("agent-output", (p) => seen.push(p.chunk));
    ipc.emit("agent-output", { identity: IDENTITY, chunk: "a" });
    ipc.emit("agent-output", { identity: { ...IDENTITY, generation: 2 }, chunk: "b" });
    ipc.emit("agent-output", { identity: OTHER, chunk: "c" });
    ipc.emit("agent-output", { chunk: "d" });
    expect(seen).toEqual(["a"]);
  });

  it("acceptance progress reaches only the awaited agent and acceptance of the subscribing account", () => {
    const { ipc, calls } = signedIn();
    const seen: unknown[] = [];
    calls.listenAcceptance(IDENTITY, "kimi", "a1", (p) => seen.push(p.step));
    ipc.emit("candidate-acceptance-progress", { identity: IDENTITY, agent: "kimi", acceptanceId: "a1", step: 1 });
    ipc.emit("candidate-acceptance-progress", { identity: IDENTITY, agent: "grok", acceptanceId: "a1", step: 2 });
    ipc.emit("candidate-acceptance-progress", { identity: IDENTITY, agent: "kimi", acceptanceId: "a2", step: 3 });
    calls.setCurrentIdentity(OTHER);
    ipc.emit("candidate-acceptance-progress", { identity: OTHER, agent: "kimi", acceptanceId: "a1", step: 4 });
    expect(seen).toEqual([1]);
  });

  it("tells the repository listeners after a switch and after a commit that made one", async () => {
    const { ipc, calls } = signedIn();
    const told: string[] = [];
    calls.onRepositoryChange((dir) => told.push(dir));
    ipc.on("git_switch", () => "main").on("git_commit", (a) => (a.message === "nada" ? null : "abc123"));
    await calls.call("git_switch", { dir: "/a", name: "main" });
    await calls.call("git_commit", { dir: "/b", message: "nada", files: null });
    await calls.call("git_commit", { dir: "/c", message: "cambio", files: null });
    expect(told).toEqual(["/a", "/c"]);
    expect(ipc.callsOf("git_commit")[0]!.files).toBeNull();
  });

  it("the skill calls send the native keys, a null dir for no project", async () => {
    const { ipc, calls } = signedIn();
    for (const name of ["skill_save", "skill_read", "skill_patch", "skill_remove"] as const) ipc.on(name, () => null);
    const skill = { dir: null, scope: "me", name: "Pruebas", description: "Antes", body: "Corre.", agents: ["claude"] } as const;
    await calls.call("skill_save", { ...skill, agents: [...skill.agents] });
    await calls.call("skill_read", { dir: null, id: "me:pruebas" });
    await calls.call("skill_patch", { dir: "/p", id: "team:pruebas", description: "Después", body: "Otra vez." });
    await calls.call("skill_remove", { dir: null, id: "me:pruebas" });
    expect(ipc.callsOf("skill_save")[0]).toEqual({ ...skill, identity: IDENTITY });
    expect(ipc.callsOf("skill_read")[0]).toEqual({ dir: null, id: "me:pruebas", identity: IDENTITY });
    expect(ipc.callsOf("skill_patch")[0]).toEqual({
      dir: "/p",
      id: "team:pruebas",
      description: "Después",
      body: "Otra vez.",
      identity: IDENTITY,
    });
    expect(ipc.callsOf("skill_remove")[0]).toEqual({ dir: null, id: "me:pruebas", identity: IDENTITY });
  });

  it("the Jira call sends its request with the account", async () => {
    const { ipc, calls } = signedIn();
    ipc.on("jira_call", () => ({ key: "PROJ-1" }));
    const request = { operation: "create", cloudId: "c", projectKey: "PROJ", issueType: "Tarea" } as const;
    expect(await calls.call("jira_call", { request })).toEqual({ key: "PROJ-1" });
    expect(ipc.callsOf("jira_call")).toEqual([{ request, identity: IDENTITY }]);
  });

  it("the code-map questions send the native keys and the screen's defaults", async () => {
    const { ipc, calls } = signedIn();
    for (const name of ["graph_overview", "graph_modules", "graph_search", "graph_node", "graph_query"] as const)
      ipc.on(name, () => null);
    await calls.call("graph_overview", { dir: "/p" });
    await calls.call("graph_modules", { dir: "/p", limit: 8 });
    await calls.call("graph_modules", { dir: "/p", limit: 3 });
    await calls.call("graph_search", { dir: "/p", text: "", limit: 12 });
    await calls.call("graph_search", { dir: "/p", text: "run", limit: 1 });
    await calls.call("graph_node", { dir: "/p", id: "n1" });
    await calls.call("graph_query", { dir: "/p", question: "¿Dónde?", budget: 1500 });
    expect(ipc.callsOf("graph_overview")).toEqual([{ dir: "/p", identity: IDENTITY }]);
    expect(ipc.callsOf("graph_modules")).toEqual([
      { dir: "/p", limit: 8, identity: IDENTITY },
      { dir: "/p", limit: 3, identity: IDENTITY },
    ]);
    expect(ipc.callsOf("graph_search")).toEqual([
      { dir: "/p", text: "", limit: 12, identity: IDENTITY },
      { dir: "/p", text: "run", limit: 1, identity: IDENTITY },
    ]);
    expect(ipc.callsOf("graph_node")).toEqual([{ dir: "/p", id: "n1", identity: IDENTITY }]);
    expect(ipc.callsOf("graph_query")).toEqual([{ dir: "/p", question: "¿Dónde?", budget: 1500, identity: IDENTITY }]);
  });

  it("the organization skill calls send the native keys", async () => {
    const { ipc, calls } = signedIn();
    ipc.on("org_skill_publish", () => null).on("org_skill_keep", () => true);
    const org = "0b7c1d2e-3f40-4a5b-8c6d-7e8f90a1b2c3";
    await calls.call("org_skill_publish", { org, id: "me:pruebas", dir: null });
    await calls.call("org_skill_publish", { org, id: "team:pruebas", dir: "/p" });
    expect(await calls.call("org_skill_keep", { org, slugName: "pruebas" })).toBe(true);
    expect(ipc.callsOf("org_skill_publish")).toEqual([
      { org, id: "me:pruebas", dir: null, identity: IDENTITY },
      { org, id: "team:pruebas", dir: "/p", identity: IDENTITY },
    ]);
    expect(ipc.callsOf("org_skill_keep")[0]).toEqual({ org, slugName: "pruebas", identity: IDENTITY });
  });
});

describe("MCP servers", () => {
  it("the server test and the OAuth connection go as the account, the cancel as nobody", async () => {
    const { ipc, calls } = signedIn();
    ipc.on("mcp_test", () => []).on("mcp_oauth_connect", () => ({ connected: true })).on("mcp_oauth_cancel", () => null);
    const server = { name: "fs", transport: "stdio", command: "node server.js", envKeys: ["API_KEY"] };
    await calls.call("mcp_test", { server, secrets: { API_KEY: "tecleada" } }, { identity: IDENTITY });
    await calls.call("mcp_oauth_connect", { server: "jira", url: "https://mcp.example/v1/sse", scopes: ["read:jira-work"] }, { identity: IDENTITY });
    await calls.call("mcp_oauth_cancel", {}, { unbound: true });
    expect(ipc.callsOf("mcp_test")[0]).toEqual({ server, secrets: { API_KEY: "tecleada" }, identity: IDENTITY });
    expect(ipc.callsOf("mcp_oauth_connect")[0]).toEqual({
      server: "jira",
      url: "https://mcp.example/v1/sse",
      scopes: ["read:jira-work"],
      identity: IDENTITY,
    });
    expect(ipc.callsOf("mcp_oauth_cancel")[0]).toEqual({});
  });
});

describe("the agent gate", () => {
  it.each([
    ["no inventory yet", [], "codex", null, "Todavía no se ha comprobado la disponibilidad de este agente."],
    ["disabled with its reason", [agent("codex", { enabled: false, unavailableReason: "Codex bloqueado" })], "codex", "login", "Codex bloqueado"],
    ["disabled without a reason", [agent("codex", { enabled: false })], "codex", null, "Este agente todavía no está habilitado en Savrun."],
    ["capability missing with a reason", [agent("codex", { capabilities: {}, unavailableReason: "Sin login aquí" })], "codex", "login", "Sin login aquí"],
    ["capability missing", [agent("codex", { capabilities: {} })], "codex", "usage", "Esta operación no está habilitada para este agente en Savrun."],
  ] as const)("%s", async (_name, inventory, id, _capability, refusal) => {
    const { ipc, calls } = signedIn();
    ipc.on("detect_agents", () => inventory).on("agent_models", () => []);
    await calls.detectAgents();
    await expect(calls.call("agent_models", { agent: id })).rejects.toBe(refusal);
    expect(ipc.callsOf("agent_models")).toEqual([]);
  });

  it("a disabled agent's reason shows for every gated call", async () => {
    const { ipc, calls } = signedIn();
    ipc.on("detect_agents", () => [agent("antigravity", { enabled: false, unavailableReason: "Antigravity no disponible" })]);
    await calls.detectAgents();
    for (const call of [
      () => calls.call("agent_models", { agent: "antigravity" }),
      () => calls.call("start_login", { agent: "antigravity", loginId: "l1" }),
      () => calls.call("agy_adopt", {}),
      () => calls.call("agy_take_over", {}),
      () => calls.call("logout_agent", { agent: "antigravity" }),
      () => calls.call("run_agent", { req: { agent: "antigravity" } }),
    ]) {
      await expect(call()).rejects.toBe("Antigravity no disponible");
    }
    expect(ipc.calls.map((c) => c.command)).toEqual(["detect_agents"]);
  });

  it("take-over asks for sign-in before sign-out", async () => {
    const { ipc, calls } = signedIn();
    ipc.on("detect_agents", () => [agent("antigravity", { capabilities: { logout: true } })]).on("agy_take_over", () => true);
    await calls.detectAgents();
    await expect(calls.call("agy_take_over", {})).rejects.toBe("Esta operación no está habilitada para este agente en Savrun.");
    ipc.on("detect_agents", () => [agent("antigravity", { capabilities: { login: true, logout: true } })]);
    await calls.detectAgents();
    await expect(calls.call("agy_take_over", {})).resolves.toBe(true);
  });

  it("runAgent sends no code map and no MCP servers to an agent without runMcp", async () => {
    const { ipc, calls } = signedIn();
    ipc.on("detect_agents", () => [agent("ollama", { capabilities: {} }), agent("claude")]).on("run_agent", () => ({ exitCode: 0 }));
    await calls.detectAgents();
    const servers = [{ name: "jira" }];
    await calls.call("run_agent", { req: { agent: "ollama", graph: { path: "g.json" }, mcpServers: servers, prompt: "hola" } });
    await calls.call("run_agent", { req: { agent: "claude", graph: { path: "g.json" }, mcpServers: servers, prompt: "hola" } });
    const [ollama, claude] = ipc.callsOf("run_agent").map((a) => a.req);
    expect(ollama).toEqual({ agent: "ollama", graph: null, mcpServers: [], prompt: "hola", identity: IDENTITY });
    expect(claude).toMatchObject({ graph: { path: "g.json" }, mcpServers: servers });
  });

  it("of two overlapping inventories the older answer never overwrites the newer", async () => {
    const { ipc, calls } = signedIn();
    const first = deferred();
    const second = deferred();
    const answers = [first, second];
    ipc.on("detect_agents", () => answers.shift()!.promise);
    const older = calls.detectAgents();
    const newer = calls.detectAgents();
    second.resolve([agent("codex")]);
    await newer;
    first.resolve([agent("claude")]);
    expect(Object.keys(await older)).toEqual(["codex"]);
    expect(Object.keys(calls.agents)).toEqual(["codex"]);
  });

  it("a failure of the newest inventory empties it; a failure of an older one does not", async () => {
    const { ipc, calls } = signedIn();
    ipc.on("detect_agents", () => [agent("codex"), { id: "desconocido", enabled: true }]);
    await calls.detectAgents();
    expect(Object.keys(calls.agents)).toEqual(["codex"]);

    const older = deferred();
    const newer = deferred();
    const answers = [older, newer];
    ipc.on("detect_agents", () => answers.shift()!.promise);
    const a = calls.detectAgents();
    const b = calls.detectAgents();
    older.reject("[AGENTS_X] viejo");
    newer.resolve([agent("claude")]);
    expect(Object.keys(await a)).toEqual(["claude"]);
    await b;

    ipc.on("detect_agents", () => Promise.reject("[AGENTS_X] falló"));
    await expect(calls.detectAgents()).rejects.toBe("[AGENTS_X] falló");
    expect(calls.agents).toEqual({});
    expect(calls.availability("claude")).toBe("Todavía no se ha comprobado la disponibilidad de este agente.");
  });
});

describe("what loads with the first call that needs it", () => {
  const BUSY = "[PROFILE_BUSY] perfiles ocupados";
  const BUSY_SENTENCE = "Otra instancia está usando los perfiles; vuelve a intentar";

  // Each case in a module graph of its own, where nothing has loaded the sentences yet.
  it.each([
    ["a failure of an unbound call", (calls: AccountCalls) => calls.call("account_status", {}, { unbound: true })],
    ["a failure of a call for the account", (calls: AccountCalls) => calls.call("git_info", { dir: "/p" })],
    [
      "an agent's refusal with its native reason",
      async (calls: AccountCalls) => {
        await calls.detectAgents();
        return calls.call("agent_models", { agent: "codex" });
      },
    ],
  ] as const)("the error sentences, before %s reaches the caller", async (_name, act) => {
    vi.resetModules();
    const errors = await import("../base/errors");
    const fresh = await import("./accountCalls");
    expect(errors.describeFailure(BUSY)).toBe("perfiles ocupados");
    const ipc = new FakeIpc()
      .on("account_status", () => Promise.reject(BUSY))
      .on("git_info", () => Promise.reject(BUSY))
      .on("detect_agents", () => [agent("codex", { enabled: false, unavailableReason: BUSY })]);
    const calls = new fresh.AccountCalls(ipc);
    calls.setCurrentIdentity(IDENTITY);
    const failure = await act(calls as unknown as AccountCalls).then(
      () => "answered",
      (err: unknown) => errors.describeFailure(err),
    );
    expect(failure).toBe(BUSY_SENTENCE);
  });

  it("an answer whose reader loads on demand reaches the caller read", async () => {
    const { ipc, calls } = signedIn();
    ipc.on("git_info", () => ({ repo: "sí", branch: 7, head: "no es un hash" }));
    expect(await calls.call("git_info", { dir: "/p" })).toEqual({ repo: false, branch: null, main: null, changed: null, head: null });
  });
});
