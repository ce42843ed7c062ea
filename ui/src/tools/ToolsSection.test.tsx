import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { spyDoor, type Spies } from "../test/fakeIpc";
import type { ServerEntry } from "./entries";
import { ToolsSection, type ToolsOrgs, type ToolsSectionProps } from "./ToolsSection";

const tool = (name: string, kind = "") => ({ name, description: "", kind });
const entry = (over: Partial<ServerEntry>): ServerEntry => ({
  name: "db",
  transport: "stdio",
  command: "npx db",
  url: "",
  envKeys: [],
  hasAuth: false,
  tools: [],
  toolList: [],
  agents: ["claude"],
  enabled: true,
  addedAt: 1,
  ...over,
});

function setup(servers: ServerEntry[], over: { calls?: Spies; orgs?: Partial<ToolsOrgs>; props?: Partial<ToolsSectionProps> } = {}) {
  let list = servers;
  const calls = spyDoor({
    mcpTest: vi.fn(async () => []),
    mcpSecretSet: vi.fn(async () => null),
    mcpSecretsDelete: vi.fn(async () => null),
    mcpOauthStatus: vi.fn(async () => ({ connected: false })),
    mcpOauthConnect: vi.fn(async () => ({ connected: true, renewable: true })),
    mcpOauthCancel: vi.fn(async () => null),
    mcpOauthDisconnect: vi.fn(async () => null),
    ...over.calls,
  });
  const orgs: ToolsOrgs = { orgs: [], shared: [], reload: vi.fn(), markSeen: vi.fn(), share: vi.fn(async () => null), ...over.orgs };
  const props = (): ToolsSectionProps => ({
    servers: list,
    graphFirst: true,
    updateServers: (change) => {
      list = change(list);
      view.rerender(<ToolsSection {...props()} />);
    },
    setGraphFirst: () => undefined,
    calls,
    orgs,
    installedAgents: ["claude", "codex", "ollama"],
    signedIn: true,
    confirm: async () => true,
    openExternal: () => undefined,
    renderShare: (v) => <div role="dialog">Compartir «{v.itemName}»</div>,
    ...over.props,
  });
  const view = render(<ToolsSection {...props()} />);
  return { calls, orgs, servers: () => list };
}

const click = (name: string) => act(async () => fireEvent.click(screen.getByRole("button", { name })));
const select = (name: RegExp) => act(async () => fireEvent.click(screen.getByRole("button", { name })));
const settle = () => act(async () => undefined);

describe("the tools section", () => {
  it("shows a saved atlassian entry as the expired Jira connector, not as a server", async () => {
    setup([entry({ name: "atlassian", transport: "http", url: "https://jira/mcp", hasAuth: true, toolList: [tool("a")] })]);
    await settle();
    expect(screen.queryByRole("button", { name: /^A\s*atlassian/ })).toBeNull();
    expect(screen.getAllByText("Sesión vencida").length).toBeGreaterThan(0);
    expect(screen.getByRole("button", { name: "Reconectar" })).toBeTruthy();
  });

  it("connects the connector with the browser note and a Cancelar that stops it, then tests it with every tool", async () => {
    let finish: (v: unknown) => void = () => undefined;
    const { calls, servers } = setup([], {
      calls: {
        mcpOauthConnect: vi.fn(() => new Promise((r) => (finish = r))),
        mcpTest: vi.fn(async () => [tool("buscar"), tool("crear")]),
      },
    });
    await settle();
    await click("Conectar Jira");
    expect(screen.getByText(/Se abrió tu navegador: entra con tu cuenta de Atlassian, elige el sitio y acepta. Savrun espera hasta 5 minutos./)).toBeTruthy();
    await click("Cancelar");
    expect(calls.mcpOauthCancel).toHaveBeenCalled();
    await act(async () => finish({ connected: true, renewable: true }));
    expect(calls.mcpOauthConnect).toHaveBeenCalledWith("atlassian", expect.stringMatching(/^https:/), expect.arrayContaining(["read:jira-work", "offline_access"]));
    expect(calls.mcpTest).toHaveBeenCalledWith(expect.objectContaining({ name: "atlassian", transport: "http", hasAuth: true, envKeys: [] }), {});
    expect(servers()[0]).toMatchObject({ name: "atlassian", tools: [], agents: ["claude", "codex"], toolList: [tool("buscar"), tool("crear")] });
  });

  it("testing a server keeps only the chosen tools that still exist", async () => {
    const { calls, servers } = setup([entry({ tools: ["a", "gone"], toolList: [tool("a"), tool("gone"), tool("c")] })], {
      calls: { mcpTest: vi.fn(async () => [tool("a"), tool("c"), tool("new")]) },
    });
    await select(/db/);
    await click("Probar");
    expect(calls.mcpTest).toHaveBeenCalledWith(expect.objectContaining({ name: "db", tools: [] }), {});
    expect(servers()[0]).toMatchObject({ tools: ["a"], toolList: [tool("a"), tool("c"), tool("new")] });
  });

  it("removes a server with its variables and authorization, and keeps it when the keyring refuses", async () => {
    const e = entry({ envKeys: ["A", "B"], hasAuth: true });
    const ok = setup([e]);
    await select(/db/);
    await click("Eliminar");
    expect(ok.calls.mcpSecretsDelete).toHaveBeenCalledWith("db", ["A", "B", "Authorization"]);
    expect(ok.servers()).toEqual([]);
  });

  it("keeps a server whose keys could not be deleted and shows why", async () => {
    const failed = setup([entry({ envKeys: ["A"] })], {
      calls: { mcpSecretsDelete: vi.fn(async () => Promise.reject("[MCP_KEYRING_DELETE_FAILED] el llavero está bloqueado")) },
    });
    await select(/db/);
    await click("Eliminar");
    expect(failed.servers()).toHaveLength(1);
    expect(screen.getByRole("alert").textContent).toContain("el llavero está bloqueado");
  });

  it.each([
    ["an X-API-Key header", entry({ name: "k", transport: "http", url: "https://h/mcp", hasAuth: true, authHeader: "X-API-Key" })],
    ["a password in the address", entry({ name: "k", transport: "http", url: "https://ana:pw@h/mcp" })],
  ])("a server with %s is not shared", async (_name, e) => {
    setup([e], { orgs: { orgs: [{ id: "o1", name: "Acme", isAdmin: true }] } });
    await select(/^K/);
    expect(screen.getByText("Este servidor lleva una llave personal: no se comparte con la organización.")).toBeTruthy();
    expect(screen.queryByRole("button", { name: /Compartir/ })).toBeNull();
  });

  it("shares an own server with the one organization the user administers", async () => {
    setup([entry({})], { orgs: { orgs: [{ id: "o1", name: "Acme", isAdmin: true }] } });
    await select(/db/);
    await click("Compartir con Acme…");
    expect(screen.getByRole("dialog").textContent).toBe("Compartir «db»");
  });

  it("filters: Míos hides the code map and organization servers, Organización shows only those", async () => {
    setup([entry({ name: "mio" }), entry({ name: "suyo", org: "o1" })], { orgs: { orgs: [{ id: "o1", name: "Acme", isAdmin: false }] } });
    const names = () => screen.getAllByRole("button").map((b) => b.textContent ?? "").filter((t) => /^[A-Z]/.test(t) && /·|Activo|Sin|Revisando|Sesión/.test(t));
    await click("Míos");
    expect(names().some((t) => t.includes("graphify"))).toBe(false);
    expect(names().some((t) => t.includes("suyo"))).toBe(false);
    expect(names().some((t) => t.includes("mio"))).toBe(true);
    await click("Organización");
    expect(names()).toEqual([expect.stringContaining("suyo · Acme")]);
  });

  it("offers an organization's servers the user lacks, but not reserved ones", async () => {
    const shared = (id: string, name: string, envKeys: string[] = []) => ({
      id,
      orgId: "o1",
      kind: "mcp",
      name,
      agents: ["claude"],
      mcp: { name, transport: "stdio", command: "npx s", url: "", envKeys, hasAuth: false, tools: [] },
    });
    const { calls, servers } = setup([], {
      orgs: { orgs: [{ id: "o1", name: "Acme", isAdmin: false }], shared: [shared("1", "busqueda", ["TOKEN"]), shared("2", "Atlassian"), shared("3", "x", ["PATH"])] },
      calls: { mcpTest: vi.fn(async () => [tool("t")]) },
    });
    const box = screen.getByText("Acme usa 1 cosa que aún no tienes").parentElement!;
    await act(async () => fireEvent.click(within(box).getByRole("button", { name: "Agregar" })));
    const dialog = screen.getByRole("dialog");
    await act(async () => fireEvent.click(within(dialog).getByRole("button", { name: "Agregar" })));
    expect(within(dialog).getByRole("alert").textContent).toBe("Escribe tu TOKEN para continuar.");
    fireEvent.change(within(dialog).getByLabelText("Tu TOKEN"), { target: { value: "t0k" } });
    await act(async () => fireEvent.click(within(dialog).getByRole("button", { name: "Agregar" })));
    expect(calls.mcpSecretSet).toHaveBeenCalledWith("busqueda", "TOKEN", "t0k");
    expect(servers()).toEqual([expect.objectContaining({ name: "busqueda", org: "o1", agents: ["claude"], enabled: true, toolList: [tool("t")] })]);
    expect(screen.queryByText(/cosa que aún no tienes/)).toBeNull();
  });

  it("counts several missing servers in the plural", () => {
    const shared = (id: string, name: string) => ({
      id,
      orgId: "o1",
      kind: "mcp",
      name,
      agents: ["claude"],
      mcp: { name, transport: "stdio", command: "npx s", url: "", envKeys: [], hasAuth: false, tools: [] },
    });
    setup([], { orgs: { orgs: [{ id: "o1", name: "Acme", isAdmin: false }], shared: [shared("1", "uno"), shared("2", "dos")] } });
    expect(screen.getByText("Acme usa 2 cosas que aún no tienes")).toBeTruthy();
  });
});
