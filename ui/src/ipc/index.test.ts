import { afterEach, describe, expect, it } from "vitest";
import type { BridgeHost } from "./bridge";
import { detectTransport, invoke, setTransport } from "./index";
import type { WebkitHost } from "./webkit";

afterEach(() => {
  setTransport(null);
});

describe("transport choice", () => {
  it("uses the window's channel when the desktop shell gives one", () => {
    const posted: Array<[string, string]> = [];
    const host = {
      __savrun_native: "savrun://localhost/.ipc/",
      fetch: (url: string, init: RequestInit) => {
        posted.push([url, String(init.body)]);
        return new Promise(() => undefined);
      },
      document: { readyState: "loading" },
      addEventListener: () => undefined,
    } as unknown as WebkitHost & BridgeHost;
    const t = detectTransport(host);
    void t.invoke("account_status", {});
    expect(posted[0]![0]).toBe("savrun://localhost/.ipc/call");
    expect(JSON.parse(posted[0]![1])).toMatchObject({ cmd: "account_status", args: {} });
    expect(typeof host.__savrun_ipc?.emit).toBe("function");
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
