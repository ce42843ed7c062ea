import { describe, expect, it } from "vitest";
import { createWebkitTransport, type WebkitHost } from "./webkit";

function fakeWindow() {
  const posted: string[] = [];
  const host: WebkitHost = {
    webkit: { messageHandlers: { savrun: { postMessage: (m: string) => void posted.push(m) } } },
  };
  return { host, posted };
}

describe("webkit transport", () => {
  it("posts {id, cmd, args} and resolves with the value the shell hands back", async () => {
    const { host, posted } = fakeWindow();
    const t = createWebkitTransport(host);
    const a = t.invoke("account_status", {});
    const b = t.invoke("ui_state_write", { json: "{}" });
    const [first, second] = posted.map((m) => JSON.parse(m));
    expect(first).toEqual({ id: first.id, cmd: "account_status", args: {} });
    expect(second).toEqual({ id: second.id, cmd: "ui_state_write", args: { json: "{}" } });
    expect(first.id).not.toBe(second.id);

    // Answers may come back out of order.
    host.__savrun_ipc!.resolve(second.id, null);
    host.__savrun_ipc!.resolve(first.id, { configured: true });
    await expect(b).resolves.toBeNull();
    await expect(a).resolves.toEqual({ configured: true });
  });

  it("rejects with exactly the error the shell gives", async () => {
    const { host, posted } = fakeWindow();
    const t = createWebkitTransport(host);
    const call = t.invoke("db_status", {});
    const { id } = JSON.parse(posted[0]!);
    host.__savrun_ipc!.reject(id, "[ACCOUNT_REQUIRED] Inicia sesión para usar Savrun");
    await expect(call).rejects.toBe("[ACCOUNT_REQUIRED] Inicia sesión para usar Savrun");
  });

  it("ignores answers for unknown or already settled ids", async () => {
    const { host, posted } = fakeWindow();
    const t = createWebkitTransport(host);
    const call = t.invoke("x", {});
    const { id } = JSON.parse(posted[0]!);
    host.__savrun_ipc!.resolve(id + 100, "other");
    host.__savrun_ipc!.resolve(id, 1);
    host.__savrun_ipc!.reject(id, "late");
    await expect(call).resolves.toBe(1);
  });

  it("delivers events to listeners until they unlisten", () => {
    const { host } = fakeWindow();
    const t = createWebkitTransport(host);
    const got: unknown[] = [];
    const other: unknown[] = [];
    const stop = t.listen("agent-output", (p) => got.push(p));
    t.listen("install-done", (p) => other.push(p));
    host.__savrun_ipc!.emit("agent-output", { runId: "r1" });
    stop();
    host.__savrun_ipc!.emit("agent-output", { runId: "r2" });
    host.__savrun_ipc!.emit("install-done", "ok");
    expect(got).toEqual([{ runId: "r1" }]);
    expect(other).toEqual(["ok"]);
  });

  it("a failing handler does not stop the others", () => {
    const { host } = fakeWindow();
    const t = createWebkitTransport(host);
    const got: unknown[] = [];
    const quiet = console.error;
    console.error = () => undefined;
    try {
      t.listen("e", () => {
        throw new Error("boom");
      });
      t.listen("e", (p) => got.push(p));
      host.__savrun_ipc!.emit("e", 1);
    } finally {
      console.error = quiet;
    }
    expect(got).toEqual([1]);
  });

  it("a postMessage that throws rejects the call", async () => {
    const host: WebkitHost = {
      webkit: {
        messageHandlers: {
          savrun: {
            postMessage: () => {
              throw new Error("gone");
            },
          },
        },
      },
    };
    await expect(createWebkitTransport(host).invoke("x", {})).rejects.toBe("gone");
  });
});
