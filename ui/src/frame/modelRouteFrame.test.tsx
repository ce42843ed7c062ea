import { act, fireEvent, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { FakeTables } from "../test/fakeBackend";
import { signedInStatus, USER } from "../test/fakeIpc";
import { flush, readyIpc, renderFrame, TIMERS } from "../test/frameHarness";
import { firstRunMarkKey } from "../session/startGate";

beforeEach(() => {
  vi.useFakeTimers({ toFake: [...TIMERS] });
  vi.setSystemTime(new Date(2026, 2, 25, 9, 0));
});
afterEach(() => vi.useRealTimers());

const CHATS = { id: "chats", name: "Chats", path: "/datos/chats", device_id: "d1" };
const CODEX_MODELS = [
  { id: "", label: "Automático", desc: "El predeterminado de Codex (gpt-5)" },
  { id: "o4-mini", label: "o4-mini", desc: "Rápido" },
  { id: "gpt-5", label: "GPT-5", desc: "Razona más" },
];

/** The frame on a new general chat, with Codex installed and able to list its models. */
async function chatWithCodex() {
  const db = new FakeTables({ projects: [CHATS], threads: [] });
  const ipc = readyIpc()
    .on("db_request", db.handle)
    .on("detect_agents", () => [{ id: "codex", installed: true, enabled: true, capabilities: { modelList: true, sessionStatus: true } }])
    .on("agent_models", () => CODEX_MODELS)
    .on("run_agent", () => ({ ok: true, output: "hecho", agent: "codex" }));
  const rendered = await renderFrame(ipc);
  act(() => rendered.settings.updateAgent("codex", { enabled: true }));
  act(() => rendered.frame.navigation.select({ project: { id: "chats", name: "Chats" }, thread: null, generalChat: true }));
  act(() => rendered.frame.navigation.openScreen("work"));
  await flush();
  return { ...rendered, db };
}

const routeButton = () => screen.getByRole("button", { name: /Automático/, expanded: false });
const picker = () => within(screen.getByRole("dialog", { name: "Quién responde" }));

describe("who answers a chat, in the frame", () => {
  it("opens the picker from the composer, lists Codex's models and runs the chosen one", async () => {
    const { ipc } = await chatWithCodex();
    fireEvent.click(routeButton());
    fireEvent.click(picker().getByRole("tab", { name: "Codex" }));
    await flush();
    expect(ipc.callsOf("agent_models").map((c) => c.agent)).toEqual(["codex"]);
    fireEvent.click(picker().getByText("GPT-5"));
    expect(screen.queryByRole("dialog", { name: "Quién responde" })).toBeNull();
    expect(screen.getByRole("button", { name: "Codex · GPT-5" })).toBeTruthy();

    fireEvent.change(screen.getByLabelText("Mensaje"), { target: { value: "hola" } });
    fireEvent.click(screen.getByRole("button", { name: "Enviar" }));
    await flush();
    await flush();
    const runs = ipc.callsOf("run_agent").map((c) => c.req);
    expect(runs.length).toBeGreaterThan(0);
    expect(runs.every((r) => r.agent === "codex" && r.model === "gpt-5")).toBe(true);
  });

  it("picking Codex's own default runs codex without a model", async () => {
    const { ipc } = await chatWithCodex();
    fireEvent.click(routeButton());
    fireEvent.click(picker().getByRole("tab", { name: "Codex" }));
    await flush();
    fireEvent.keyDown(screen.getByRole("dialog", { name: "Quién responde" }), { key: "1", ctrlKey: true });
    expect(screen.getByRole("button", { name: "Codex" })).toBeTruthy();
    fireEvent.change(screen.getByLabelText("Mensaje"), { target: { value: "hola" } });
    fireEvent.click(screen.getByRole("button", { name: "Enviar" }));
    await flush();
    await flush();
    const runs = ipc.callsOf("run_agent").map((c) => c.req);
    expect(runs.length).toBeGreaterThan(0);
    expect(runs.every((r) => r.agent === "codex" && (r.model ?? null) === null)).toBe(true);
  });

  it.each([
    ["Escape", () => fireEvent.keyDown(screen.getByLabelText("Buscar modelos…"), { key: "Escape" }), true],
    ["a press outside", () => fireEvent.mouseDown(screen.getByLabelText("Mensaje")), false],
  ])("%s closes the picker and keeps the choice", async (_name, close, refocus) => {
    await chatWithCodex();
    fireEvent.click(routeButton());
    expect(document.activeElement).toBe(screen.getByLabelText("Buscar modelos…"));
    fireEvent.mouseDown(screen.getByLabelText("Buscar modelos…"));
    expect(screen.getByRole("dialog", { name: "Quién responde" })).toBeTruthy();
    close();
    expect(screen.queryByRole("dialog", { name: "Quién responde" })).toBeNull();
    if (refocus) expect(document.activeElement).toBe(routeButton());
    expect(routeButton()).toBeTruthy();
  });

  it("asks a list once for two openings within five minutes, and again after them", async () => {
    const { ipc, settings } = await chatWithCodex();
    const openCodex = async () => {
      fireEvent.click(routeButton());
      fireEvent.click(picker().getByRole("tab", { name: "Codex" }));
      await flush();
      expect(picker().getByText("GPT-5")).toBeTruthy();
      fireEvent.keyDown(screen.getByLabelText("Buscar modelos…"), { key: "Escape" });
    };
    await openCodex();
    // Settings changing in between redraw the whole work screen; the lists must survive it.
    act(() => settings.update({ favoriteModels: ["codex:o4-mini"] }));
    await flush(60_000);
    await openCodex();
    expect(ipc.callsOf("agent_models")).toHaveLength(1);
    await flush(300_000);
    await openCodex();
    expect(ipc.callsOf("agent_models")).toHaveLength(2);
  });

  it("a star is kept in the settings and brings the model to the Favoritos tab", async () => {
    const { settings } = await chatWithCodex();
    fireEvent.click(routeButton());
    fireEvent.click(picker().getByRole("tab", { name: "Codex" }));
    await flush();
    const row = picker().getByText("GPT-5").closest("li")!;
    fireEvent.click(within(row).getByRole("button", { name: "Marcar como favorito" }));
    expect(settings.settings.favoriteModels).toEqual(["codex:gpt-5"]);
    fireEvent.click(picker().getByRole("tab", { name: "Favoritos" }));
    await flush();
    expect(picker().getAllByRole("option").map((o) => o.querySelector("strong")?.textContent)).toEqual(["GPT-5"]);
  });

  it("Ctrl and a row's digit picks that row and leaves the frame's screen shortcuts alone", async () => {
    const { frame } = await chatWithCodex();
    fireEvent.click(routeButton());
    fireEvent.click(picker().getByRole("tab", { name: "Codex" }));
    await flush();
    fireEvent.keyDown(screen.getByLabelText("Buscar modelos…"), { key: "2", code: "Digit2", ctrlKey: true });
    expect(frame.navigation.getSnapshot().screen).toBe("work");
    expect(screen.getByRole("button", { name: "Codex · o4-mini" })).toBeTruthy();
  });

  it("another account asks its own lists, even within five minutes", async () => {
    const other = { ...USER, id: "u-2", email: "beto@example.com", name: "Beto" };
    let current = signedInStatus();
    window.localStorage.setItem(firstRunMarkKey(other.id), "1");
    const { ipc, frame, settings } = await chatWithCodex();
    ipc.on("account_status", () => current).on("account_switch", () => {
      current = signedInStatus({ user: other, identity: { userId: other.id, generation: 4 } });
      return null;
    });
    const openCodex = async () => {
      fireEvent.click(routeButton());
      fireEvent.click(picker().getByRole("tab", { name: "Codex" }));
      await flush();
      fireEvent.keyDown(screen.getByLabelText("Buscar modelos…"), { key: "Escape" });
    };
    await openCodex();
    await act(() => frame.accounts.switchAccount(other.id));
    await flush();
    act(() => settings.updateAgent("codex", { enabled: true }));
    act(() => frame.navigation.select({ project: { id: "chats", name: "Chats" }, thread: null, generalChat: true }));
    act(() => frame.navigation.openScreen("work"));
    await flush();
    await openCodex();
    expect(ipc.callsOf("agent_models").map((c) => c.identity?.userId)).toEqual([USER.id, other.id]);
  });
});
