import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { AgentId } from "../base/agentCatalog";
import type { EventName } from "../ipc/commands";
import { FakeIpc, IDENTITY, signedInCalls } from "../test/fakeIpc";
import { AgentSignInDialog, EXPIRED_TEXT } from "./AgentSignInDialog";
import { API_KEY_TEXT, INVALID_GRANT_TEXT, TIMED_OUT_TEXT } from "./signIn";

beforeEach(() => vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval", "Date"] }));
afterEach(() => vi.useRealTimers());

const flush = (ms = 0) => act(async () => void (await vi.advanceTimersByTimeAsync(ms)));

const OWNER_TEXT = "Antigravity está conectado con otra cuenta de Savrun en este equipo. Puedes desconectarlo y conectar el tuyo.";
const notSignedIn = { access: { state: "allowed", code: null, reason: null }, loggedIn: false, subscription: null };
const signedIn = { access: { state: "allowed", code: null, reason: null }, loggedIn: true, subscription: true };

interface Setup {
  auth?: () => unknown;
  start?: () => unknown;
  acp?: () => unknown;
}

async function open(agent: AgentId, setup: Setup = {}) {
  const ipc = new FakeIpc()
    .on("detect_agents", () => [
      { id: agent, installed: true, enabled: true, capabilities: { login: true, sessionStatus: true, logout: true } },
    ])
    .on("start_login", setup.start ?? (() => null))
    .on("open_login", () => null)
    .on("cancel_login", () => null)
    .on("login_input", () => null)
    .on("agent_auth", setup.auth ?? (() => notSignedIn))
    .on("agy_acp_status", setup.acp ?? (() => ({ available: true, enabled: false, installed: false, downloadBytes: 124509787 })));
  const calls = signedInCalls(ipc);
  await calls.detectAgents();
  const presence = { dialogOpen: false };
  const onClose = vi.fn();
  const openLink = vi.fn();
  const view = render(
    <AgentSignInDialog calls={calls} agent={agent} identity={IDENTITY} presence={presence} onClose={onClose} openLink={openLink} />,
  );
  await flush();
  const loginId = () => ipc.callsOf("start_login").at(-1)?.loginId;
  const emit = async (event: EventName, text: string, over: Record<string, unknown> = {}) => {
    act(() => ipc.emit(event, { identity: IDENTITY, loginId: loginId(), agent, text, ...over }));
    await flush();
  };
  return { ipc, calls, presence, onClose, openLink, view, loginId, emit };
}

const dialog = () => within(screen.getByRole("dialog"));

describe("what the waiting dialog offers per agent", () => {
  it.each([
    {
      agent: "codex" as AgentId,
      events: [["login-url", "https://auth.openai.com/codex/device"], ["login-code", "ABCD-1234"]] as const,
      deviceCode: "ABCD-1234",
      codeField: false,
    },
    {
      agent: "claude" as AgentId,
      events: [["login-url", "https://claude.ai/oauth/authorize?code=true"]] as const,
      deviceCode: null,
      codeField: true,
    },
  ])("$agent: device code $deviceCode, code field $codeField", async ({ agent, events, deviceCode, codeField }) => {
    const h = await open(agent);
    for (const [event, text] of events) await h.emit(event, text);
    if (deviceCode) {
      expect(dialog().getByLabelText("Código de un solo uso").textContent).toBe(deviceCode);
      fireEvent.click(dialog().getByRole("button", { name: "Abrir el enlace" }));
      expect(h.openLink).toHaveBeenCalledWith(events[0][1]);
    }
    expect(dialog().queryByText("Pega el código del navegador") !== null).toBe(codeField);
    expect(dialog().queryByRole("textbox", { name: "Código" }) !== null).toBe(codeField);
  });

  it("a pasted code goes trimmed with the attempt's loginId, Enter sends it and the field empties", async () => {
    const h = await open("claude");
    await h.emit("login-url", "https://claude.ai/oauth/authorize?code=true");
    const field = dialog().getByRole("textbox", { name: "Código" });
    fireEvent.change(field, { target: { value: "  abc#def  " } });
    fireEvent.keyDown(field, { key: "Enter" });
    await flush();
    expect(h.ipc.callsOf("login_input")).toEqual([{ agent: "claude", text: "abc#def", loginId: h.loginId(), identity: IDENTITY }]);
    expect((field as HTMLInputElement).value).toBe("");
    expect(dialog().getByText(/→ código enviado/)).toBeTruthy();
  });
  it("the fallback terminal replaces the attempt: open_login, no code field, the console hint", async () => {
    const h = await open("claude");
    const first = h.loginId();
    fireEvent.click(dialog().getByRole("button", { name: "Abrir terminal de respaldo" }));
    await flush();
    expect(h.ipc.callsOf("cancel_login")).toEqual([{ agent: "claude", loginId: first, identity: IDENTITY }]);
    const opened = h.ipc.callsOf("open_login");
    expect(opened).toHaveLength(1);
    expect(opened[0]!.loginId).not.toBe(first);
    expect(dialog().queryByRole("textbox", { name: "Código" })).toBeNull();
    expect(dialog().getByText("Termina el inicio de sesión en la terminal que abriste; el código se escribe allí.")).toBeTruthy();
    expect(dialog().queryByRole("button", { name: "Abrir terminal de respaldo" })).toBeNull();
  });
});

describe("the end of the sign-in program", () => {
  it("not signed in: three checks 1.5 s apart, then the failed view with Reintentar starting afresh", async () => {
    const h = await open("claude");
    const first = h.loginId();
    await h.emit("login-done", "ok");
    expect(h.ipc.callsOf("agent_auth")).toEqual([{ agent: "claude", force: true, identity: IDENTITY }]);
    expect(dialog().getByText("Comprobando la sesión…")).toBeTruthy();
    await flush(1499);
    expect(h.ipc.callsOf("agent_auth")).toHaveLength(1);
    await flush(1);
    expect(h.ipc.callsOf("agent_auth")).toHaveLength(2);
    await flush(1500);
    expect(h.ipc.callsOf("agent_auth")).toHaveLength(3);
    await flush(1500);
    expect(h.ipc.callsOf("agent_auth")).toHaveLength(3);
    const alert = within(dialog().getByRole("alert"));
    expect(alert.getByText("No pudimos conectar")).toBeTruthy();
    expect(alert.getByText("Aún no hay sesión.")).toBeTruthy();

    fireEvent.click(dialog().getByRole("button", { name: "Reintentar" }));
    await flush();
    expect(h.ipc.callsOf("cancel_login")).toEqual([{ agent: "claude", loginId: first, identity: IDENTITY }]);
    expect(h.ipc.callsOf("start_login")).toHaveLength(2);
    expect(h.loginId()).not.toBe(first);
    expect(dialog().queryByText("No pudimos conectar")).toBeNull();
  });

  it.each([
    { answer: signedIn, shows: "Codex conectado", closes: true },
    { answer: { ...signedIn, subscription: false }, shows: API_KEY_TEXT, closes: false },
  ])("agent_auth $answer.subscription → $shows", async ({ answer, shows, closes }) => {
    const h = await open("codex", { auth: () => answer });
    await h.emit("login-done", "ok");
    expect(dialog().getByText(shows)).toBeTruthy();
    await flush(1200);
    if (closes) expect(h.onClose).toHaveBeenCalledWith(true);
    else {
      expect(h.onClose).not.toHaveBeenCalled();
      expect(screen.getByRole("dialog")).toBeTruthy();
    }
  });

  it("the status is also asked every 8 s while the attempt waits", async () => {
    const h = await open("codex");
    await flush(7999);
    expect(h.ipc.callsOf("agent_auth")).toHaveLength(0);
    await flush(1);
    expect(h.ipc.callsOf("agent_auth")).toHaveLength(1);
    await flush(8000);
    expect(h.ipc.callsOf("agent_auth")).toHaveLength(2);
  });
});

describe("output lines", () => {
  it.each([
    { line: "error: invalid_grant: code already used", shows: INVALID_GRANT_TEXT },
    { line: "  ERROR: Malformed auth code.", shows: INVALID_GRANT_TEXT },
    { line: "error: the request timed out", shows: TIMED_OUT_TEXT },
    { line: "error: port 54545 busy", shows: "error: port 54545 busy" },
  ])("$line", async ({ line, shows }) => {
    const h = await open("antigravity");
    await h.emit("login-output", line);
    expect(dialog().getByRole("alert").textContent).toBe(shows);
  });

  it("an ordinary line only goes to the technical details", async () => {
    const h = await open("claude");
    await h.emit("login-output", "Opening browser, error: none so far");
    expect(dialog().queryByRole("alert")).toBeNull();
    expect(dialog().getByText("Opening browser, error: none so far")).toBeTruthy();
  });
});

describe("events that are not this attempt's", () => {
  const otherAccount = { identity: { userId: IDENTITY.userId, generation: IDENTITY.generation + 1 } };
  it.each([
    { why: "another account generation", over: otherAccount },
    { why: "another user", over: { identity: { userId: "22222222-2222-4222-8222-222222222222", generation: 3 } } },
    { why: "another loginId", over: { loginId: "older-attempt" } },
    { why: "another agent", over: { agent: "claude" } },
  ])("$why changes nothing", async ({ over }) => {
    const h = await open("codex");
    await h.emit("login-url", "https://auth.openai.com/codex/device", over);
    await h.emit("login-code", "ZZZZ-9999", over);
    await h.emit("login-output", "error: invalid_grant", over);
    await h.emit("login-done", "error", over);
    expect(dialog().queryByText("ZZZZ-9999")).toBeNull();
    expect(dialog().queryByText("https://auth.openai.com/codex/device")).toBeNull();
    expect(dialog().queryByRole("alert")).toBeNull();
    expect(h.ipc.callsOf("agent_auth")).toHaveLength(0);
  });

  it("after the account changed, the new account's events of the same loginId change nothing", async () => {
    const h = await open("codex");
    const other = { userId: "33333333-3333-4333-8333-333333333333", generation: 1 };
    act(() => h.calls.setCurrentIdentity(other));
    await h.emit("login-code", "NEW-ACCT", { identity: other });
    await h.emit("login-done", "ok", { identity: other });
    await flush(8000);
    expect(dialog().queryByText("NEW-ACCT")).toBeNull();
    expect(h.ipc.callsOf("agent_auth")).toHaveLength(0);
  });

  it("after a retry the first attempt's events are ignored", async () => {
    const h = await open("codex");
    const first = h.loginId();
    await h.emit("login-done", "error");
    await flush(4500);
    fireEvent.click(dialog().getByRole("button", { name: "Reintentar" }));
    await flush();
    const asked = h.ipc.callsOf("agent_auth").length;
    await h.emit("login-code", "OLD-CODE", { loginId: first });
    await h.emit("login-done", "ok", { loginId: first });
    expect(dialog().queryByText("OLD-CODE")).toBeNull();
    expect(h.ipc.callsOf("agent_auth")).toHaveLength(asked);
  });
});

describe("Antigravity's deadline", () => {
  it("no clock before the first link; from it ten minutes, then the expired view", async () => {
    const h = await open("antigravity");
    expect(screen.queryByTitle("Plazo restante")).toBeNull();
    await flush(30_000);
    await h.emit("login-url", "https://accounts.google.com/o/oauth2/auth?client_id=x");
    expect(screen.getByTitle("Plazo restante").textContent?.trim()).toBe("10:00");
    await flush(60_000);
    // A second link does not restart the clock.
    await h.emit("login-url", "https://accounts.google.com/o/oauth2/auth?client_id=y");
    expect(screen.getByTitle("Plazo restante").textContent?.trim()).toBe("9:00");
    expect(dialog().getByText("https://accounts.google.com/o/oauth2/auth?client_id=x")).toBeTruthy();
    await flush(539_000);
    expect(screen.getByTitle("Plazo restante").textContent?.trim()).toBe("0:01");
    await flush(1000);
    expect(within(dialog().getByRole("alert")).getByText(EXPIRED_TEXT)).toBeTruthy();
    expect(dialog().getByRole("button", { name: "Reintentar" })).toBeTruthy();
  });
});

describe("closing", () => {
  it.each([
    { how: "Cancelar", close: () => fireEvent.click(dialog().getByRole("button", { name: "Cancelar" })) },
    { how: "Escape", close: () => fireEvent.keyDown(screen.getByRole("dialog"), { key: "Escape" }) },
  ])("$how cancels the running sign-in and releases the focus re-check", async ({ close }) => {
    const h = await open("codex");
    expect(h.presence.dialogOpen).toBe(true);
    close();
    await flush();
    expect(h.ipc.callsOf("cancel_login")).toEqual([{ agent: "codex", loginId: h.loginId(), identity: IDENTITY }]);
    expect(h.onClose).toHaveBeenCalledWith(false);
    h.view.unmount();
    expect(h.presence.dialogOpen).toBe(false);
    expect(h.ipc.callsOf("cancel_login")).toHaveLength(1);
  });
});

describe("blocked sign-ins", () => {
  const ownerAccess = { state: "restricted", code: "AGY_OWNER_REQUIRED", reason: "[AGY_OWNER_REQUIRED] Antigravity pertenece a otra cuenta" };
  it.each([
    {
      source: "start_login refused",
      setup: {
        start: () => {
          throw { code: "AGY_OWNER_REQUIRED", reason: ownerAccess.reason, access: ownerAccess };
        },
      },
    },
    { source: "agent_auth restricted", setup: { auth: () => ({ access: ownerAccess, loggedIn: null, subscription: null }) } },
  ])("$source shows the owner text and only Cerrar", async ({ setup }) => {
    const h = await open("antigravity", setup);
    await h.emit("login-done", "error");
    expect(dialog().getByRole("alert").textContent).toBe(OWNER_TEXT);
    expect(dialog().getAllByRole("button").map((b) => b.textContent)).toEqual(["Cerrar"]);
  });

  it("a refusal without access is a failed attempt to retry", async () => {
    await open("claude", {
      start: () => {
        throw { code: "LOGIN_CLI_NOT_INSTALLED", reason: "[LOGIN_CLI_NOT_INSTALLED] El CLI no está instalado", access: null };
      },
    });
    expect(dialog().getByText("El CLI no está instalado")).toBeTruthy();
    expect(dialog().getByRole("button", { name: "Reintentar" })).toBeTruthy();
  });
});

describe("Antigravity through its ACP server", () => {
  const acpOn = () => ({ available: true, enabled: true, installed: false, signedIn: false, version: "1.3.0", downloadBytes: 124509787 });

  it("warns first, starts only after Continuar, then shows the server download and no code field", async () => {
    const h = await open("antigravity", { acp: acpOn });
    expect(dialog().getByText("Conexión experimental")).toBeTruthy();
    expect(dialog().getByText(/unos 119 MB/)).toBeTruthy();
    const go = dialog().getByRole("button", { name: "Continuar" }) as HTMLButtonElement;
    expect(go.disabled).toBe(true);
    expect(h.ipc.callsOf("start_login")).toHaveLength(0);
    fireEvent.click(dialog().getByRole("checkbox"));
    fireEvent.click(go);
    await flush();
    expect(h.ipc.callsOf("start_login")).toHaveLength(1);
    expect(dialog().queryByText("Pega el código del navegador")).toBeNull();
  });

  it("download progress until the link arrives: percentage, megabytes and the time left", async () => {
    const h = await open("antigravity", { acp: acpOn });
    fireEvent.click(dialog().getByRole("checkbox"));
    fireEvent.click(dialog().getByRole("button", { name: "Continuar" }));
    await flush();
    await h.emit("login-progress", "download|0|10485760");
    expect(dialog().getByText("Descargando el servidor oficial")).toBeTruthy();
    expect(dialog().getByText("0%")).toBeTruthy();
    await flush(2000);
    await h.emit("login-progress", "download|2621440|10485760");
    await h.emit("login-progress", "download|x|10485760");
    expect(dialog().getByText("25%")).toBeTruthy();
    // 2.5 MB in 2 s: 7.5 MB left take 6 s.
    expect(dialog().getByText("2 de 10 MB · quedan ~6 s")).toBeTruthy();
    await h.emit("login-progress", "verify|1|1");
    expect(dialog().getByText(/Verificando la descarga…/)).toBeTruthy();
    expect(dialog().getByText("Si cierras esta ventana, la descarga se cancela.")).toBeTruthy();
    expect(screen.getByRole("listitem", { current: "step" }).textContent).toBe("Preparar");
    await h.emit("login-url", "https://accounts.google.com/o/oauth2/auth?client_id=x");
    expect(dialog().queryByText("Si cierras esta ventana, la descarga se cancela.")).toBeNull();
    expect(dialog().getByText("Se abrió tu navegador")).toBeTruthy();
    expect(screen.getByRole("listitem", { current: "step" }).textContent).toBe("Iniciar sesión");
  });
});
