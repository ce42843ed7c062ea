import { act, fireEvent, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { IDENTITY } from "../test/fakeIpc";
import { flush, readyIpc, renderFrame, TIMERS } from "../test/frameHarness";
import { errores } from "../base/errorMessages";
import { LIMIT_REFUSED } from "./OwnKeyUsagePanel";

beforeEach(() => {
  vi.useFakeTimers({ toFake: [...TIMERS] });
  vi.setSystemTime(new Date(2026, 2, 25, 12, 0, 0));
});

afterEach(() => {
  vi.useRealTimers();
});

const OWN_KEY_IDS = ["claude", "codex", "qwen", "deepagents", "vibe", "opencode"];
const detected = (ids: readonly string[], disabled: readonly string[] = []) =>
  ids.map((id) => ({ id, installed: true, enabled: !disabled.includes(id), path: `/usr/bin/${id}`, version: "1.0.0" }));

/** A native side that keeps keys and agent settings the way the secret commands do, with the six agents installed. */
function keyringIpc(initial: Record<string, string> = {}) {
  const store: Record<string, string> = { ...initial };
  const keyName = (agent: string) => {
    const provider = store[`${agent}:provider`];
    return provider ? `${agent}:key:${provider}` : `${agent}:key`;
  };
  const ipc = readyIpc()
    .on("detect_agents", () => detected(OWN_KEY_IDS))
    .on("agent_api_key_present", ({ agent }) => (store[keyName(agent as string)] ?? "").length >= 8)
    .on("agent_api_key_set", ({ agent, value }) => {
      store[keyName(agent as string)] = (value as string).trim();
      return null;
    })
    .on("agent_api_key_clear", ({ agent }) => {
      delete store[keyName(agent as string)];
      return null;
    })
    .on("agent_config_get", ({ agent, name }) => store[`${agent}:${name}`] ?? null)
    .on("agent_config_set", ({ agent, name, value }) => {
      const v = (value as string).trim();
      if (name === "base_url" && v !== "" && !v.startsWith("https://")) {
        throw "[AGENTS_CONFIG_INVALID] El valor no es válido: una dirección debe empezar con https:// y ser completa";
      }
      if (v === "") delete store[`${agent}:${name}`];
      else store[`${agent}:${name}`] = v;
      return null;
    });
  return { ipc, store };
}

async function openAgents(ipc = keyringIpc().ipc) {
  const h = await renderFrame(ipc);
  // The agents that run on an own key only are listed once the user added them.
  act(() => (["qwen", "deepagents", "vibe", "opencode"] as const).forEach((a) => h.settings.updateAgent(a, { enabled: true })));
  act(() => h.frame.navigation.openSettings("models"));
  await flush();
  return h;
}

/** Selects the agent in the screen's list; its detail holds the card. */
function select(agent: string) {
  const list = screen.getByRole("navigation", { name: "Agentes" });
  fireEvent.click(within(list).getByRole("button", { name: new RegExp(`^${agent}`) }));
}

const card = (agent: string) => {
  select(agent);
  return screen.getByRole("region", { name: `API propia de ${agent}` });
};

describe("own key card", () => {
  it("Guardar asks with id api-propia-<agent> before storing, then sets apiSince", async () => {
    const { ipc, store } = keyringIpc();
    const { settings, frame } = await openAgents(ipc);
    const claude = within(card("Claude"));
    expect(claude.getByText("Con tu suscripción")).toBeTruthy();

    fireEvent.click(claude.getByRole("button", { name: "Usar mi API key" }));
    const field = claude.getByLabelText("API key de Anthropic");
    expect(document.activeElement).toBe(field);
    fireEvent.change(field, { target: { value: "sk-corta".slice(0, 7) } });
    expect(claude.getByRole("button", { name: "Guardar" }).hasAttribute("disabled")).toBe(true);
    fireEvent.change(field, { target: { value: "  sk-ant-123456789 " } });

    const ask = vi.spyOn(frame.notices, "confirmAction");
    fireEvent.click(claude.getByRole("button", { name: "Guardar" }));
    await flush();
    expect(ask).toHaveBeenCalledWith(expect.objectContaining({ id: "api-propia-claude", danger: true, confirmLabel: "Usar mi API key" }));
    expect(screen.getByRole("alertdialog", { name: "¿Usar tu API key con Claude?" }).textContent).toContain(
      "Cada petición se cobra por consumo en tu cuenta de Anthropic. Savrun no controla ni limita ese gasto: es tu responsabilidad.",
    );
    expect(ipc.callsOf("agent_api_key_set")).toEqual([]);

    fireEvent.click(within(screen.getByRole("alertdialog")).getByRole("button", { name: "Usar mi API key" }));
    await flush();
    expect(ipc.callsOf("agent_api_key_set")).toEqual([{ agent: "claude", value: "  sk-ant-123456789 ", identity: IDENTITY }]);
    expect(store["claude:key"]).toBe("sk-ant-123456789");
    expect(settings.settings.agents.claude.apiSince).toBe(new Date(2026, 2, 25, 12).toISOString());
    expect(within(card("Claude")).getByText("Con tu API key")).toBeTruthy();
  });

  it("declining the question stores nothing and keeps the form", async () => {
    const { ipc } = keyringIpc();
    await openAgents(ipc);
    const codex = within(card("Codex"));
    fireEvent.click(codex.getByRole("button", { name: "Usar mi API key" }));
    fireEvent.change(codex.getByLabelText("API key de OpenAI"), { target: { value: "sk-proj-abcdefgh" } });
    fireEvent.click(codex.getByRole("button", { name: "Guardar" }));
    await flush();
    fireEvent.click(within(screen.getByRole("alertdialog")).getByRole("button", { name: "Cancelar" }));
    await flush();
    expect(ipc.callsOf("agent_api_key_set")).toEqual([]);
    expect(codex.getByLabelText("API key de OpenAI")).toBeTruthy();
  });

  it("a refused key shows the decoded error and leaves the form open", async () => {
    const { ipc } = keyringIpc();
    ipc.on("agent_api_key_set", () => {
      throw "[AGENTS_API_KEY_INVALID] bad";
    });
    await openAgents(ipc);
    const vibe = within(card("Mistral Vibe"));
    expect(vibe.getByText("Falta la llave")).toBeTruthy();
    fireEvent.click(vibe.getByRole("button", { name: "Usar mi API key" }));
    fireEvent.change(vibe.getByLabelText("API key de Mistral"), { target: { value: "mistral key" } });
    fireEvent.click(vibe.getByRole("button", { name: "Guardar" }));
    await flush();
    fireEvent.click(within(screen.getByRole("alertdialog")).getByRole("button", { name: "Usar mi API key" }));
    await flush();
    expect(vibe.getByRole("alert").textContent).toBe(
      "La API key no es válida: pégala completa, sin espacios ni saltos de línea",
    );
    expect(vibe.getByLabelText("API key de Mistral")).toBeTruthy();
  });

  it("removing the key clears apiSince and apiLimit", async () => {
    const { ipc } = keyringIpc({ "claude:key": "sk-ant-123456789" });
    window.localStorage.setItem(
      "savrun.settings.v2:" + IDENTITY.userId,
      JSON.stringify({ agents: { claude: { apiSince: "2026-03-02T00:00:00.000Z", apiLimit: 5_000_000 } } }),
    );
    const { settings } = await openAgents(ipc);
    const claude = within(card("Claude"));
    fireEvent.click(claude.getByRole("button", { name: "Quitar API key y volver a la suscripción" }));
    await flush();
    expect(ipc.callsOf("agent_api_key_clear")).toEqual([{ agent: "claude", identity: IDENTITY }]);
    expect(settings.settings.agents.claude.apiSince).toBeUndefined();
    expect(settings.settings.agents.claude.apiLimit).toBeUndefined();
    expect(claude.getByText("Con tu suscripción")).toBeTruthy();
  });

  it.each([
    ["deepagents", "DeepAgents"],
    ["opencode", "OpenCode"],
  ])("switching %s from Anthropic to OpenAI asks the native side again whether a key is present", async (id, name) => {
    const { ipc } = keyringIpc({ [`${id}:key`]: "sk-ant-123456789" });
    await openAgents(ipc);
    const agent = within(card(name));
    expect(agent.getByText("Con tu API key")).toBeTruthy();
    expect(agent.getByText(`${name} usa tu API key de Anthropic. Los límites de la suscripción no aplican.`)).toBeTruthy();
    const asked = ipc.callsOf("agent_api_key_present").length;

    fireEvent.change(agent.getByLabelText("Proveedor del modelo"), { target: { value: "openai" } });
    await flush();
    expect(ipc.callsOf("agent_config_set")).toEqual([{ agent: id, name: "provider", value: "openai", identity: IDENTITY }]);
    expect(ipc.callsOf("agent_api_key_present").length).toBe(asked + 6);
    expect(agent.getByText("Falta la llave")).toBeTruthy();
    expect(
      agent.getByText(`${name} solo funciona con tu propia API key de OpenAI: se cobra por consumo en tu cuenta.`),
    ).toBeTruthy();
  });

  it("Codex without a key offers its subscription and the key form", async () => {
    await openAgents();
    const codex = within(card("Codex"));
    expect(codex.getByText("Con tu suscripción")).toBeTruthy();
    expect(codex.getByRole("button", { name: "Usar mi API key" })).toBeTruthy();
  });

  it("a native refusal of the provider shows decoded and changes nothing", async () => {
    const { ipc, store } = keyringIpc({ "opencode:key": "sk-ant-123456789" });
    ipc.on("agent_config_set", () => {
      throw "[AGENTS_CONFIG_INVALID] El valor no es válido: proveedor desconocido";
    });
    await openAgents(ipc);
    const opencode = within(card("OpenCode"));
    const asked = ipc.callsOf("agent_api_key_present").length;
    fireEvent.change(opencode.getByLabelText("Proveedor del modelo"), { target: { value: "mistral" } });
    await flush();
    expect(opencode.getByRole("alert").textContent).toBe(errores.AGENTS_CONFIG_INVALID);
    expect((opencode.getByLabelText("Proveedor del modelo") as HTMLSelectElement).value).toBe("anthropic");
    expect(ipc.callsOf("agent_api_key_present").length).toBe(asked);
    expect(store["opencode:provider"]).toBeUndefined();
    expect(opencode.getByText("Con tu API key")).toBeTruthy();
  });

  it("only agents detected installed and enabled get a card", async () => {
    const { ipc } = keyringIpc();
    ipc.on("detect_agents", () => [
      ...detected(["claude", "qwen", "deepagents", "opencode"]),
      ...detected(["vibe"], ["vibe"]),
      { id: "codex", installed: false, enabled: true },
    ]);
    await openAgents(ipc);
    const cards = Object.fromEntries(
      ["Claude", "Codex", "Qwen Code", "DeepAgents", "Mistral Vibe", "OpenCode"].map((name) => {
        select(name);
        return [name, screen.queryByRole("region", { name: `API propia de ${name}` }) !== null];
      }),
    );
    expect(cards).toEqual({ Claude: true, Codex: false, "Qwen Code": true, DeepAgents: true, "Mistral Vibe": false, OpenCode: true });
  });
});

describe("monthly cap", () => {
  async function claudeWithKey(runs: unknown[] = [], agentSettings: object = {}) {
    const { ipc } = keyringIpc({ "claude:key": "sk-ant-123456789" });
    ipc.on("db_request", () => runs);
    window.localStorage.setItem(
      "savrun.settings.v2:" + IDENTITY.userId,
      JSON.stringify({ agents: { claude: agentSettings } }),
    );
    const h = await openAgents(ipc);
    return { ...h, ipc, claude: within(card("Claude")) };
  }

  it.each([["5 000 000"], ["5_000_000"], ["5.000.000"]])("%j is saved as 5,000,000", async (text) => {
    const { claude, settings } = await claudeWithKey();
    fireEvent.change(claude.getByLabelText("Tokens por mes"), { target: { value: text } });
    fireEvent.click(claude.getByRole("button", { name: "Guardar tope" }));
    expect(settings.settings.agents.claude.apiLimit).toBe(5_000_000);
  });

  it("under 1,000 is refused with its message and stores nothing", async () => {
    const { claude, settings } = await claudeWithKey();
    fireEvent.change(claude.getByLabelText("Tokens por mes"), { target: { value: "999" } });
    fireEvent.click(claude.getByRole("button", { name: "Guardar tope" }));
    expect(claude.getByText(LIMIT_REFUSED)).toBeTruthy();
    expect(LIMIT_REFUSED).toBe("Escribe un número de tokens (mínimo 1 000).");
    expect(settings.settings.agents.claude.apiLimit).toBeUndefined();
  });

  it("shows the month's consumption, the runs without tokens, and the warning at 80 %", async () => {
    const runs = [
      { agent: "claude", created_at: new Date(2026, 2, 3).toISOString(), input_tokens: 3000, output_tokens: 1000, cached_tokens: 2500 },
      { agent: "claude", created_at: new Date(2026, 2, 4).toISOString(), input_tokens: 3000, output_tokens: 1000 },
      { agent: "claude", created_at: new Date(2026, 2, 5).toISOString() },
    ];
    const { claude, ipc } = await claudeWithKey(runs, { apiLimit: 10_000 });
    expect(ipc.callsOf("db_request")[0]!.req).toMatchObject({ method: "GET", table: "savrun_runs", identity: IDENTITY });
    expect(claude.getByText("3 ejecuciones · 6.0k de entrada · 2.0k de salida · 2.5k más leídos de la caché")).toBeTruthy();
    expect(claude.getByText("1 de las ejecuciones no reportaron tokens y no están sumadas.")).toBeTruthy();
    expect(claude.getByText("Llevas el 80 % de tu tope (8,000 de 10,000 tokens).")).toBeTruthy();
    expect(claude.getByText(/Cuenta lo que Savrun vio pasar desde 1 de marzo\./)).toBeTruthy();

    fireEvent.click(claude.getByRole("button", { name: "Quitar tope" }));
    expect(claude.queryByText(/Llevas el/)).toBeNull();
  });

  it("the ACP agents say they report no tokens and have no cap", async () => {
    const { ipc } = keyringIpc({ "qwen:key": "sk-qwen-12345678" });
    await openAgents(ipc);
    const qwen = within(card("Qwen Code"));
    expect(qwen.getByText("Qwen Code no informa a Savrun cuántos tokens gasta: revisa tu consumo en el panel de Alibaba Cloud.")).toBeTruthy();
    expect(qwen.queryByText("Tope mensual")).toBeNull();
  });
});

describe("qwen's service address", () => {
  it("saves an https address, refuses another, and Usar la predeterminada removes it", async () => {
    const { ipc, store } = keyringIpc();
    await openAgents(ipc);
    const qwen = within(card("Qwen Code"));
    const field = qwen.getByLabelText("Dirección del servicio") as HTMLInputElement;
    expect(field.placeholder).toBe("https://dashscope-intl.aliyuncs.com/compatible-mode/v1");
    expect(qwen.getByRole("button", { name: "Guardar dirección" }).hasAttribute("disabled")).toBe(true);

    fireEvent.change(field, { target: { value: "http://dashscope.aliyuncs.com/v1" } });
    fireEvent.click(qwen.getByRole("button", { name: "Guardar dirección" }));
    await flush();
    expect(qwen.getByRole("alert").textContent).toBe("El valor no es válido: una dirección debe empezar con https:// y ser completa");

    fireEvent.change(field, { target: { value: "  https://dashscope.aliyuncs.com/compatible-mode/v1 " } });
    fireEvent.click(qwen.getByRole("button", { name: "Guardar dirección" }));
    await flush();
    expect(store["qwen:base_url"]).toBe("https://dashscope.aliyuncs.com/compatible-mode/v1");
    expect(field.value).toBe("https://dashscope.aliyuncs.com/compatible-mode/v1");

    fireEvent.click(qwen.getByRole("button", { name: "Usar la predeterminada" }));
    await flush();
    expect(store["qwen:base_url"]).toBeUndefined();
    expect(field.value).toBe("");
    expect(qwen.queryByRole("button", { name: "Usar la predeterminada" })).toBeNull();
  });

  it("vendor pages open through the opener", async () => {
    const { ipc } = keyringIpc();
    ipc.on("plugin:opener|open_url", () => null);
    await openAgents(ipc);
    const qwen = within(card("Qwen Code"));
    fireEvent.click(qwen.getByRole("button", { name: "Usar mi API key" }));
    fireEvent.click(qwen.getByRole("button", { name: "Dónde la encuentro" }));
    await flush();
    expect(ipc.callsOf("plugin:opener|open_url")[0]!.url).toMatch(/^https:\/\//);
  });
});
