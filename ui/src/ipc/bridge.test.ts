import { describe, expect, it, vi } from "vitest";
import { BRIDGE_TOKEN_KEY, createBridgeTransport, type BridgeHost, type EventSourceLike } from "./bridge";

class FakeEventSource implements EventSourceLike {
  static last: FakeEventSource | null = null;
  listeners = new Map<string, Set<(e: MessageEvent) => void>>();
  constructor(public url: string) {
    FakeEventSource.last = this;
  }
  addEventListener(type: string, l: (e: MessageEvent) => void) {
    if (!this.listeners.has(type)) this.listeners.set(type, new Set());
    this.listeners.get(type)!.add(l);
  }
  removeEventListener(type: string, l: (e: MessageEvent) => void) {
    this.listeners.get(type)?.delete(l);
  }
  close() {}
  /** Delivers what the server writes as "event: <type>" / "data: <data>". */
  serverSends(type: string, data: string) {
    for (const l of this.listeners.get(type) ?? []) l(new MessageEvent(type, { data }));
  }
}

function fakeHost(hash: string, answer?: (url: string, init: RequestInit) => Response | Promise<Response>) {
  const replaced: string[] = [];
  const store = window.sessionStorage;
  const fetchMock = vi.fn(async (url: string | URL | Request, init?: RequestInit) => {
    if (!answer) throw new TypeError("Failed to fetch");
    return answer(String(url), init ?? {});
  });
  const host: BridgeHost = {
    location: { hash, pathname: "/", search: "?x=1" },
    history: { replaceState: (_d, _u, url) => void replaced.push(url ?? "") },
    sessionStorage: store,
    fetch: fetchMock as unknown as typeof fetch,
    EventSource: FakeEventSource,
  };
  return { host, replaced, fetchMock };
}

const json = (body: unknown, status = 200) =>
  new Response(JSON.stringify(body), { status, headers: { "Content-Type": "application/json" } });

describe("bridge transport", () => {
  it("takes the token from the fragment, keeps it for a reload and clears the address bar", () => {
    window.sessionStorage.clear();
    const first = fakeHost("#token=00ff7a");
    createBridgeTransport(first.host);
    expect(window.sessionStorage.getItem(BRIDGE_TOKEN_KEY)).toBe("00ff7a");
    expect(first.replaced).toEqual(["/?x=1"]);

    // After a reload the fragment is gone; the stored token is used.
    const reload = fakeHost("", () => json({ ok: true, value: 1 }));
    const t = createBridgeTransport(reload.host);
    void t.invoke("account_status", {});
    expect(reload.replaced).toEqual([]);
    const init = reload.fetchMock.mock.calls[0]![1] as RequestInit;
    expect((init.headers as Record<string, string>).Authorization).toBe("Bearer 00ff7a");
  });

  it("posts the arguments as JSON and resolves with exactly value", async () => {
    window.sessionStorage.clear();
    const { host, fetchMock } = fakeHost("#token=abc123", () => json({ ok: true, value: { configured: false } }));
    const t = createBridgeTransport(host);
    await expect(t.invoke("ui_state_write", { json: "{\"savrun.a\":\"1\"}" })).resolves.toEqual({ configured: false });
    const [url, init] = fetchMock.mock.calls[0]! as [string, RequestInit];
    expect(url).toBe("/ipc/ui_state_write");
    expect(init.method).toBe("POST");
    expect(init.headers).toEqual({ "Content-Type": "application/json", Authorization: "Bearer abc123" });
    expect(JSON.parse(String(init.body))).toEqual({ json: "{\"savrun.a\":\"1\"}" });
  });

  it("resolves a null value as null", async () => {
    window.sessionStorage.clear();
    const { host } = fakeHost("#token=ab", () => json({ ok: true, value: null }));
    await expect(createBridgeTransport(host).invoke("x", {})).resolves.toBeNull();
  });

  it("rejects with exactly error, whatever the HTTP status", async () => {
    window.sessionStorage.clear();
    const { host } = fakeHost("#token=ab", () => json({ ok: false, error: "Command nope not found" }, 400));
    await expect(createBridgeTransport(host).invoke("nope", {})).rejects.toBe("Command nope not found");
  });

  it("rejects with a text when the host is unreachable or answers garbage", async () => {
    window.sessionStorage.clear();
    const down = fakeHost("#token=ab");
    await expect(createBridgeTransport(down.host).invoke("account_status", {})).rejects.toMatch(
      /^No se pudo llamar a account_status/,
    );
    const garbage = fakeHost("#token=ab", () => new Response("<html>", { status: 502 }));
    await expect(createBridgeTransport(garbage.host).invoke("x", {})).rejects.toMatch(/HTTP 502/);
  });

  it("refuses to call without a token", async () => {
    window.sessionStorage.clear();
    const { host, fetchMock } = fakeHost("");
    await expect(createBridgeTransport(host).invoke("x", {})).rejects.toMatch(/token/);
    expect(fetchMock).not.toHaveBeenCalled();
  });

  it("listens to named server-sent events with JSON payloads, until unlisten", () => {
    window.sessionStorage.clear();
    const { host } = fakeHost("#token=beef");
    const t = createBridgeTransport(host);
    const got: unknown[] = [];
    const stop = t.listen("agent-output", (p) => got.push(p));
    const es = FakeEventSource.last!;
    expect(es.url).toBe("/events?token=beef");
    es.serverSends("agent-output", JSON.stringify({ runId: "r1", chunk: "hola" }));
    es.serverSends("install-done", JSON.stringify("ok"));
    es.serverSends("agent-output", "not json");
    stop();
    es.serverSends("agent-output", JSON.stringify({ runId: "r2" }));
    expect(got).toEqual([{ runId: "r1", chunk: "hola" }]);

    // One stream serves every listener.
    t.listen("install-done", () => undefined);
    expect(FakeEventSource.last).toBe(es);
  });
});
