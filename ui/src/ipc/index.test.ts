import { afterEach, describe, expect, it } from "vitest";
import type { BridgeHost } from "./bridge";
import { detectTransport, invoke, setTransport } from "./index";
import type { WebkitHost } from "./webkit";

afterEach(() => {
  setTransport(null);
});

describe("transport choice", () => {
  it("uses the window's message handler when the desktop shell provides one", () => {
    const posted: string[] = [];
    const host = {
      webkit: { messageHandlers: { savrun: { postMessage: (m: string) => void posted.push(m) } } },
    } as unknown as WebkitHost & BridgeHost;
    const t = detectTransport(host);
    void t.invoke("account_status", {});
    expect(JSON.parse(posted[0]!)).toMatchObject({ cmd: "account_status", args: {} });
    expect(typeof host.__savrun_ipc?.resolve).toBe("function");
  });

  it("invoke goes through the installed transport with {} as default arguments", async () => {
    const seen: unknown[] = [];
    setTransport({
      invoke: async (command, args) => {
        seen.push([command, args]);
        return 7;
      },
      listen: () => () => undefined,
    });
    await expect(invoke("db_status")).resolves.toBe(7);
    expect(seen).toEqual([["db_status", {}]]);
  });
});
