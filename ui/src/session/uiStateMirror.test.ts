import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { SettingsStore } from "./settings";
import { AccountCalls } from "../ipc/accountCalls";
import type { Ipc } from "../ipc";
import { deferred } from "../test/fakeIpc";
import { UiStateMirror, withoutUserChange } from "./uiStateMirror";

type Call = [string, Record<string, unknown> | undefined];

function fakeIpc(read: () => Promise<unknown>) {
  const calls: Call[] = [];
  const native = {
    listen: () => () => undefined,
    invoke: vi.fn(async (command: string, args?: Record<string, unknown>) => {
      calls.push([command, args]);
      if (command === "ui_state_read") return read();
      return null;
    }),
  };
  const writes = () => calls.filter(([c]) => c === "ui_state_write").map(([, a]) => JSON.parse(String(a!.json)));
  return { native, calls, writes };
}

let mirror: UiStateMirror | null = null;

beforeEach(() => {
  vi.useFakeTimers();
});

afterEach(() => {
  mirror?.stop();
  mirror = null;
  vi.useRealTimers();
});

async function started(read: () => Promise<unknown>) {
  const fake = fakeIpc(read);
  mirror = new UiStateMirror(new AccountCalls(fake.native as unknown as Ipc), window.localStorage);
  await mirror.start();
  return fake;
}

describe("UiStateMirror restore", () => {
  it("keeps local storage's value, restores keys only in the file, ignores bad members", async () => {
    window.localStorage.setItem("savrun.tema", "local");
    const file = {
      "savrun.tema": "archivo",
      "savrun.solo-archivo": "si",
      "savrun.numero": 5,
      "otra.clave": "x",
    };
    const { writes } = await started(async () => JSON.stringify(file));
    expect(window.localStorage.getItem("savrun.tema")).toBe("local");
    expect(window.localStorage.getItem("savrun.solo-archivo")).toBe("si");
    expect(window.localStorage.getItem("savrun.numero")).toBeNull();
    expect(window.localStorage.getItem("otra.clave")).toBeNull();

    // The merged state reaches the file once the write delay has passed.
    await vi.advanceTimersByTimeAsync(500);
    expect(writes()).toEqual([{ "savrun.tema": "local", "savrun.solo-archivo": "si" }]);
  });
});

describe("UiStateMirror writes", () => {
  it("fifty changes within 500 ms make one write", async () => {
    const { writes } = await started(async () => "{}");
    await vi.advanceTimersByTimeAsync(500);
    const before = writes().length;
    for (let i = 0; i < 50; i++) {
      window.localStorage.setItem("savrun.n", String(i));
      await vi.advanceTimersByTimeAsync(9);
    }
    expect(writes().length).toBe(before);
    await vi.advanceTimersByTimeAsync(500);
    expect(writes().slice(before)).toEqual([{ "savrun.n": "49" }]);
  });

  it("only savrun. keys of local storage schedule a write; removing the last one writes {}", async () => {
    const { writes } = await started(async () => "{}");
    await vi.advanceTimersByTimeAsync(500);
    const before = writes().length;
    window.sessionStorage.setItem("savrun.x", "1");
    window.localStorage.setItem("otra", "1");
    await vi.advanceTimersByTimeAsync(1000);
    expect(writes().length).toBe(before);

    window.localStorage.setItem("savrun.a", "1");
    await vi.advanceTimersByTimeAsync(500);
    window.localStorage.removeItem("savrun.a");
    await vi.advanceTimersByTimeAsync(500);
    expect(writes().slice(before)).toEqual([{ "savrun.a": "1" }, {}]);
  });

  it("a text over 1,800,000 characters is not written", async () => {
    const { writes } = await started(async () => "{}");
    await vi.advanceTimersByTimeAsync(500);
    const before = writes().length;
    window.localStorage.setItem("savrun.big", "x".repeat(1_800_000));
    await vi.advanceTimersByTimeAsync(500);
    expect(writes().length).toBe(before);
    window.localStorage.setItem("savrun.big", "x".repeat(1_799_000));
    await vi.advanceTimersByTimeAsync(500);
    expect(writes().length).toBe(before + 1);
  });

  it("a failed write is ignored", async () => {
    const fake = fakeIpc(async () => "{}");
    fake.native.invoke.mockImplementation(async (c: string) => {
      if (c === "ui_state_write") throw "Command ui_state_write not found";
      return "{}";
    });
    mirror = new UiStateMirror(new AccountCalls(fake.native as unknown as Ipc), window.localStorage);
    await mirror.start();
    window.localStorage.setItem("savrun.a", "1");
    await expect(vi.advanceTimersByTimeAsync(500)).resolves.not.toThrow();
  });
});

describe("UiStateMirror after a failed read", () => {
  it("writes nothing on its own, nor for the settings store's write-back at load", async () => {
    const { writes } = await started(async () => {
      throw "Command ui_state_read not found";
    });
    new SettingsStore(window.localStorage);
    withoutUserChange(() => window.localStorage.setItem("savrun.arranque", "x"));
    await vi.advanceTimersByTimeAsync(2000);
    expect(writes()).toEqual([]);
  });

  it("writes again once the user changes a preference in this page", async () => {
    const { writes } = await started(async () => {
      throw "no";
    });
    const settings = new SettingsStore(window.localStorage);
    await vi.advanceTimersByTimeAsync(1000);
    settings.update({ theme: "dark" });
    await vi.advanceTimersByTimeAsync(500);
    expect(writes()).toHaveLength(1);
    expect(JSON.parse(writes()[0]["savrun.settings.v2"]).theme).toBe("dark");
  });

  it("writes again once a later read succeeds, after restoring the file's keys", async () => {
    let fail = true;
    const { writes } = await started(async () => {
      if (fail) throw "no";
      return JSON.stringify({ "savrun.guardada": "1" });
    });
    fail = false;
    withoutUserChange(() => window.localStorage.setItem("savrun.nueva", "2"));
    await vi.advanceTimersByTimeAsync(500); // the due write reads again instead
    await vi.advanceTimersByTimeAsync(500);
    expect(writes()).toEqual([{ "savrun.nueva": "2", "savrun.guardada": "1" }]);
  });

  it("a missing file answered as {} is a good read", async () => {
    const { writes } = await started(async () => "{}");
    window.localStorage.setItem("savrun.a", "1");
    await vi.advanceTimersByTimeAsync(500);
    expect(writes()).toEqual([{ "savrun.a": "1" }]);
  });
});

describe("UiStateMirror with a read that answers late", () => {
  it("keys the page wrote as defaults take the file's values; keys held at start or changed by the user keep theirs", async () => {
    window.localStorage.setItem("savrun.al-empezar", "local");
    const read = deferred<string>();
    const fake = fakeIpc(() => read.promise);
    mirror = new UiStateMirror(new AccountCalls(fake.native as unknown as Ipc), window.localStorage);
    const restored: string[][] = [];
    mirror.onRestored((keys) => restored.push(keys));
    const ready = mirror.start();

    // The page draws before the answer: it writes its defaults, and a write-back of a key it had.
    withoutUserChange(() => {
      window.localStorage.setItem("savrun.por-defecto", "predeterminado");
      window.localStorage.setItem("savrun.al-empezar", "local");
      window.localStorage.setItem("savrun.del-usuario", "predeterminado");
    });
    window.localStorage.setItem("savrun.del-usuario", "elegido");
    await vi.advanceTimersByTimeAsync(2000);
    expect(fake.writes()).toEqual([]);

    read.resolve(
      JSON.stringify({
        "savrun.por-defecto": "archivo",
        "savrun.al-empezar": "archivo",
        "savrun.del-usuario": "archivo",
        "savrun.solo-archivo": "archivo",
      }),
    );
    await ready;
    expect(restored).toEqual([["savrun.por-defecto", "savrun.solo-archivo"]]);
    expect(window.localStorage.getItem("savrun.por-defecto")).toBe("archivo");
    expect(window.localStorage.getItem("savrun.al-empezar")).toBe("local");
    expect(window.localStorage.getItem("savrun.del-usuario")).toBe("elegido");

    // After a good read the page's own writes are its own again.
    withoutUserChange(() => window.localStorage.setItem("savrun.por-defecto", "nuevo"));
    await vi.advanceTimersByTimeAsync(500);
    expect(fake.writes()).toEqual([
      {
        "savrun.al-empezar": "local",
        "savrun.por-defecto": "nuevo",
        "savrun.del-usuario": "elegido",
        "savrun.solo-archivo": "archivo",
      },
    ]);
  });

  it("the page's defaults still yield to the first read that succeeds after a failed one", async () => {
    let fail = true;
    const { writes } = await started(async () => {
      if (fail) throw "no";
      return JSON.stringify({ "savrun.tema": "oscuro" });
    });
    withoutUserChange(() => window.localStorage.setItem("savrun.tema", "sistema"));
    fail = false;
    await vi.advanceTimersByTimeAsync(500); // the due write reads again instead
    expect(window.localStorage.getItem("savrun.tema")).toBe("oscuro");
    await vi.advanceTimersByTimeAsync(500);
    expect(writes()).toEqual([{ "savrun.tema": "oscuro" }]);
  });

  it("a file that starts with a byte-order mark is a failed read: nothing is restored or written", async () => {
    const { writes } = await started(async () => "\uFEFF" + JSON.stringify({ "savrun.tema": "oscuro" }));
    withoutUserChange(() => window.localStorage.setItem("savrun.otra", "x"));
    await vi.advanceTimersByTimeAsync(2000);
    expect(window.localStorage.getItem("savrun.tema")).toBeNull();
    expect(writes()).toEqual([]);
  });
});
