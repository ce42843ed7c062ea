import { afterEach, describe, expect, it } from "vitest";
import { errores } from "../base/errorMessages";
import { deferred, FakeIpc, IDENTITY, signedInCalls } from "../test/fakeIpc";
import { nameFromEmail } from "../session/accountStatus";
import {
  accountErrorText,
  accountStatus,
  readRemembered,
  remember,
  rememberedElsewhere,
  rememberedHere,
  REMEMBERED_KEY,
  setOrigin,
  signOut,
  verifyCode,
} from "./accounts";

afterEach(() => setOrigin("cloud"));

describe("names from e-mails", () => {
  it.each([
    ["dev.team_2@ejemplo.mx", "Dev Team"],
    ["ana.maria_lopez92@x.mx", "Ana Maria Lopez"],
    ["123@ejemplo.mx", "123@ejemplo.mx"],
    ["1.2-3@x.mx", "1.2-3@x.mx"],
  ])("%s → %s", (email, name) => expect(nameFromEmail(email)).toBe(name));
});

describe("remembered accounts", () => {
  const user = (n: number) => ({ id: `id${n}`, email: `u${n}@x.mx`, name: null });

  it.each(["{}", "oops", '"texto"', "null"])("a stored %s reads as an empty list", (stored) => {
    localStorage.setItem(REMEMBERED_KEY, stored);
    expect(readRemembered()).toEqual([]);
  });

  it("a seventh account of one origin drops the oldest; the other origin's entries stay, untouched, and do not count", () => {
    const local = { email: "local@x.mx", name: "Local", at: "2024-01-01T00:00:00.000Z", origin: "local", extra: 1 };
    localStorage.setItem(REMEMBERED_KEY, JSON.stringify([local, { email: "" }, { name: "sin correo" }]));
    for (let n = 1; n <= 7; n++) remember(user(n), true, localStorage, new Date(Date.UTC(2024, 0, n)));
    expect(rememberedHere().map((r) => r.email)).toEqual(["u7@x.mx", "u6@x.mx", "u5@x.mx", "u4@x.mx", "u3@x.mx", "u2@x.mx"]);
    expect(rememberedHere()[0]).toMatchObject({ name: "U", at: "2024-01-07T00:00:00.000Z", origin: "cloud" });
    expect(JSON.parse(localStorage.getItem(REMEMBERED_KEY)!).filter((e: { origin: string }) => e.origin === "local")).toEqual([local]);

    setOrigin("local");
    expect(rememberedHere().map((r) => r.email)).toEqual(["local@x.mx"]);
    expect(rememberedElsewhere()).toHaveLength(6);
  });

  it("with 'Recordar en este equipo' off a sign-in removes the e-mail instead of adding it", () => {
    remember(user(1), true);
    remember(user(2), true);
    remember(user(1), false);
    expect(rememberedHere().map((r) => r.email)).toEqual(["u2@x.mx"]);
    remember(user(3), false);
    expect(rememberedHere().map((r) => r.email)).toEqual(["u2@x.mx"]);
  });
});

describe("account calls", () => {
  it("accountErrorText drops 'Error: ' and reads the code through the catalog", () => {
    expect(accountErrorText("Error: [ACCOUNT_REQUIRED] Inicia sesión para usar Savrun")).toBe(errores.ACCOUNT_REQUIRED);
    expect(accountErrorText(new Error("Error: Cancelado"))).toBe("Cancelado");
  });

  it("verifyCode without a registration sends null", async () => {
    const ipc = new FakeIpc().on("account_verify_code", () => ({ id: "u", email: "a@x.mx", name: null }));
    const calls = signedInCalls(ipc);
    await verifyCode(calls, "a@x.mx", "123456");
    await verifyCode(calls, "a@x.mx", "123456", "ab12");
    expect(ipc.callsOf("account_verify_code")).toEqual([
      { email: "a@x.mx", code: "123456", registration: null },
      { email: "a@x.mx", code: "123456", registration: "ab12" },
    ]);
  });

  it("signOut clears the identity before the command is sent, so later account-bound calls are refused even when it fails", async () => {
    const ipc = new FakeIpc();
    const calls = signedInCalls(ipc);
    const seen: unknown[] = [];
    const answer = deferred();
    ipc.on("account_sign_out", () => {
      seen.push(calls.currentIdentity);
      return answer.promise;
    });
    const out = signOut(calls);
    answer.reject("[ACCOUNT_SESSION_DELETE_UNCONFIRMED] x");
    await expect(out).rejects.toBeTruthy();
    expect(seen).toEqual([null]);
    await expect(calls.call("chat_dir", {})).rejects.toMatch("ACCOUNT_REQUIRED");
    expect(ipc.callsOf("chat_dir")).toEqual([]);
  });

  it("accountStatus installs the answer's identity unless told not to", async () => {
    const ipc = new FakeIpc().on("account_status", () => ({ configured: true, user: null, identity: null }));
    const calls = signedInCalls(ipc);
    await accountStatus(calls, false);
    expect(calls.currentIdentity).toEqual(IDENTITY);
    await accountStatus(calls);
    expect(calls.currentIdentity).toBeNull();
  });
});
