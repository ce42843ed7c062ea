import { describe, expect, it } from "vitest";
import { FakeIpc } from "../test/fakeIpc";
import { sendEarly, withEarlyAnswers } from "./early";

describe("start-up calls sent early", () => {
  it("the first call of each command takes the early answer; later calls, and calls with arguments, go out", async () => {
    let asked = 0;
    const ipc = new FakeIpc().on("account_status", () => ++asked).on("cancel_all_runs", () => "cancelado");
    const early = sendEarly(ipc, ["account_status", "cancel_all_runs"]);
    expect(asked).toBe(1);
    const app = withEarlyAnswers(ipc, early);
    await expect(app.invoke("account_status")).resolves.toBe(1);
    await expect(app.invoke("account_status", {})).resolves.toBe(2);
    await expect(app.invoke("cancel_all_runs", { identity: null })).resolves.toBe("cancelado");
    expect(ipc.callsOf("cancel_all_runs")).toHaveLength(2);
  });

  it("a refusal waits for its caller, without being reported as unhandled meanwhile", async () => {
    const unhandled: unknown[] = [];
    const onUnhandled = (reason: unknown) => unhandled.push(reason);
    process.on("unhandledRejection", onUnhandled);
    try {
      const early = sendEarly(new FakeIpc(), ["plugin:updater|check"]);
      await new Promise((r) => setTimeout(r, 10));
      expect(unhandled).toEqual([]);
      await expect(withEarlyAnswers(new FakeIpc(), early).invoke("plugin:updater|check")).rejects.toBe(
        "Command plugin:updater|check not found",
      );
    } finally {
      process.off("unhandledRejection", onUnhandled);
    }
  });
});
