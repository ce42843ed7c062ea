import { describe, expect, it } from "vitest";
import {
  AGENT_IDS,
  AGENT_CATALOG,
  byCost,
  chooseAgent,
  failureText,
  notReadyReason,
  parseMention,
  runEffort,
  type ReadyFacts,
} from "./agentCatalog";

describe("catalogue", () => {
  it("lists the agents in the native order", () => {
    expect(AGENT_CATALOG.map((e) => e.id)).toEqual([...AGENT_IDS]);
  });
});

describe("mentions", () => {
  it.each([
    ["@gpt arregla el login", "codex", "arregla el login"],
    ["escribe a correo@gpt.com", null, "escribe a correo@gpt.com"],
    ["@gpt", "codex", "@gpt"],
    ["  @GPT  ", "codex", "@GPT"],
    ["revisa esto @gemini por favor", "antigravity", "revisa esto  por favor"],
    ["@nadie y luego @claude revisa", "claude", "@nadie y luego  revisa"],
    ["@kimi-code hola", "kimi", "hola"],
  ])("%s", (text, agent, rest) => {
    expect(parseMention(text)).toEqual({ agent, text: rest });
  });
});

describe("effort of a run", () => {
  it.each([
    ["chat 0", "codex", "auto", 0, "max", "low"],
    ["chat 1 with subtask high", "codex", "auto", 1, "high", "medium"],
    ["chat 1 with subtask low", "codex", "auto", 1, "low", "low"],
    ["chat 1 without subtask", "codex", "auto", 1, null, "medium"],
    ["chat 2 keeps the subtask's", "claude", "auto", 2, "xhigh", "xhigh"],
    ["chat 2 without subtask sends none", "claude", "auto", 2, null, null],
    ["chat 3 without subtask", "claude", "auto", 3, null, "high"],
    ["chat 3 with subtask max", "claude", "auto", 3, "max", "max"],
    ["chat 4", "antigravity", "auto", 4, "low", "max"],
    ["the agent's own level", "codex", "xhigh", 0, null, "xhigh"],
    ["ollama takes none", "ollama", "auto", 4, "high", null],
    ["an adapter takes none", "qwen", "high", 4, "high", null],
    ["a candidate takes none", "grok", "auto", 3, null, null],
  ] as const)("%s", (_name, agent, own, chat, subtask, expected) => {
    expect(runEffort(agent, own, chat, subtask)).toBe(expected);
  });
});

describe("ready for work", () => {
  const ready: ReadyFacts = {
    inventory: { id: "codex", installed: true, enabled: true },
    settings: { enabled: true, paused: false },
    capped: false,
    ownKey: false,
    quotaExhausted: false,
    loggedOut: false,
    subscription: true,
  };
  it.each([
    ["ready", {}, null],
    ["not installed", { inventory: { id: "codex", installed: false, enabled: true } }, "Codex no se lanzó: no está instalado en esta computadora."],
    ["disabled in settings", { settings: { enabled: false, paused: true } }, "Codex no se lanzó: está desactivado en Ajustes."],
    ["paused", { settings: { enabled: true, paused: true }, capped: true }, "Codex no se lanzó: está en pausa en Ajustes."],
    ["capped", { capped: true, quotaExhausted: true }, "Codex no se lanzó: alcanzó tu tope de consumo y no recibe trabajo hasta el mes siguiente o hasta que lo subas en Ajustes."],
    ["quota", { quotaExhausted: true, loggedOut: true }, "Codex no se lanzó: llegó al límite de su cuota."],
    ["logged out", { loggedOut: true, subscription: false }, "Codex no se lanzó: su CLI no tiene sesión. Conéctalo con tu suscripción en Agentes."],
    ["paid API", { subscription: false }, "Codex no se lanzó: su CLI usa una API key: cobraría por API. Reconéctalo con tu suscripción en Agentes."],
    ["an own key skips quota and sign-in", { ownKey: true, quotaExhausted: true, loggedOut: true }, null],
  ] as const)("%s", (_name, change, reason) => {
    expect(notReadyReason("codex", { ...ready, ...change } as ReadyFacts)).toBe(reason);
  });

  it("Antigravity needs its access allowed", () => {
    const facts = { ...ready, inventory: { id: "antigravity" as const, installed: true, enabled: true } };
    expect(notReadyReason("antigravity", { ...facts, access: "denied" })).toBe("Antigravity no se lanzó: no se pudo confirmar su acceso. Revísalo en Agentes.");
    expect(notReadyReason("antigravity", { ...facts, access: "allowed" })).toBeNull();
  });
});

describe("choosing", () => {
  it("orders by cost, most capable first, ties in catalogue order", () => {
    expect(byCost(["ollama", "antigravity", "codex", "claude", "qwen"])).toEqual(["claude", "codex", "antigravity", "qwen", "ollama"]);
  });
  it.each([
    ["keeps the preferred", "codex", ["claude", "codex"], [], [], "codex"],
    ["skips a blocked preferred", "codex", ["claude", "codex"], ["codex"], [], "claude"],
    ["falls back to the most capable spare", "codex", [], ["codex"], ["antigravity", "claude"], "claude"],
    ["none at all", null, [], [], [], null],
  ] as const)("%s", (_n, preferred, available, blocked, spare, expected) => {
    expect(chooseAgent(preferred, available, blocked, spare)).toBe(expected);
  });
});

describe("failure text", () => {
  it.each([
    [{ failure: null }, ""],
    [{ failure: "limit" }, "límite de uso alcanzado"],
    [{ failure: "api", stderr: "  usa ANTHROPIC_API_KEY \n" }, "usa ANTHROPIC_API_KEY"],
    [{ failure: "unconfirmed", stderr: " " }, "no se pudo confirmar la suscripción"],
    [{ failure: "timeout", stderr: "ruido" }, "tiempo agotado"],
    [{ failure: "raro" }, "raro"],
  ])("%j", (result, text) => {
    expect(failureText(result)).toBe(text);
  });
});
