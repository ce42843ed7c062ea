import { describe, expect, it } from "vitest";
import { createWebkitTransport, type WebkitHost } from "./webkit";

const CHANNEL = "savrun://localhost/.ipc/";

interface Posted {
  url: string;
  body: string;
  answer(response: Response): void;
  fail(err: unknown): void;
}

/** A window whose posts wait until the test answers them. */
function fakeWindow(readyState = "complete") {
  const posted: Posted[] = [];
  const timers: Array<() => void> = [];
  const loaded: Array<() => void> = [];
  const host: WebkitHost = {
    __savrun_native: CHANNEL,
    fetch: ((url: string, init: RequestInit) =>
      new Promise<Response>((answer, fail) => {
        posted.push({ url: String(url), body: String(init.body ?? ""), answer, fail });
      })) as unknown as typeof fetch,
    setTimeout: (run) => void timers.push(run),
    document: { readyState },
    addEventListener: (_type, listener) => void loaded.push(listener),
  };
  const calls = () => posted.filter((p) => p.url === `${CHANNEL}call`);
  const waits = () => posted.filter((p) => p.url === `${CHANNEL}events`);
  return { host, calls, waits, timers, loaded };
}

const json = (body: unknown, status = 200) => new Response(JSON.stringify(body), { status });
const settle = () => new Promise((r) => setTimeout(r, 0));

describe("webkit transport", () => {
  it("posts {id, cmd, args} to the channel and takes each answer from its own response", async () => {
    const w = fakeWindow();
    const t = createWebkitTransport(w.host);
    const a = t.invoke("account_status", {});
    const b = t.invoke("ui_state_write", { json: "{}" });
    const [first, second] = w.calls().map((p) => JSON.parse(p.body));
    expect(first).toEqual({ id: first.id, cmd: "account_status", args: {} });
    expect(second).toEqual({ id: second.id, cmd: "ui_state_write", args: { json: "{}" } });
    expect(first.id).not.toBe(second.id);

    // Answers may come back out of order.
    w.calls()[1]!.answer(json({ ok: true, value: null }));
    w.calls()[0]!.answer(json({ ok: true, value: { configured: true } }));
    await expect(b).resolves.toBeNull();
    await expect(a).resolves.toEqual({ configured: true });
  });

  it.each([
    ["a refusal", json({ ok: false, error: "[ACCOUNT_REQUIRED] Inicia sesión para usar Savrun" }), "[ACCOUNT_REQUIRED] Inicia sesión para usar Savrun"],
    ["a call the shell could not read", new Response("", { status: 400 }), "Respuesta inválida del puente para db_status (HTTP 400)"],
    ["a sender the shell does not take", new Response("", { status: 403 }), "Respuesta inválida del puente para db_status (HTTP 403)"],
  ])("rejects %s with exactly its error", async (_, response, error) => {
    const w = fakeWindow();
    const call = createWebkitTransport(w.host).invoke("db_status", {});
    w.calls()[0]!.answer(response);
    await expect(call).rejects.toBe(error);
  });

  it("rejects a call that cannot be sent", async () => {
    const w = fakeWindow();
    const t = createWebkitTransport(w.host);
    const call = t.invoke("x", {});
    w.calls()[0]!.fail(new TypeError("Load failed"));
    await expect(call).rejects.toBe("No se pudo llamar a x: Load failed");
    const cyclic: Record<string, unknown> = {};
    cyclic.self = cyclic;
    await expect(t.invoke("x", cyclic)).rejects.toMatch(/^No se pudo llamar a x: /);
  });

  it("hands each batch of events to the listeners in order, then waits for the next", async () => {
    const w = fakeWindow();
    const t = createWebkitTransport(w.host);
    const got: unknown[] = [];
    const other: unknown[] = [];
    const stop = t.listen("agent-output", (p) => got.push(p));
    t.listen("install-done", (p) => other.push(p));
    expect(w.waits()).toHaveLength(1);
    w.waits()[0]!.answer(json([["agent-output", { runId: "r1" }], ["agent-output", { runId: "r2" }], ["nobody", 1]]));
    await settle();
    expect(got).toEqual([{ runId: "r1" }, { runId: "r2" }]);
    // The next wait goes out only once the batch has run.
    expect(w.waits()).toHaveLength(2);
    stop();
    w.waits()[1]!.answer(json([["agent-output", { runId: "r3" }], ["install-done", "ok"]]));
    await settle();
    expect(got).toHaveLength(2);
    expect(other).toEqual(["ok"]);
  });

  it("a failing handler does not stop the others", async () => {
    const w = fakeWindow();
    const t = createWebkitTransport(w.host);
    const got: unknown[] = [];
    const quiet = console.error;
    console.error = () => undefined;
    try {
      t.listen("e", () => {
        throw new Error("boom");
      });
      t.listen("e", (p) => got.push(p));
      w.waits()[0]!.answer(json([["e", 1]]));
      await settle();
    } finally {
      console.error = quiet;
    }
    expect(got).toEqual([1]);
  });

  it("waits for events only once the page has loaded, and asks again later after a failed wait", async () => {
    const w = fakeWindow("interactive");
    const t = createWebkitTransport(w.host);
    const got: unknown[] = [];
    t.listen("e", (p) => got.push(p));
    expect(w.waits()).toHaveLength(0);
    w.loaded[0]!();
    expect(w.waits()).toHaveLength(1);
    w.waits()[0]!.answer(new Response("", { status: 403 }));
    await settle();
    expect(w.waits()).toHaveLength(1);
    expect(w.timers).toHaveLength(1);
    w.timers[0]!();
    w.waits()[1]!.answer(json([["e", "late"]]));
    await settle();
    expect(got).toEqual(["late"]);
  });
});
